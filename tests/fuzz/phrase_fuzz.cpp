// Typed recovery phrases and backup shares: the first line as a phrase and
// as a share, and two shares on the first two lines combined.
#include "fuzz_support.h"
#include "seed.h"
#include "shamir.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ostrel;
    const auto lines = fuzz::lines_of(fuzz::text_of(data, size));
    auto words = parse_seed_words(lines[0]);
    if (words.ok()) {
        // A phrase that reads is one the program could have written.
        auto again = parse_seed_words(entropy_to_words(std::span<const std::uint8_t, 32>(words->data(), 32)));
        if (!again.ok() || !std::equal(again->data(), again->data() + 32, words->data()))
            fuzz::finding("a phrase does not read back to its entropy");
    }
    auto first = parse_share(lines[0]);
    if (lines.size() >= 2) {
        auto second = parse_share(lines[1]);
        if (first.ok() && second.ok()) (void)combine_shares(*first, *second);
    }
    return 0;
}
