#pragma once
// Points the app data folder (XDG_DATA_HOME) of this process at a temporary
// folder for one test, and names the environment for child tools.
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "tests/support.h"

namespace nabrisk::test {

class DataHome {
public:
    DataHome() {
        if (const char* v = std::getenv("XDG_DATA_HOME")) saved_ = v;
        ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    }
    ~DataHome() {
        if (saved_) ::setenv("XDG_DATA_HOME", saved_->c_str(), 1);
        else ::unsetenv("XDG_DATA_HOME");
    }
    DataHome(const DataHome&) = delete;
    DataHome& operator=(const DataHome&) = delete;

    std::vector<std::string> env() const { return {"XDG_DATA_HOME=" + data, "HOME=" + home.path()}; }

    TempDir home;
    const std::string data = home / "data";
    const std::string app = data + "/com.dunmere.nabrisk";

private:
    std::optional<std::string> saved_;
};

}  // namespace nabrisk::test
