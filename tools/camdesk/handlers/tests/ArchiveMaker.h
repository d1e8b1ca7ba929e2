// Firmware update archives made by Info-ZIP zip for the tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tools/camdesk/handlers/archive/tests/CommandOutput.h"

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

enum class Hashes { kRight, kWrongSha1, kNone };

// A firmware image of the simulated cameras: its header names the version the camera runs after it.
inline std::string simulatedImage(const std::string& version) {
    std::string image = "KZFW " + version + "\n";
    for (size_t i = 0; image.size() < 70000; ++i)
        image += static_cast<char>((i * 31 + 7) % 256);
    return image;
}

// An archive by zip at folder/name with the image of that version (or the one given) as "fw_<version>.bin"
// for one key, and its hash files: the hex digest of sha1sum without a line break, the CRC-32 from Python's
// zlib.
inline std::string makeHashedArchive(const std::string& folder, const std::string& name,
                                     const std::string& key, const std::string& version, Hashes hashes,
                                     const std::string* image = nullptr) {
    const std::string dir = folder + "/" + name + ".d";
    std::filesystem::create_directories(dir);
    const std::string file = "fw_" + version + ".bin";
    std::ofstream(dir + "/" + file, std::ios::binary) << (image ? *image : simulatedImage(version));
    std::ofstream(dir + "/packageDescription.xml")
        << "<PackageDescription Version=\"1.0\"><File Name=\"" << file
        << "\" Type=\"Firmware\" Description=\"d\" "
        << "Version=\"" << version << "\"><SuitableProductKey Name=\"" << key
        << "\" RevisionMin=\"0.0\" RevisionMax=\"9.9\"/></File></PackageDescription>";
    if (hashes != Hashes::kNone) {
        std::string sha1 =
            archive_test::commandOutput("sha1sum '" + dir + "/" + file + "' | cut -c1-40 | tr -d '\\n'");
        if (hashes == Hashes::kWrongSha1)
            sha1[0] = sha1[0] == 'a' ? 'b' : 'a';
        std::ofstream(dir + "/fw_" + version + ".sha1") << sha1;
        std::ofstream(dir + "/fw_" + version + ".crc32b") << archive_test::commandOutput(
            "python3 -c \"import sys,zlib; sys.stdout.write('%08x' % zlib.crc32(open('" + dir + "/" + file +
            "','rb').read()))\"");
    }
    const std::string archive = folder + "/" + name;
    EXPECT_EQ(std::system(("cd '" + dir + "' && zip -q -r '" + archive + "' .").c_str()), 0);
    return archive;
}

}  // namespace handlers_test
