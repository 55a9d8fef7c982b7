/*
 * Checks ML-DSA-65 key generation, signing and verification against stored Wycheproof vectors,
 * hand-built edge cases and the output of a Node script. The signing tests turn a 32-byte seed
 * into a key pair with keygen_internal, pass the secret half to sign and the public half to
 * verify, and compare results byte for byte. The vector tests run under a code-path switch that
 * outlives a single test, so their fixture sets it before the test body and clears it afterwards.
 * They also count the cases they saw, so a truncated vector file cannot pass by running nothing.
 */
#include "ml_dsa.h"

#include "keccak.h"
#include "test_util.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace ostrel;
using test_util::Bytes;
using test_util::hex;
using test_util::load_vectors;
using test_util::unhex;

// Scans the flag list in order and stops at the first match. The key "flags" must be present: t is
// const, and reading a missing key from a const JSON object is undefined, not an empty list.
bool has_flag(const nlohmann::json& t, const char* flag) {
    for (const auto& f : t["flags"])
        if (f == flag) return true;
    return false;
}

const std::array<std::uint8_t, 32> kZero{};
const Bytes kContext{'o', 's', 't', 'r', 'e', 'l', '/', 'v', '1'};

// Every sign vector with a 32-byte seed: the public key from KeyGen_internal,
// then the signature (deterministic, or with the vector's rnd). Vectors that
// give mu without a message drive Sign_internal directly. Vectors whose seed is
// not 32 bytes cannot be expressed: the key generator takes exactly 32.
// Runs once with the run-time choice of code paths and once portable only.
class MlDsaWycheproof : public ::testing::TestWithParam<bool> {
protected:
    // The parameter goes straight into the switch: true forces the portable code, false leaves the
    // run-time choice in place.
    void SetUp() override { mldsa::detail::set_portable_only(GetParam()); }
    // Back to false whatever the parameter was, so tests that do not use this fixture run with the
    // run-time choice.
    void TearDown() override { mldsa::detail::set_portable_only(false); }
};

TEST_P(MlDsaWycheproof, SignFromSeed) {
    const auto doc = load_vectors("wycheproof_mldsa_65_sign_seed_test.json");
    int signed_count = 0, seed_length_cases = 0;
    for (const auto& g : doc["testGroups"]) {
        const Bytes seed = unhex(g["privateSeed"]);
        // keygen_internal gets a bare pointer and no length, so a seed of another size must be
        // turned away here, before the call. The group's tests are still checked for being marked
        // invalid for that very reason.
        if (seed.size() != 32) {
            for (const auto& t : g["tests"]) {
                EXPECT_EQ(t["result"], "invalid") << t["tcId"];
                EXPECT_TRUE(has_flag(t, "IncorrectPrivateKeyLength")) << t["tcId"];
                ++seed_length_cases;
            }
            continue;
        }
        mldsa::SigningKey sk;
        std::array<std::uint8_t, mldsa::kPublicKeyBytes> pk{};
        mldsa::keygen_internal(seed.data(), pk.data(), sk);
        // Fatal on purpose: with a wrong key pair the signature comparisons below would fail too
        // and hide the cause.
        ASSERT_EQ(hex(pk.data(), pk.size()), g["publicKey"].get<std::string>());

        for (const auto& t : g["tests"]) {
            const int id = t["tcId"];
            // A vector without rnd is a deterministic one, which in ML-DSA means 32 zero bytes in
            // place of the random value.
            const Bytes rnd = t.contains("rnd") ? unhex(t["rnd"]) : Bytes(kZero.begin(), kZero.end());
            ASSERT_EQ(rnd.size(), 32u) << id;
            std::array<std::uint8_t, mldsa::kSignatureBytes> sig{};
            bool ok;
            // mu already stands for the hashed message and context, so sign_mu skips that step.
            // These cases have no verify call, because verify needs the message itself.
            if (!t.contains("msg")) {
                ASSERT_TRUE(has_flag(t, "Internal")) << id;
                const Bytes mu = unhex(t["mu"]);
                ok = mldsa::detail::sign_mu(sk, mu.data(), rnd.data(), sig.data());
            } else {
                const Bytes msg = unhex(t["msg"]);
                const Bytes ctx = t.contains("ctx") ? unhex(t["ctx"]) : Bytes{};
                ok = mldsa::sign(sk, msg, ctx, rnd.data(), sig.data());
                // Verification runs only after a successful signature; after a refusal sig is not
                // a result to check.
                if (ok) {
                    EXPECT_TRUE(mldsa::verify(pk, msg, ctx, sig)) << id;
                }
            }
            if (t["result"] == "valid") {
                ASSERT_TRUE(ok) << id;
                EXPECT_EQ(hex(sig.data(), sig.size()), t["sig"].get<std::string>()) << id << " " << t["comment"];
                ++signed_count;
            } else {
                // An invalid vector passes only if signing itself reports failure, so sign has to
                // refuse bad input and not just produce other bytes.
                EXPECT_FALSE(ok) << id << " " << t["comment"];
            }
        }
    }
    // A lower bound on comparisons that really took place. Without it, a file whose groups were
    // empty or skipped would pass.
    EXPECT_GT(signed_count, 90);
    EXPECT_EQ(seed_length_cases, 3);
}

