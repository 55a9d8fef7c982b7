/*
 * Feeds a fixed prefix, a tag and a list of length-prefixed parts into SHAKE256 and squeezes the
 * digest out. The other functions here only choose the output type or the tag.
 */
#include "hash.h"

#include <cassert>

namespace ostrel {

void tagged_hash_into(std::string_view tag, std::span<const ByteView> parts, std::span<std::uint8_t> out) {
    assert(!out.empty() && out.size() <= 136);
    static constexpr std::uint8_t kPrefix[] = {'o', 's', 't', 'r', 'e', 'l', '/'};
    Shake256 h;
    h.absorb(kPrefix, sizeof kPrefix);
    h.absorb(reinterpret_cast<const std::uint8_t*>(tag.data()), tag.size());
    const std::uint8_t zero = 0;
    // Ends the tag, so that its last bytes cannot be taken for the start of the first length.
    h.absorb(&zero, 1);
    for (ByteView part : parts) {
        const auto n = static_cast<std::uint32_t>(part.size());
        // The lengths keep part boundaries distinct: "ab", "c" and "a", "bc" hash differently.
        const std::uint8_t len[4] = {static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
                                     static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
        h.absorb(len, 4);
        h.absorb(part);
    }
    h.squeeze(out);
}

SecretBytes tagged_hash(std::string_view tag, std::span<const ByteView> parts, std::size_t n) {
    SecretBytes out(n);
    tagged_hash_into(tag, parts, out);
    return out;
}

Hash32 genesis_hash(const std::array<ByteView, 12>& fields) {
    Hash32 out;
    tagged_hash_into("genesis", fields, out);
    return out;
}

}  // namespace ostrel
