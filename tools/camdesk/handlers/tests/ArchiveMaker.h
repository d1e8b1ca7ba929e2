// Firmware update archives made by Info-ZIP zip for the tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace handlers_test {

// An archive made by zip: a package description with one firmware file per (version, key, range), plus
// the firmware files.
inline void makeArchive(const std::string& path, const std::vector<std::vector<std::string>>& files,
                        const std::string& format = "1.0") {
    const std::string work = path + ".d";
    std::filesystem::create_directories(work);
    std::ofstream description(work + "/packageDescription.xml");
    description << "<PackageDescription Version=\"" << format << "\">\n";
    for (const auto& f : files) {
        // name, type, description, version, key, min, max
        description << "<File Name=\"" << f[0] << "\" Type=\"" << f[1] << "\" Description=\"" << f[2]
                    << "\" Version=\"" << f[3] << "\">";
        if (f.size() > 4)
            description << "<SuitableProductKey Name=\"" << f[4] << "\" RevisionMin=\"" << f[5]
                        << "\" RevisionMax=\"" << f[6] << "\"/>";
        description << "</File>\n";
        std::ofstream(work + "/" + f[0]) << "firmware " << f[3];
    }
    description << "</PackageDescription>\n";
    description.close();
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    const std::string command = "cd '" + work + "' && zip -q -r '" +
                                std::filesystem::absolute(path).string() + "' . && cd / && rm -rf '" + work +
                                "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

}  // namespace handlers_test