// Every verify vector, malformed keys and signatures included, on both paths.
TEST_P(MlDsaWycheproof, Verify) {
    const auto doc = load_vectors("wycheproof_mldsa_65_verify_test.json");
    int n = 0;
    for (const auto& g : doc["testGroups"]) {
        // Keys and signatures keep whatever length the vector gives them. verify takes sized
        // ranges, so wrong lengths go through the same call as good input and must come back as
        // false.
        const Bytes pk = unhex(g["publicKey"]);
        for (const auto& t : g["tests"]) {
            const Bytes msg = unhex(t["msg"]);
            const Bytes ctx = t.contains("ctx") ? unhex(t["ctx"]) : Bytes{};
            const Bytes sig = unhex(t["sig"]);
            EXPECT_EQ(mldsa::verify(pk, msg, ctx, sig), t["result"] == "valid")
                << t["tcId"] << " " << t["comment"];
            ++n;
        }
    }
    EXPECT_EQ(n, 210);
}
// The names follow the meaning of the parameter: false is "Detected", true is "Portable". They
// become the suffix of the test name.
INSTANTIATE_TEST_SUITE_P(Paths, MlDsaWycheproof, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "Portable" : "Detected"; });

// A key pair from a seed of 32 equal bytes: the same fill gives the same pair on each run, and
// different fills give unrelated keys.
struct Fixture {
    mldsa::SigningKey sk;
    std::array<std::uint8_t, mldsa::kPublicKeyBytes> pk{};
    explicit Fixture(std::uint8_t fill) {
        std::array<std::uint8_t, 32> xi;
        xi.fill(fill);
        mldsa::keygen_internal(xi.data(), pk.data(), sk);
    }
};

// The vault's use: a 32-byte digest signed with "ostrel/v1" and rnd zero.
TEST(MlDsa, DeterministicSignatureBoundToContext) {
    Fixture f(7);
    Bytes digest(32);
    // The product is cut to a byte, so the values wrap: i = 6 gives 222, i = 7 gives 259 - 256 =
    // 3.
    for (int i = 0; i < 32; ++i) digest[i] = static_cast<std::uint8_t>(i * 37);
    std::array<std::uint8_t, mldsa::kSignatureBytes> a{}, b{};
    ASSERT_TRUE(mldsa::sign(f.sk, digest, kContext, kZero.data(), a.data()));
    ASSERT_TRUE(mldsa::sign(f.sk, digest, kContext, kZero.data(), b.data()));
    EXPECT_EQ(a, b);
    EXPECT_TRUE(mldsa::verify(f.pk, digest, kContext, a));
    // The same message and signature under an empty context must fail, which shows that the
    // context is part of what is signed.
    EXPECT_FALSE(mldsa::verify(f.pk, digest, {}, a));

    Bytes other = digest;
    // One flipped bit in the last byte is enough to show that the whole digest is covered.
    other[31] ^= 1;
    EXPECT_FALSE(mldsa::verify(f.pk, other, kContext, a));
    Fixture g(8);
    EXPECT_FALSE(mldsa::verify(g.pk, digest, kContext, a));
}

TEST(MlDsa, RejectsBadArguments) {
    Fixture f(1);
    const Bytes msg{1, 2, 3};
    std::array<std::uint8_t, mldsa::kSignatureBytes> sig{};
    std::string why;
    // 256 bytes is one more than the longest context ML-DSA allows, since its length is encoded in
    // one byte. The 255-byte calls below sit exactly on the limit and must work.
    EXPECT_FALSE(mldsa::sign(f.sk, msg, Bytes(256, 'x'), kZero.data(), sig.data(), &why));
    EXPECT_FALSE(why.empty());

    ASSERT_TRUE(mldsa::sign(f.sk, msg, Bytes(255, 'x'), kZero.data(), sig.data()));
    EXPECT_TRUE(mldsa::verify(f.pk, msg, Bytes(255, 'x'), sig));
    EXPECT_FALSE(mldsa::verify(f.pk, msg, Bytes(256, 'x'), sig));
    // An ML-DSA-65 public key has 1952 bytes and a signature 3309, so both spans are one byte
    // short. The rest of the input is valid, which leaves the length as the sole reason to refuse.
    EXPECT_FALSE(mldsa::verify(std::span(f.pk).first(1951), msg, Bytes(255, 'x'), sig));
    EXPECT_FALSE(mldsa::verify(f.pk, msg, Bytes(255, 'x'), std::span(sig).first(3308)));

    // A moved-from key is empty and refuses to sign.
    mldsa::SigningKey moved = std::move(f.sk);
    EXPECT_TRUE(f.sk.empty());
    EXPECT_FALSE(moved.empty());
    // why still holds the text from the 256-byte context refusal; without clearing it the check
    // below would prove nothing.
    why.clear();
    EXPECT_FALSE(mldsa::sign(f.sk, msg, {}, kZero.data(), sig.data(), &why));
    EXPECT_FALSE(why.empty());
    EXPECT_TRUE(mldsa::sign(moved, msg, {}, kZero.data(), sig.data()));
}

