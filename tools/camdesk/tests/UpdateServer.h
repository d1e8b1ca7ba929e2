#pragma once
// The loopback update server of the tests (update_server.py), or Python's own http.server over the same
// folder: started on 127.0.0.1 at a free port, stopped by the test, ending by itself otherwise.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "KzTestPaths.h"
#include "TestFiles.h"

namespace camdesk_test {

class UpdateServer {
public:
    enum class Kind { scripted, scriptedProxy, pythonHttpServer };

    // Serves root; script lines are "PATH ANSWER" (see update_server.py).
    UpdateServer(const std::string& root, const std::string& script = {}, Kind kind = Kind::scripted)
        : root_(root), portFile_(root + ".port"), log_(root + ".requests") {
        std::remove(portFile_.c_str());
        std::remove(log_.c_str());
        std::string command;
        if (kind == Kind::pythonHttpServer) {
            // Its own port choice: it prints the port it took.
            command = "cd '" + root + "' && exec python3 -u -m http.server --bind 127.0.0.1 0 2>'" + log_ +
                      "' | sed -un 's/.* port \\([0-9]*\\).*/\\1/p' >'" + portFile_ + "'";
        } else {
            const std::string scriptFile = root + ".script";
            std::ofstream(scriptFile) << script;
            command = "exec python3 '" + std::string(KZ_UPDATE_SERVER) + "' '" + root + "' '" + portFile_ +
                      "' '" + log_ + "' '" + scriptFile + "' --lifetime 300" +
                      (kind == Kind::scriptedProxy ? " --proxy" : "");
        }
        pid_ = fork();
        if (pid_ == 0) {
            setpgid(0, 0);
            execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        for (int i = 0; i < 500 && port_.empty(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            std::string text = readFile(portFile_);
            while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
                text.pop_back();
            port_ = text;
        }
    }
    UpdateServer(const UpdateServer&) = delete;
    UpdateServer& operator=(const UpdateServer&) = delete;
    ~UpdateServer() {
        if (pid_ > 0) {
            kill(-pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }

    bool running() const { return !port_.empty(); }
    const std::string& port() const { return port_; }
    std::string base() const { return "http://127.0.0.1:" + port_; }
    std::string url(const std::string& path) const { return base() + path; }
    // The request lines so far ("GET /path").
    std::vector<std::string> requests() const {
        std::vector<std::string> lines;
        std::istringstream text(readFile(log_));
        for (std::string line; std::getline(text, line);)
            if (line.rfind("GET ", 0) == 0)
                lines.push_back(line);
            else if (const size_t get = line.find("\"GET "); get != std::string::npos)
                lines.push_back(line.substr(get + 1, line.find(" HTTP/", get) - get - 1));
        return lines;
    }

private:
    std::string root_, portFile_, log_, port_;
    pid_t pid_ = -1;
};

// An update server's documents under root for the TARN3 family: the update information (with a first
// family whose product document is missing, when asked), the product document naming archiveAddress, the
// release notes and the package description of the archive's one firmware file, version 2.2.0.0.
inline void writeUpdateServerDocuments(const std::string& root, const UpdateServer& server,
                                       const std::string& archiveAddress, bool missingFirst) {
    std::filesystem::create_directories(root + "/Firmware/UpdateInformation");
    std::filesystem::create_directories(root + "/fw");
    std::ofstream(root + "/Firmware/UpdateInformation/UpdateInfo.xml")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?><UpdateInfo>"
        << (missingFirst ? "<Include url=\"" + server.url("/Firmware/UpdateInformation/missing.xml") +
                               "\" deviceFamily=\"kzOrbaRIDGE-X\"/>"
                         : std::string())
        << "<Include url=\"" << server.url("/Firmware/UpdateInformation/kzOrbaTARN3.xml")
        << "\" deviceFamily=\"kzOrbaTARN3\"/></UpdateInfo>\n";
    std::ofstream(root + "/Firmware/UpdateInformation/kzOrbaTARN3.xml")
        << "<Product><Update timestamp=\"2026-11-30\"><UpdateFile url=\"" << archiveAddress
        << "\"/><ReleaseNotes url=\"" << server.url("/notes.html") << "\"/><PackageDescription url=\""
        << server.url("/fw/packageDescription.xml") << "\"/></Update></Product>\n";
    std::ofstream(root + "/fw/packageDescription.xml")
        << "<PackageDescription Version=\"1.0\"><File Name=\"fw.bin\" Type=\"Firmware\" "
           "Description=\"TARN3\" "
           "Version=\"2.2.0.0\"><SuitableProductKey Name=\"kzOrbaTARN3-*\" RevisionMin=\"0.0\" "
           "RevisionMax=\"9.9\"/></File></PackageDescription>\n";
    std::ofstream(root + "/notes.html") << "<html><body>What is new</body></html>";
}

// The files under a folder, by their paths below it, sorted. The program may be writing there: a file that
// goes while it is listed is left out, not an error.
inline std::vector<std::string> filesBelow(const std::string& folder) {
    namespace fs = std::filesystem;
    std::vector<std::string> files;
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        std::error_code kind;
        if (!it->is_directory(kind) && !kind)
            files.push_back(it->path().lexically_relative(folder).string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// A zip of two files that is no update archive: it holds no package description.
inline bool makeZipWithoutDescription(const std::string& folder, const std::string& name) {
    return std::system(("cd '" + folder + "' && printf x > a.txt && printf y > b.txt && zip -q '" + name +
                        "' a.txt b.txt && rm a.txt b.txt")
                           .c_str()) == 0;
}

// Beside the folder's archive kzOrbaTARN3_Update.kzu: copies that the returned script answers as short,
// huge, slow, 302 and without length ("NAME_kzOrbaTARN3_Update.kzu"), a copy x.kzu, a file that is no zip
// (notzip_...) and a zip without package description (nodesc_...). Empty when the zip is not made.
inline std::string serveHostileArchives(const std::string& folder) {
    const std::string archive = "kzOrbaTARN3_Update.kzu";
    std::string script;
    for (const char* answer : {"short", "huge", "slow", "302", "nolength"}) {
        const std::string name = std::string(answer) + "_" + archive;
        std::filesystem::copy_file(folder + "/" + archive, folder + "/" + name);
        script += "/fw/" + name + " " + answer + "\n";
    }
    std::filesystem::copy_file(folder + "/" + archive, folder + "/x.kzu");
    std::ofstream(folder + "/notzip_" + archive) << "no zip";
    return makeZipWithoutDescription(folder, "nodesc_" + archive) ? script : std::string();
}

}  // namespace camdesk_test
