#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

// A fresh directory under /tmp for one test, removed with everything in it when the object goes.
class TempDirectory {
public:
    explicit TempDirectory(const char* prefix = "kztest") {
        std::string tmpl = std::string("/tmp/") + prefix + "XXXXXX";
        if (mkdtemp(tmpl.data()) != nullptr)
            path_ = tmpl;
    }
    TempDirectory(const TempDirectory&) = delete;
    TempDirectory& operator=(const TempDirectory&) = delete;
    ~TempDirectory() {
        std::error_code ignored;
        if (!path_.empty())
            std::filesystem::remove_all(path_, ignored);
    }

    const std::string& path() const { return path_; }

private:
    std::string path_;
};