// skEncode layout: rho, K, tr = H(pk, 64), then s1, s2 (4 bits, eta - c) and t0.
TEST(MlDsa, SecretKeyEncodingCarriesTrOfPublicKey) {
    Fixture f(3);
    std::array<std::uint8_t, mldsa::kSecretKeyBytes> sk{};
    mldsa::encode_secret_key(f.sk, sk.data());
    EXPECT_TRUE(std::equal(sk.begin(), sk.begin() + 32, f.pk.begin()));
    std::array<std::uint8_t, 64> tr{};
    shake256(f.pk, tr.data(), tr.size());
    // tr starts at 64, after 32 bytes of rho and 32 of K, and ends at 128, where s1 begins.
    EXPECT_TRUE(std::equal(tr.begin(), tr.end(), sk.begin() + 64));
    // Every 4-bit value of s1 and s2 is eta - c for c in [-eta, eta].
    for (std::size_t i = 128; i < 128 + 11 * 128; ++i) {
        // With eta = 4, c = 4 is stored as 0 and c = -4 as 8; a nibble from 9 to 15 would stand
        // for no coefficient.
        EXPECT_LE(sk[i] & 15, 8) << i;
        EXPECT_LE(sk[i] >> 4, 8) << i;
    }
}

// Differential: fresh random seeds and 32-byte digests on every run; public
// key, expanded secret key and signature ("ostrel/v1", rnd zero) must equal
// those of @noble/post-quantum byte for byte.
TEST(MlDsaOracle, MatchesNoble) {
    if (std::string(OSTREL_NODE).empty()) GTEST_SKIP() << "node not found";
    constexpr int kRounds = 60;
    std::random_device rd;
    std::mt19937_64 rng((static_cast<std::uint64_t>(rd()) << 32) ^ rd());
    std::vector<std::pair<Bytes, Bytes>> cases;
    std::string input;
    for (int i = 0; i < kRounds; ++i) {
        Bytes seed(32), digest(32);
        for (auto& x : seed) x = static_cast<std::uint8_t>(rng());
        for (auto& x : digest) x = static_cast<std::uint8_t>(rng());
        // One line per case, seed then digest. cases keeps the same order, which is how the
        // answers are matched up later.
        input += hex(seed.data(), 32) + " " + hex(digest.data(), 32) + "\n";
        cases.emplace_back(seed, digest);
    }
    std::string out;
    // A fatal failure inside a helper returns only from the helper. The wrapper ends this test as
    // well, so that missing or partial output is not parsed.
    ASSERT_NO_FATAL_FAILURE(test_util::run_on_temp_file(test_util::node_script("ml_dsa_oracle.mjs") + " < ", input, out));

    std::istringstream lines(out);
    for (const auto& [seed, digest] : cases) {
        std::string want_pk, want_sk, want_sig;
        // Three whitespace-separated hex fields per case. Output that ends early fails here
        // instead of leaving empty strings to compare.
        ASSERT_TRUE(lines >> want_pk >> want_sk >> want_sig);
        mldsa::SigningKey sk;
        std::array<std::uint8_t, mldsa::kPublicKeyBytes> pk{};
        mldsa::keygen_internal(seed.data(), pk.data(), sk);
        std::array<std::uint8_t, mldsa::kSecretKeyBytes> sk_bytes{};
        mldsa::encode_secret_key(sk, sk_bytes.data());
        std::array<std::uint8_t, mldsa::kSignatureBytes> sig{};
        ASSERT_TRUE(mldsa::sign(sk, digest, kContext, kZero.data(), sig.data()));
        // The inputs differ on each run, so the failure text has to carry them for a mismatch to
        // be reproduced.
        const std::string where = "seed " + hex(seed.data(), 32) + " digest " + hex(digest.data(), 32);
        EXPECT_EQ(hex(pk.data(), pk.size()), want_pk) << where;
        EXPECT_EQ(hex(sk_bytes.data(), sk_bytes.size()), want_sk) << where;
        EXPECT_EQ(hex(sig.data(), sig.size()), want_sig) << where;
    }
}

}  // namespace
