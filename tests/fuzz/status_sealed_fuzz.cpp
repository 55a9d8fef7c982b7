// The sealed status: ciphertext, nonce and box as three lines of hex, opened
// with the key set of a fixed test phrase.
#include "companion_status.h"
#include "fuzz_support.h"

namespace {

const ostrel::KeySet& test_keys() {
    static const ostrel::KeySet keys = ostrel::fuzz::test_keys();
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
