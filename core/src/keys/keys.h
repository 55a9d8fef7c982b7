// Every key of the vault, derived deterministically from the 64-byte seed of
// the recovery phrase, and the two post-quantum signatures of a digest.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "error.h"
#include "keccak.h"
#include "ml_dsa.h"
#include "ml_kem.h"
#include "secret.h"
#include "slh_dsa.h"

namespace ostrel {

// The context of every identity and hash-based post-quantum signature.
inline constexpr std::string_view kSignatureContext = "ostrel/v1";

using MlDsaSignature = std::array<std::uint8_t, mldsa::kSignatureBytes>;
using SlhDsaSignature = std::array<std::uint8_t, slhdsa::kSignatureBytes>;

// Made only by derive_keys and never changed afterwards; move-only. Release
// (drop_key_set, or destruction) zeroes the two master seeds and frees the
// scheme keys, which wipe their own storage as they go.
struct KeySet {
    KeySet() = default;
    KeySet(KeySet&&) noexcept = default;
    KeySet& operator=(KeySet&&) noexcept = default;
    KeySet(const KeySet&) = delete;
    KeySet& operator=(const KeySet&) = delete;
    ~KeySet();

    // ML-DSA-65: the expanded signing key, pkEncode(rho, t1), and xi.
    mldsa::SigningKey ml_dsa;
    std::array<std::uint8_t, mldsa::kPublicKeyBytes> ml_dsa_public{};
    SecretArray<32> ml_dsa_seed;
    // ML-KEM-768 decapsulation key with everything decapsulation needs.
    std::unique_ptr<mlkem::DecapsKey> ml_kem;
    // SLH-DSA-SHAKE-128s: SK.seed || SK.prf || PK.seed || PK.root.
    SecretArray<slhdsa::kSecretKeyBytes> slh_dsa;
    // Master seeds of the hash chain and of the one-time keys.
    SecretArray<32> chain_seed;
    SecretArray<32> wots_seed;
};

KeySet derive_keys(std::span<const std::uint8_t, 64> seed);

// Zeroes chain_seed and wots_seed and frees the scheme keys. The set cannot
// sign afterwards.
void drop_key_set(KeySet& keys);

// Keccak-256 (Ethereum padding) of the ML-DSA-65 public key.
Hash32 identity_of(const KeySet& keys);

// PK.seed || PK.root.
std::array<std::uint8_t, slhdsa::kPublicKeyBytes> slh_dsa_public_key(const KeySet& keys);
const std::array<std::uint8_t, mlkem::kEncapsKeyBytes>& ml_kem_encaps_key(const KeySet& keys);

// Deterministic pure ML-DSA-65 with the context "ostrel/v1". Fails only when
// the signing routine gives up: kind Library, "ml-dsa: {}".
Result<MlDsaSignature> ml_dsa_sign(const KeySet& keys, const Hash32& digest);

// Deterministic (opt_rand = PK.seed) pure SLH-DSA with the context
// "ostrel/v1".
SlhDsaSignature slh_dsa_sign(const KeySet& keys, const Hash32& digest);

// The two signatures above checked against the key set's own public keys,
// with the same context; any malformed signature simply fails.
bool ml_dsa_verify(const KeySet& keys, const Hash32& digest, std::span<const std::uint8_t> sig);
bool slh_dsa_verify(const KeySet& keys, const Hash32& digest, std::span<const std::uint8_t> sig);

// ML-KEM-768 decapsulation of a ciphertext of outside length; a wrong length
// fails with kind Library, "ml-kem: wrong ciphertext length".
Result<SecretArray<mlkem::kSharedSecretBytes>> ml_kem_decaps(const KeySet& keys, std::span<const std::uint8_t> ct);

}  // namespace ostrel
