// Helpers for command-layer tests: a scratch HOME, a host without a page,
// calling commands through the dispatcher, and frames and hex of answers.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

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

#include "abi.h"
#include "qr.h"
#include "session.h"
#include "storage.h"
#include "vaultfile.h"

namespace ostrel::testing {

inline SecretArray<32> fixed_entropy(std::uint8_t fill) {
    SecretArray<32> e;
    for (std::size_t i = 0; i < 32; ++i) e[i] = static_cast<std::uint8_t>(fill + i);
    return e;
}

inline std::string hex_of(const SecretArray<32>& e) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string s;
    for (std::size_t i = 0; i < 32; ++i) {
        s.push_back(kHex[e[i] >> 4]);
        s.push_back(kHex[e[i] & 15]);
    }
    return s;
}

// A state as `create` makes it.
inline RiverState fresh_state(const SecretArray<32>& entropy, std::string label = "Test vault") {
    RiverState s;
    s.label = std::move(label);
    const std::string hex = hex_of(entropy);
    s.entropy = SecretString(hex.data(), hex.size());
    s.chain_len = 2048;
    s.wots_height = 10;
    s.chain_id = 4663;
    s.created = 1700000000;
    return s;
}

// Opens a session without any vault file (for commands that do not save).
inline void open_test_session(App& app, const SecretArray<32>& entropy, RiverState state,
                              std::string_view password, std::size_t slot = 0, bool v1 = false) {
    std::lock_guard<std::mutex> guard(app.session_mutex);
    app.session = open_session(entropy, std::move(state), password, slot, v1);
}

inline std::string read_bytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_bytes(const std::filesystem::path& p, std::string_view bytes) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Runs `fn` on another thread with a FIFO made at `fifo`. A reader that
// blocks opening it would hang for good; after 10 s the test fails and
// opens the writing end once to let `fn` finish.
template <class F>
auto with_fifo(const std::filesystem::path& fifo, F fn) {
    std::filesystem::create_directories(fifo.parent_path());
    EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto done = std::async(std::launch::async, fn);
    if (done.wait_for(std::chrono::seconds(10)) == std::future_status::timeout) {
        ADD_FAILURE() << "blocked on the FIFO at " << fifo;
        while (done.wait_for(std::chrono::milliseconds(50)) == std::future_status::timeout) {
            int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (w >= 0) ::close(w);
        }
    }
    return done.get();
}

// The frame texts that carry `payload`.
inline std::vector<std::string> frames_of(std::string_view payload) {
    return encode_frames(std::span(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()));
}

// The payload carried by a set of frame texts "OL1/i/n/crc/chunk".
inline std::string payload_of(const nlohmann::json& frames) {
    std::vector<std::optional<std::string>> slots(frames.size());
    for (const auto& f : frames) {
        std::vector<std::string> parts;
        std::stringstream ss(f.get<std::string>());
        for (std::string p; std::getline(ss, p, '/');) parts.push_back(p);
        EXPECT_EQ(parts.size(), 5u);
        slots.at(std::stoul(parts.at(1)) - 1) = parts.at(4);
    }
    auto bytes = decode_joined_frames(join_frame_chunks(slots));
    EXPECT_TRUE(bytes.ok());
    return bytes.ok() ? std::string(bytes->begin(), bytes->end()) : std::string();
}

// Hex text of an answer to bytes, failing the test when it is not hex.
inline std::vector<std::uint8_t> unhex(const std::string& s) {
    auto b = parse_hex(s);
    EXPECT_TRUE(b.ok()) << s.substr(0, 20);
    return b.ok() ? *b : std::vector<std::uint8_t>{};
}

}  // namespace ostrel::testing
