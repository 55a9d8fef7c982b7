// A scratch HOME for targets that run commands: the data and Downloads
// folders land there, never in the user's own. Removed when the run ends.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

namespace ostrel::fuzz {

inline void use_scratch_home() {
    static std::string home;
    if (!home.empty()) return;
    char tmpl[] = "/tmp/ostrel-fuzz-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) ::abort();
    home = tmpl;
    ::setenv("HOME", home.c_str(), 1);
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("XDG_CONFIG_HOME");
    ::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(home, ec);
    });
}

}  // namespace ostrel::fuzz
