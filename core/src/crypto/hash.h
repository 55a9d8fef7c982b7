// The domain-separated hash from which every derived key seed, the
// deployment statement and the companion-status key are taken: SHAKE256 over
// "ostrel/" || tag || 0x00 || for each part (len32_be || part).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>

#include "keccak.h"
#include "secret.h"

namespace ostrel {

using ByteView = std::span<const std::uint8_t>;

// Writes out.size() bytes (1 to 136: one squeeze block) of the tagged hash.
void tagged_hash_into(std::string_view tag, std::span<const ByteView> parts, std::span<std::uint8_t> out);

// The first n bytes (1 to 136). The result is wiped when released, since
// most tags derive key seeds.
SecretBytes tagged_hash(std::string_view tag, std::span<const ByteView> parts, std::size_t n);
inline SecretBytes tagged_hash(std::string_view tag, std::initializer_list<ByteView> parts, std::size_t n) {
    return tagged_hash(tag, std::span<const ByteView>(parts.begin(), parts.size()), n);
}

// The deployment statement hash: tag "genesis", 32 bytes, over exactly the
// twelve statement fields in their order.
Hash32 genesis_hash(const std::array<ByteView, 12>& fields);

}  // namespace ostrel
