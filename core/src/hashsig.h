// The two hash-based proofs the account contract accepts besides the identity
// signature: a Keccak-256 hash chain revealed from its far end (fast mode),
// and Winternitz one-time signatures under a Merkle tree (strict mode).
// Everything is deterministic so that the companion and the contract can
// recompute it.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "keccak.h"
#include "secret.h"

namespace ostrel {

// Per-epoch seed of either construction: K(master seed || be32(epoch)).
SecretArray<32> epoch_seed(std::span<const std::uint8_t, 32> master_seed, std::uint32_t epoch);

// ---- Hash chain -------------------------------------------------------------

struct HashChain {
    SecretArray<32> seed;  // a chain epoch seed
    std::uint32_t len = 0;
};

// Element i (0 <= i <= len): K applied len - i times to K("ostrel/chain" ||
// seed). Element 0 is the head the contract holds. i > len is a programming
// error and stops the process.
Hash32 chain_element(const HashChain& chain, std::uint32_t i);

// ---- One-time keys ----------------------------------------------------------

inline constexpr int kWotsChains = 67;  // 64 message digits, 3 checksum digits
inline constexpr int kWotsSteps = 15;   // base 16

struct WotsKeys {
    std::vector<Hash32> leaves;  // 2^height one-time public keys, leaf 0 first
    SecretArray<32> seed;        // the WOTS epoch seed they grew from
    std::uint8_t height = 0;
};

// All 2^height leaves (height below 32). Four leaves are hashed side by side.
WotsKeys wots_keys(std::span<const std::uint8_t, 32> seed, std::uint8_t height);

// The 67 base-16 digits of a digest: high then low nibble of each byte, then
// the checksum sum(15 - digit) in three digits, most significant first.
std::array<std::uint8_t, kWotsChains> wots_digits(const Hash32& digest);

using WotsSignature = std::array<Hash32, kWotsChains>;

// Value j is chain j of the leaf at position digit j.
WotsSignature wots_sign(const WotsKeys& keys, std::uint32_t leaf, const Hash32& digest);

// ---- Merkle tree ------------------------------------------------------------

// Root over a non-empty power-of-two list; pairs are hashed even index left.
Hash32 merkle_root(std::span<const Hash32> leaves);

// The sibling on each level from the leaves up.
std::vector<Hash32> merkle_path(std::span<const Hash32> leaves, std::uint32_t leaf);

// ---- Checking (what the contract does) --------------------------------------

// Finishes every chain of a signature and hashes the ends: the leaf the
// signature claims.
Hash32 wots_leaf_from_signature(std::uint32_t leaf, const Hash32& digest, const WotsSignature& sig);

// Hashes a leaf up along its path.
Hash32 merkle_root_from_path(const Hash32& leaf_value, std::uint32_t leaf, std::span<const Hash32> path);

}  // namespace ostrel
