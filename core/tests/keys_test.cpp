#include "keys.h"

#include <gtest/gtest.h>

#include <cstring>

#include "hash.h"

namespace ostrel {
namespace {

std::array<std::uint8_t, 64> test_seed(std::uint8_t salt = 0) {
    std::array<std::uint8_t, 64> s;
    for (int i = 0; i < 64; ++i) s[i] = static_cast<std::uint8_t>(i * 13 + 5 + salt);
    return s;
}

Hash32 test_digest(std::uint8_t fill) {
    Hash32 d;
    for (int i = 0; i < 32; ++i) d[i] = static_cast<std::uint8_t>(fill ^ (i * 3));
    return d;
}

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

    const SecretBytes xi = tagged_hash("ml-dsa-65", {s}, 32);
    std::array<std::uint8_t, mldsa::kPublicKeyBytes> pk;
    mldsa::SigningKey sk;
    mldsa::keygen_internal(xi.data(), pk.data(), sk);
    EXPECT_EQ(k.ml_dsa_public, pk);

    const SecretBytes dz = tagged_hash("ml-kem-768", {s}, 64);
    std::array<std::uint8_t, mlkem::kEncapsKeyBytes> ek;
    std::vector<std::uint8_t> dk(mlkem::kDecapsKeyBytes);
    mlkem::keygen_internal(dz.data(), dz.data() + 32, ek.data(), dk.data());
    EXPECT_EQ(ml_kem_encaps_key(k), ek);

    // SLH-DSA public key: PK.seed (bytes 32..47 of the sub-seed), then the
    // computed root.
    const SecretBytes t = tagged_hash("slh-dsa-shake-128s", {s}, 48);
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

TEST(Keys, DeterministicAndEveryMemberMovesWithOneSeedBit) {
    const auto seed = test_seed();
    auto flipped = seed;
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
    EXPECT_FALSE(mldsa::verify(k.ml_dsa_public, d, {}, *s1));
    EXPECT_FALSE(mldsa::verify(k.ml_dsa_public, test_digest(0x5b), kCtx, *s1));
    // The deterministic variant: rnd of 32 zero bytes, context "ostrel/v1".
    MlDsaSignature direct;
    const std::uint8_t rnd[32] = {};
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
    auto bad = ml_kem_decaps(k, std::span<const std::uint8_t>(ct, 1087));
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error(), CoreError::library("ml-kem: wrong ciphertext length"));
}

TEST(Keys, ReleaseZeroesTheMasterSeeds) {
    KeySet k = derive_keys(test_seed());
    ASSERT_FALSE(all_zero(k.chain_seed.bytes));
    ASSERT_FALSE(all_zero(k.wots_seed.bytes));
    drop_key_set(k);
    EXPECT_TRUE(all_zero(k.chain_seed.bytes));
    EXPECT_TRUE(all_zero(k.wots_seed.bytes));
    EXPECT_TRUE(all_zero(k.slh_dsa.bytes));
    EXPECT_TRUE(k.ml_dsa.empty());
    EXPECT_EQ(k.ml_kem, nullptr);
}

}  // namespace
}  // namespace ostrel
