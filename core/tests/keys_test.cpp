/*
 * Checks how a 64-byte seed becomes a full key set and what that set then produces. Each member is
 * first rebuilt from its own tagged hash of the seed with the library's primitives, then compared
 * with fixed results from a separate implementation. Later tests sign, verify and decapsulate with
 * derived sets, relying on the fact that the same seed and digest give the same bytes. The last
 * one releases a set and looks at what is left in it.
 */
#include "keys.h"

#include <gtest/gtest.h>

#include <cstring>

#include "hash.h"
#include "test_util.h"

namespace ostrel {
namespace {

// The cast wraps modulo 256, so with salt 0 byte 20 is 265 - 256 = 9.
std::array<std::uint8_t, 64> test_seed(std::uint8_t salt = 0) {
    std::array<std::uint8_t, 64> s;
    for (int i = 0; i < 64; ++i) s[i] = static_cast<std::uint8_t>(i * 13 + 5 + salt);
    return s;
}

// Changing one bit of fill changes that bit in all 32 bytes, so 0x5a and 0x5b give clearly
// different digests.
Hash32 test_digest(std::uint8_t fill) {
    Hash32 d;
    for (int i = 0; i < 32; ++i) d[i] = static_cast<std::uint8_t>(fill ^ (i * 3));
    return d;
}

// The length 9 leaves out the terminating NUL. Verification needs exactly the context bytes used
// for signing.
const std::span<const std::uint8_t> kCtx(reinterpret_cast<const std::uint8_t*>("ostrel/v1"), 9);

bool all_zero(std::span<const std::uint8_t> b) {
    for (auto v : b)
        if (v != 0) return false;
    return true;
}

TEST(Keys, EachMemberComesFromItsTaggedSubSeed) {
    const auto seed = test_seed();
    const ByteView s(seed.data(), seed.size());
    const KeySet k = derive_keys(seed);

    // The tag alone separates this sub-seed from the others, as they all hash the same seed;
    // changing a tag changes the key.
    const SecretBytes xi = tagged_hash("ml-dsa-65", {s}, 32);
    std::array<std::uint8_t, mldsa::kPublicKeyBytes> pk;
    mldsa::SigningKey sk;
    mldsa::keygen_internal(xi.data(), pk.data(), sk);
    EXPECT_EQ(k.ml_dsa_public, pk);
    EXPECT_EQ(std::memcmp(k.ml_dsa_seed.data(), xi.data(), 32), 0);

    const SecretBytes dz = tagged_hash("ml-kem-768", {s}, 64);
    std::array<std::uint8_t, mlkem::kEncapsKeyBytes> ek;
    std::vector<std::uint8_t> dk(mlkem::kDecapsKeyBytes);
    // The 64 bytes are two seeds in a fixed order, d first and z second.
    mlkem::keygen_internal(dz.data(), dz.data() + 32, ek.data(), dk.data());
    EXPECT_EQ(ml_kem_encaps_key(k), ek);
    // dk ends in z, the implicit-rejection secret that ek does not show.
    std::vector<std::uint8_t> held(mlkem::kDecapsKeyBytes);
    k.ml_kem->encode(held.data());
    EXPECT_EQ(held, dk);

    // SLH-DSA public key: PK.seed (bytes 32..47 of the sub-seed), then the
    // computed root.
    const SecretBytes t = tagged_hash("slh-dsa-shake-128s", {s}, 48);
    // The 48 bytes split into three parts of 16: SK.seed, SK.prf and PK.seed. The 64-byte secret
    // key ends with the 32-byte public key.
    std::uint8_t slh_sk[64], slh_pk[32];
    slhdsa::keygen_internal(t.data(), t.data() + 16, t.data() + 32, slh_sk, slh_pk);
    const auto pub = slh_dsa_public_key(k);
    EXPECT_EQ(std::memcmp(pub.data(), t.data() + 32, 16), 0);
    EXPECT_EQ(std::memcmp(pub.data(), slh_pk, 32), 0);
    EXPECT_EQ(std::memcmp(k.slh_dsa.data(), slh_sk, 64), 0);

    const SecretBytes c = tagged_hash("hash-chain", {s}, 32);
    const SecretBytes w = tagged_hash("wots", {s}, 32);
    EXPECT_EQ(std::memcmp(k.chain_seed.data(), c.data(), 32), 0);
    EXPECT_EQ(std::memcmp(k.wots_seed.data(), w.data(), 32), 0);
}

// The same seed and digest run through a separate implementation: the tagged
// hash written out afresh over @noble/hashes' SHAKE256 and Keccak-256, the
// three schemes from @noble/post-quantum 0.8.0 (ML-DSA-65 keygen(xi) and
// deterministic signing with the context, ML-KEM-768 keygen(d || z) and
// decapsulation, SLH-DSA-SHAKE-128s keygen(SK.seed || SK.prf || PK.seed) and
// signing with opt_rand = PK.seed). These pin every byte that leaves the key
// set without leaning on this library's own hashes and schemes, and the
// choice of opt_rand, which verification alone cannot see.
TEST(Keys, MatchesAnIndependentDerivation) {
    using test_util::hex;
    const KeySet k = derive_keys(test_seed());
    const Hash32 d = test_digest(0x5a);

    std::vector<std::uint8_t> dk(mlkem::kDecapsKeyBytes);
    k.ml_kem->encode(dk.data());
    // The length is right but the content was not made by encapsulation. ML-KEM answers this with
    // a secret derived from z instead of an error, so the call succeeds and its result can be
    // pinned.
    std::vector<std::uint8_t> bad_ct(mlkem::kCiphertextBytes, 0xa5);
    auto reject = ml_kem_decaps(k, bad_ct);
    ASSERT_TRUE(reject.ok());
    auto dsa_sig = ml_dsa_sign(k, d);
    ASSERT_TRUE(dsa_sig.ok());

    // Long outputs such as keys and signatures are compared through their Keccak-256 hash, which
    // still reacts to a change in any byte.
    const struct {
        const char* what;
        std::string got;
        const char* want;
    } rows[] = {
        {"xi", hex(k.ml_dsa_seed.bytes), "3c2cc722dd87c0d33d7895fe45a8363d29a6d68f6826e5913256ee295f7ae901"},
        {"identity", hex(identity_of(k)), "5c8696cef5f2afbe1212f7e373db007c227664ba51b19dfba55ff0cfed47a14d"},
        {"keccak(ek)", hex(keccak256(ml_kem_encaps_key(k))),
         "9be8f2182abc58bb01930b7818df15f78d2615e53bb054cae4e7d66f9f09e9fd"},
        {"keccak(dk)", hex(keccak256(dk)), "335bcc64c1576f3a09e2bb962798b0bd912e4ebe5d8a262806e49a2a1ab919c8"},
        {"implicit rejection", hex(reject->bytes),
         "7d1d6d95f0741078018607de733ad91d86e5d55b030ef4fa0bab3f8bba6cc9e3"},
        {"slh-dsa public key", hex(slh_dsa_public_key(k)),
         "d39adc657df5d9e2149c5c4ab89cc6bfa1613d707ed31a29066a6198b45408e7"},
        {"slh-dsa key", hex(k.slh_dsa.bytes),
         "9d39c77ae0fde44d64e716ed56963b39a677fc41d1014e5cb94ae6651449d97a"
         "d39adc657df5d9e2149c5c4ab89cc6bfa1613d707ed31a29066a6198b45408e7"},
        {"chain_seed", hex(k.chain_seed.bytes), "e25b493ebb30c60dcc0382c63ff748d5051158538d98369c2493fca263ad20f1"},
        {"wots_seed", hex(k.wots_seed.bytes), "018d841ea3df95684311983f01d920ab845d790bdefe408714a48b7d205e47a6"},
        {"keccak(ml-dsa signature)", hex(keccak256(*dsa_sig)),
         "d975273625451ff5e9a12661ff2037cf63d5f986976d2efece8d030afdf57fc0"},
        {"keccak(slh-dsa signature)", hex(keccak256(slh_dsa_sign(k, d))),
         "e2252e4ca2dcfcd14420e245dc4ec6a0c6426536e10685163e332504a2e83a5b"},
    };
    for (const auto& r : rows) EXPECT_EQ(r.got, r.want) << r.what;
}

TEST(Keys, DeterministicAndEveryMemberMovesWithOneSeedBit) {
    const auto seed = test_seed();
    auto flipped = seed;
    // One bit in the last seed byte must reach every output, which would fail for a member derived
    // from only the front of the seed.
    flipped[63] ^= 0x01;
    const KeySet a = derive_keys(seed), b = derive_keys(seed), c = derive_keys(flipped);

    EXPECT_EQ(a.ml_dsa_public, b.ml_dsa_public);
    EXPECT_EQ(ml_kem_encaps_key(a), ml_kem_encaps_key(b));
    EXPECT_EQ(slh_dsa_public_key(a), slh_dsa_public_key(b));
    EXPECT_EQ(a.chain_seed.bytes, b.chain_seed.bytes);
    EXPECT_EQ(a.wots_seed.bytes, b.wots_seed.bytes);
    EXPECT_EQ(identity_of(a), identity_of(b));

    EXPECT_NE(a.ml_dsa_public, c.ml_dsa_public);
    EXPECT_NE(ml_kem_encaps_key(a), ml_kem_encaps_key(c));
    EXPECT_NE(slh_dsa_public_key(a), slh_dsa_public_key(c));
    EXPECT_NE(a.chain_seed.bytes, c.chain_seed.bytes);
    EXPECT_NE(a.wots_seed.bytes, c.wots_seed.bytes);
    EXPECT_NE(identity_of(a), identity_of(c));
}

TEST(Keys, IdentityIsKeccakNotSha3) {
    const KeySet k = derive_keys(test_seed());
    EXPECT_EQ(identity_of(k), keccak256(k.ml_dsa_public));
    EXPECT_NE(identity_of(k), sha3_256(k.ml_dsa_public));
}

TEST(Keys, MlDsaSignatureIsDeterministicAndBoundToTheContext) {
    const KeySet k = derive_keys(test_seed());
    const Hash32 d = test_digest(0x5a);
    auto s1 = ml_dsa_sign(k, d);
    auto s2 = ml_dsa_sign(k, d);
    ASSERT_TRUE(s1.ok() && s2.ok());
    EXPECT_EQ(*s1, *s2);
    EXPECT_TRUE(mldsa::verify(k.ml_dsa_public, d, kCtx, *s1));
    // The same signature must fail when the context is empty and when the digest differs.
    EXPECT_FALSE(mldsa::verify(k.ml_dsa_public, d, {}, *s1));
    EXPECT_FALSE(mldsa::verify(k.ml_dsa_public, test_digest(0x5b), kCtx, *s1));
    // The deterministic variant: rnd of 32 zero bytes, context "ostrel/v1".
    MlDsaSignature direct;
    const std::uint8_t rnd[32] = {};
    // Signing directly with the all-zero rnd must give the same bytes, which shows that
    // ml_dsa_sign adds no randomness of its own.
    ASSERT_TRUE(mldsa::sign(k.ml_dsa, d, kCtx, rnd, direct.data()));
    EXPECT_EQ(direct, *s1);
}

TEST(Keys, SlhDsaSignatureIsDeterministicAndVerifies) {
    const KeySet k = derive_keys(test_seed());
    const Hash32 d = test_digest(0x11);
    const auto s1 = slh_dsa_sign(k, d);
    const auto s2 = slh_dsa_sign(k, d);
    EXPECT_EQ(s1, s2);
    const auto pk = slh_dsa_public_key(k);
    EXPECT_TRUE(slhdsa::verify(pk.data(), d, kCtx, s1));
    EXPECT_FALSE(slhdsa::verify(pk.data(), d, {}, s1));
}

TEST(Keys, MlKemDecapsulatesWhatWasSealedToIt) {
    const KeySet k = derive_keys(test_seed());
    std::uint8_t m[32], ct[mlkem::kCiphertextBytes], ss[32];
    for (int i = 0; i < 32; ++i) m[i] = static_cast<std::uint8_t>(i);
    mlkem::encaps_internal(ml_kem_encaps_key(k).data(), m, ct, ss);
    auto got = ml_kem_decaps(k, ct);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(std::memcmp(got->data(), ss, 32), 0);
    // One byte short of the 1088 that ML-KEM-768 uses. A wrong length is an error, unlike wrong
    // content of the right length.
    auto bad = ml_kem_decaps(k, std::span<const std::uint8_t>(ct, 1087));
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error(), CoreError::library("ml-kem: wrong ciphertext length"));
}

TEST(Keys, ReleaseZeroesTheMasterSeeds) {
    KeySet k = derive_keys(test_seed());
    // The seeds must be non-zero beforehand, or the zero checks after the release would prove
    // nothing.
    ASSERT_FALSE(all_zero(k.chain_seed.bytes));
    ASSERT_FALSE(all_zero(k.wots_seed.bytes));
    drop_key_set(k);
    EXPECT_TRUE(all_zero(k.chain_seed.bytes));
    EXPECT_TRUE(all_zero(k.wots_seed.bytes));
    EXPECT_TRUE(all_zero(k.slh_dsa.bytes));
    EXPECT_TRUE(k.ml_dsa.empty());
    // The decapsulation key is gone after the release, so the set must not be used for ML-KEM any
    // more.
    EXPECT_EQ(k.ml_kem, nullptr);
}

}  // namespace
}  // namespace ostrel
