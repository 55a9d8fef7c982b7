// Helpers shared by the core's tests: hex text of bytes and back, upper case,
// the known-answer files in core/tests/vectors, seeded random bytes, and
// running an outside reference program (Python, node) over a batch of cases.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace test_util {

using Bytes = std::vector<std::uint8_t>;

// Lower-case hex digits, no prefix.
inline std::string hex(const std::uint8_t* p, std::size_t n) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string s;
    s.reserve(2 * n);
    for (std::size_t i = 0; i < n; ++i) {
        s += kDigits[p[i] >> 4];
        s += kDigits[p[i] & 15];
    }
    return s;
}
inline std::string hex(std::span<const std::uint8_t> b) { return hex(b.data(), b.size()); }

// Hex digits (no prefix) to bytes, for the vector files; an odd last digit
// is ignored.
inline Bytes unhex(const std::string& s) {
    Bytes out(s.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<std::uint8_t>(std::stoi(s.substr(2 * i, 2), nullptr, 16));
    return out;
}

// Every ASCII letter of `s` in upper case.
inline std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// A JSON file of core/tests/vectors.
inline nlohmann::json load_vectors(const std::string& name) {
    std::ifstream f(std::string(OSTREL_SOURCE_DIR) + "/core/tests/vectors/" + name);
    EXPECT_TRUE(f.good()) << name;
    return nlohmann::json::parse(f);
}

inline Bytes random_bytes(std::mt19937_64& rng, std::size_t n) {
    Bytes b(n);
    for (auto& x : b) x = static_cast<std::uint8_t>(rng());
    return b;
}

// Runs a shell command and returns what it wrote to standard output; the
// status pclose reports goes to `status` (-1 when it could not start).
inline std::string command_output(const std::string& command, int& status) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) {
        status = -1;
        return out;
    }
    char buf[65536];
    for (std::size_t got; (got = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, got);
    status = pclose(p);
    return out;
}

// The command that runs one of the node scripts of core/tests.
inline std::string node_script(const char* script) {
    return std::string(OSTREL_NODE) + " " + OSTREL_SOURCE_DIR + "/core/tests/" + script;
}

// Writes `input` to a fresh temporary file, runs `command_prefix` followed by
// the file's path, removes the file and puts the command's output in `out`.
// Failing to write or run, or a non-zero exit, is a fatal failure: call it
// under ASSERT_NO_FATAL_FAILURE.
inline void run_on_temp_file(const std::string& command_prefix, std::string_view input, std::string& out) {
    char path[] = "/tmp/ostrel_oracle_XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    const auto written = write(fd, input.data(), input.size());
    close(fd);
    if (written != static_cast<ssize_t>(input.size())) unlink(path);
    ASSERT_EQ(written, static_cast<ssize_t>(input.size()));
    int status = 0;
    out = command_output(command_prefix + path, status);
    unlink(path);
    ASSERT_EQ(status, 0) << out;
}

}  // namespace test_util
