// Helpers for command-layer tests: a scratch HOME, a host without a page, and
// calling commands through the dispatcher.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app.h"
#include "dispatch.h"
#include "host.h"

namespace ostrel::testing {

// Points HOME (and so the data and Downloads folders) at a fresh folder and
// removes it afterwards. XDG variables are cleared so only HOME counts.
class TempHome {
public:
    TempHome() {
        char tmpl[] = "/tmp/ostrel-app-XXXXXX";
        char* d = ::mkdtemp(tmpl);
        if (d == nullptr) std::abort();
        root_ = d;
        ::setenv("HOME", d, 1);
        ::unsetenv("XDG_DATA_HOME");
        ::unsetenv("XDG_CONFIG_HOME");
    }
    ~TempHome() {
        std::error_code ec;
        std::filesystem::permissions(data(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(root_, ec);
    }
    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path data() const { return root_ / ".local/share/zur.ododeraviro.viv"; }
    std::filesystem::path river() const { return data() / "river.ostrel.json"; }

private:
    std::filesystem::path root_;
};

class PagelessHost : public Host {
public:
    std::optional<std::string> print_page() override {
        ++prints;
        return error;
    }
    std::optional<std::string> error;
    int prints = 0;
};

struct Answer {
    bool known = false;
    bool ok = false;
    nlohmann::json value;  // parsed answer when ok
    std::string error;     // error text when not ok
};

inline Answer call(App& app, const std::string& name, const nlohmann::json& args = nlohmann::json::object()) {
    PagelessHost host;
    auto r = dispatch_command(app, host, name, args);
    Answer a;
    if (!r) return a;
    a.known = true;
    a.ok = r->ok;
    if (r->ok) {
        a.value = nlohmann::json::parse(r->value);
    } else {
        a.error = r->value;
    }
    return a;
}

// The answer's value, failing the test when the command failed.
inline nlohmann::json ok(const Answer& a) {
    EXPECT_TRUE(a.known);
    EXPECT_TRUE(a.ok) << a.error;
    return a.value;
}

inline std::string err(const Answer& a) {
    EXPECT_TRUE(a.known);
    EXPECT_FALSE(a.ok) << a.value.dump();
    return a.error;
}

}  // namespace ostrel::testing
