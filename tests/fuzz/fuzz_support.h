// Shared by the fuzz targets: the input as text, split at line breaks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "keys.h"
#include "secret.h"
#include "seed.h"

namespace ostrel::fuzz {

// The entropy of the vault the targets open, and of the key set the seeds
// seal their status to.
inline SecretArray<32> test_entropy() {
    SecretArray<32> e;
    for (std::size_t i = 0; i < 32; ++i) e[i] = static_cast<std::uint8_t>(7 * i + 1);
    return e;
}

inline KeySet test_keys() {
    const SecretArray<32> e = test_entropy();
    Seed64 seed = entropy_to_seed(std::span<const std::uint8_t, 32>(e.data(), 32));
    return derive_keys(std::span<const std::uint8_t, 64>(seed.data(), 64));
}

inline std::string_view text_of(const std::uint8_t* data, std::size_t size) {
    return std::string_view(reinterpret_cast<const char*>(data), size);
}

// The input cut at each line feed (a final empty piece is kept).
inline std::vector<std::string> lines_of(std::string_view text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            out.emplace_back(text.substr(start));
            return out;
        }
        out.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
}

// Stops the run with a report the fuzzer counts as a finding.
[[noreturn]] inline void finding(const char* what) {
    __builtin_printf("fuzz finding: %s\n", what);
    __builtin_trap();
}

}  // namespace ostrel::fuzz
