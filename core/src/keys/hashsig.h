// The two hash-based proofs the account contract accepts besides the identity
// signature: a Keccak-256 hash chain revealed from its far end (fast mode),
// and Winternitz one-time signatures under a Merkle tree (strict mode).
// Everything is deterministic so that the companion and the contract can
// recompute it.
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "abi.h"
#include "error.h"
#include "keccak.h"
#include "keys.h"
#include "secret.h"

namespace ostrel {

// Per-epoch seed of either construction: K(master seed || be32(epoch)).
SecretArray<32> epoch_seed(std::span<const std::uint8_t, 32> master_seed, std::uint32_t epoch);
SecretArray<32> chain_epoch_seed(const KeySet& keys, std::uint32_t epoch);
SecretArray<32> wots_epoch_seed(const KeySet& keys, std::uint32_t epoch);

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

// All 2^height leaves (height below 32). Four leaves are hashed side by side,
// and groups of them on several cores (workers.h).
WotsKeys wots_keys(std::span<const std::uint8_t, 32> seed, std::uint8_t height);

// The 67 base-16 digits of a digest: high then low nibble of each byte, then
// the checksum sum(15 - digit) in three digits, most significant first.
std::array<std::uint8_t, kWotsChains> wots_digits(const Hash32& digest);

using WotsSignature = std::array<Hash32, kWotsChains>;

// Value j is chain j of the leaf at position digit j.
WotsSignature wots_sign(const WotsKeys& keys, std::uint32_t leaf, const Hash32& digest);
WotsSignature wots_sign(std::span<const std::uint8_t, 32> seed, std::uint32_t leaf, const Hash32& digest);

// ---- Merkle tree ------------------------------------------------------------

// Root over a non-empty power-of-two list; pairs are hashed even index left.
Hash32 merkle_root(std::span<const Hash32> leaves);

// The sibling on each level from the leaves up.
std::vector<Hash32> merkle_path(std::span<const Hash32> leaves, std::uint32_t leaf);

// ---- One epoch's tree --------------------------------------------------------

// The Merkle tree over one epoch's one-time public keys with every level
// kept. It holds public values only (leaves and inner nodes, no seed), so an
// open session may keep it between signatures instead of building the 2^h
// keys again for each one.
struct WotsTree {
    std::uint32_t epoch = 0;
    std::uint8_t height = 0;
    std::vector<std::vector<Hash32>> levels;  // levels[0]: the leaves; levels[height]: the root alone

