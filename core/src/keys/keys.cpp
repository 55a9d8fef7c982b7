/*
 * Grows the vault's signing, decapsulation and hash-based keys from one 64-byte seed and wraps the
 * calls that use them. derive_keys hashes the seed once per scheme, each time under a different
 * label, so the same seed gives the same set again. Signing and checking share one context string,
 * and a signature made under another context does not pass here. drop_key_set empties a set, and
 * the destructor runs it as well.
 */
#include "keys.h"

#include <cstring>

#include "hash.h"

namespace ostrel {
namespace {

std::span<const std::uint8_t> context_bytes() {
    return {reinterpret_cast<const std::uint8_t*>(kSignatureContext.data()), kSignatureContext.size()};
}

}  // namespace

KeySet::~KeySet() { drop_key_set(*this); }

// A second drop, such as the destructor's after an early one, does no harm. ml_dsa_public is left
// alone, so identity_of still answers, but ml_kem is null from here on and neither ML-KEM function
// may be called.
void drop_key_set(KeySet& keys) {
    wipe(keys.chain_seed.data(), keys.chain_seed.size());
    wipe(keys.wots_seed.data(), keys.wots_seed.size());
    wipe(keys.ml_dsa_seed.data(), keys.ml_dsa_seed.size());
    wipe(keys.slh_dsa.data(), keys.slh_dsa.size());
    keys.ml_dsa = mldsa::SigningKey();
    keys.ml_kem.reset();
}

KeySet derive_keys(std::span<const std::uint8_t, 64> seed) {
    const ByteView s(seed.data(), seed.size());
    KeySet k;

    SecretBytes xi = tagged_hash("ml-dsa-65", {s}, 32);
    std::memcpy(k.ml_dsa_seed.data(), xi.data(), 32);
    mldsa::keygen_internal(k.ml_dsa_seed.data(), k.ml_dsa_public.data(), k.ml_dsa);

    // One 64-byte output supplies both 32-byte inputs of the key, bytes 0 to 31 and then 32 to 63.
    SecretBytes dz = tagged_hash("ml-kem-768", {s}, 64);
    k.ml_kem = std::make_unique<mlkem::DecapsKey>(dz.data(), dz.data() + 32);

    // The 48 bytes are three 16-byte seeds. pk is needed only as an output here, since
    // slh_dsa_public_key reads the same bytes back from the secret key.
    SecretBytes t = tagged_hash("slh-dsa-shake-128s", {s}, 48);
    std::array<std::uint8_t, slhdsa::kPublicKeyBytes> pk{};
    slhdsa::keygen_internal(t.data(), t.data() + 16, t.data() + 32, k.slh_dsa.data(), pk.data());

    SecretBytes c = tagged_hash("hash-chain", {s}, 32);
    std::memcpy(k.chain_seed.data(), c.data(), 32);
    SecretBytes w = tagged_hash("wots", {s}, 32);
    std::memcpy(k.wots_seed.data(), w.data(), 32);
    return k;
}

Hash32 identity_of(const KeySet& keys) { return keccak256(keys.ml_dsa_public); }

std::array<std::uint8_t, slhdsa::kPublicKeyBytes> slh_dsa_public_key(const KeySet& keys) {
    std::array<std::uint8_t, slhdsa::kPublicKeyBytes> pk;
    // Offset 32 skips SK.seed and SK.prf, 16 bytes each.
    std::memcpy(pk.data(), keys.slh_dsa.data() + 32, pk.size());
    return pk;
}

const std::array<std::uint8_t, mlkem::kEncapsKeyBytes>& ml_kem_encaps_key(const KeySet& keys) {
    return keys.ml_kem->encaps_key();
}

Result<MlDsaSignature> ml_dsa_sign(const KeySet& keys, const Hash32& digest) {
    // All-zero randomness selects the deterministic variant of ML-DSA.
    const std::uint8_t rnd[mldsa::kRndBytes] = {};
    MlDsaSignature sig;
    std::string why;
    if (!mldsa::sign(keys.ml_dsa, digest, context_bytes(), rnd, sig.data(), &why))
        return CoreError::library("ml-dsa: " + why);
    return sig;
}

SlhDsaSignature slh_dsa_sign(const KeySet& keys, const Hash32& digest) {
    SlhDsaSignature sig;
    // opt_rand = PK.seed makes the signature deterministic. The context is
    // well under the 255-byte limit, so signing cannot refuse.
    (void)slhdsa::sign(keys.slh_dsa.data(), digest, context_bytes(), keys.slh_dsa.data() + 32, sig.data());
    return sig;
}

bool ml_dsa_verify(const KeySet& keys, const Hash32& digest, std::span<const std::uint8_t> sig) {
    return mldsa::verify(keys.ml_dsa_public, digest, context_bytes(), sig);
}

bool slh_dsa_verify(const KeySet& keys, const Hash32& digest, std::span<const std::uint8_t> sig) {
    const auto pk = slh_dsa_public_key(keys);
    return slhdsa::verify(pk.data(), digest, context_bytes(), sig);
}

Result<SecretArray<mlkem::kSharedSecretBytes>> ml_kem_decaps(const KeySet& keys, std::span<const std::uint8_t> ct) {
    return keys.ml_kem->decaps(ct);
}

}  // namespace ostrel
