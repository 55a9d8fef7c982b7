// The sealed status: ciphertext, nonce and box as three lines of hex, opened
// with the key set of a fixed test phrase.
#include <optional>

#include "companion_status.h"
#include "fuzz_support.h"
#include "keys.h"
#include "seed.h"

namespace {

const ostrel::KeySet& test_keys() {
    static const ostrel::KeySet keys = [] {
        ostrel::SecretArray<32> entropy;
        for (std::size_t i = 0; i < 32; ++i) entropy[i] = static_cast<std::uint8_t>(7 * i + 1);
        ostrel::Seed64 seed = ostrel::entropy_to_seed(std::span<const std::uint8_t, 32>(entropy.data(), 32));
        return ostrel::derive_keys(std::span<const std::uint8_t, 64>(seed.data(), 64));
    }();
    return keys;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    (void)test_keys();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ostrel;
    const auto lines = fuzz::lines_of(fuzz::text_of(data, size));
    if (lines.size() != 3) return 0;
    (void)open_status(test_keys(), lines[0], lines[1], lines[2]);
    return 0;
}