    const std::vector<Hash32>& leaves() const { return levels.front(); }
    const Hash32& root() const { return levels.back().front(); }
    // The same siblings as merkle_path over the leaves.
    std::vector<Hash32> path(std::uint32_t leaf) const;
};

// The tree of the key set's one-time keys of `epoch`.
WotsTree wots_tree(const KeySet& keys, std::uint32_t epoch, std::uint8_t height);

// The kept tree when it is the one of this epoch and height; otherwise a new
// one is built and kept in its place.
const WotsTree& kept_wots_tree(std::optional<WotsTree>& kept, const KeySet& keys, std::uint32_t epoch,
                               std::uint8_t height);

// ---- Checking (what the contract does) --------------------------------------

// Finishes every chain of a signature and hashes the ends: the leaf the
// signature claims.
Hash32 wots_leaf_from_signature(std::uint32_t leaf, const Hash32& digest, const WotsSignature& sig);

// Hashes a leaf up along its path.
Hash32 merkle_root_from_path(const Hash32& leaf_value, std::uint32_t leaf, std::span<const Hash32> path);

// ---- Signing an action ------------------------------------------------------

// Signing modes by the state's mode number: 0 fast, 2 NIST, anything else
// strict.
enum class SignMode { Fast, Strict, Nist };
inline SignMode sign_mode_of(std::uint8_t mode) {
    return mode == 0 ? SignMode::Fast : mode == 2 ? SignMode::Nist : SignMode::Strict;
}

struct FastProof {
    std::uint32_t index = 0;  // the chain element revealed
    std::string preimage;     // hex of that element
    std::string commitment;   // hex of K(digest || preimage)
    bool operator==(const FastProof&) const = default;
};

struct StrictProof {
    std::uint32_t leaf = 0;
    std::vector<std::string> sig;   // 67 hex values, chain order
    std::vector<std::string> path;  // Merkle siblings from the leaf level up
    bool operator==(const StrictProof&) const = default;
};

struct SignedAction {
    std::uint8_t v = 1;
    std::uint64_t chain = 0;
    std::string river;
    std::uint64_t nonce = 0;  // the nonce signed with
    Action action;
    std::uint8_t kind = 0;
    std::string data;         // hex of the argument words
    std::string action_hash;  // hex of the digest
    std::string mode;         // "fast", "strict" or "nist"
    std::optional<FastProof> fast;
    std::optional<StrictProof> strict;
    std::string identity_sig;
    std::optional<std::string> slh_sig;  // filled by key rotation only
    std::string description;
    bool operator==(const SignedAction&) const = default;
};

// The counters of the vault state that signing reads and advances.
struct SignCounters {
    std::uint64_t nonce = 0;
    std::uint8_t mode = 0;
    std::uint32_t epoch = 0;
    std::uint32_t chain_len = 0;
    std::uint32_t chain_used = 0;
    std::uint8_t wots_height = 0;
    std::uint32_t next_leaf = 0;
};

// K of the six words: type hash, chain id, contract address, nonce, kind and
// the hash of the argument words. Fails when an address or hash of the action
// or the contract address does not parse.
Result<Hash32> action_digest(std::uint64_t chain_id, std::string_view river, std::uint64_t nonce,
                             const Action& action);

// Signs in the counters' mode. The last hash-chain link and the last one-time
// key of an epoch are kept for a Rotate action: without them the vault could
// never announce its next keys. On success the nonce and the mode's counter
// have moved; a failed identity signature leaves the counter moved and the
// nonce as it was; every earlier failure changes nothing. In strict mode the
// epoch's tree comes from `kept` (see kept_wots_tree) when given, else it is
// built for this one signature.
Result<SignedAction> sign_action(const KeySet& keys, std::string_view river, SignCounters& counters,
                                 std::uint64_t chain_id, Action action, std::optional<WotsTree>* kept = nullptr);

// The refusal sign_action would give, found by the same checks in the same
// order but without signing: for a caller that must check something of its
// own after the action and before a hash-chain link or one-time key is used.
Result<void> sign_action_refusal(std::string_view river, const SignCounters& counters, std::uint64_t chain_id,
                                 const Action& action);

// Checks a signed action as the companion and the account contract will,
// before it leaves the vault: the digest against the envelope's own fields;
// the identity signature against the key set's ML-DSA-65 public key; in fast
// mode the revealed link against the chain head of `epoch` (chain_len links)
// and its commitment; in strict mode the one-time signature against its leaf
// and the path against the root of the epoch's tree of that height (`tree`
// when it is that one, else built here); the SLH-DSA signature when there is
// one. False when any of them fails.
bool signed_action_checks_out(const KeySet& keys, const SignedAction& sa, std::uint32_t epoch,
                              std::uint32_t chain_len, std::uint8_t wots_height, const WotsTree* tree = nullptr);

// A vault state that has the counters and the contract address under their
// usual names.
template <class State>
concept SigningState = requires(const State& s) {
    { s.river } -> std::convertible_to<std::string_view>;
    s.nonce;
    s.mode;
    s.epoch;
    s.chain_len;
    s.chain_used;
    s.wots_height;
    s.next_leaf;
};

template <SigningState State>
SignCounters counters_of(const State& s) {
    return SignCounters{s.nonce, s.mode, s.epoch, s.chain_len, s.chain_used, s.wots_height, s.next_leaf};
}

// The same over such a state, whose counters move as the signature spends.
template <SigningState State>
Result<SignedAction> sign_action(const KeySet& keys, State& state, std::uint64_t chain_id, Action action,
                                 std::optional<WotsTree>* kept = nullptr) {
    SignCounters c = counters_of(state);
    auto r = sign_action(keys, std::string_view(state.river), c, chain_id, std::move(action), kept);
    state.nonce = c.nonce;
    state.chain_used = c.chain_used;
    state.next_leaf = c.next_leaf;
    return r;
}

template <SigningState State>
Result<void> sign_action_refusal(const State& state, std::uint64_t chain_id, const Action& action) {
    return sign_action_refusal(std::string_view(state.river), counters_of(state), chain_id, action);
}

}  // namespace ostrel
