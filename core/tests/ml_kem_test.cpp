#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "keccak.h"
#include "ml_kem.h"
#include "test_util.h"

namespace {

using namespace ostrel;
using test_util::Bytes;
using test_util::hex;
using test_util::load_vectors;
using test_util::unhex;

// Runs f once with the portable arithmetic and once with AVX2 where the
// processor has it; both must give the standard's bytes.
template <class F>
void each_path(F f) {
    for (bool avx2 : {false, true}) {
        if (mlkem::use_avx2(avx2) != avx2) continue;
        SCOPED_TRACE(avx2 ? "AVX2 arithmetic" : "portable arithmetic");
        f();
    }
    mlkem::use_avx2(true);
}

// Every group's tests, with the group's source in the trace text.
template <class F>
void each_test(const nlohmann::json& file, F f) {
    for (const auto& g : file["testGroups"]) {
        ASSERT_EQ(g["parameterSet"], "ML-KEM-768");
        for (const auto& t : g["tests"]) {
            SCOPED_TRACE("tcId " + std::to_string(t["tcId"].get<int>()) + " " + t.value("comment", ""));
            f(t);
        }
    }
}

TEST(MlKemVectors, KeygenFromSeed) {
    each_path([] {
        int n = 0;
        each_test(load_vectors("wycheproof_mlkem_768_keygen_seed_test.json"), [&](const nlohmann::json& t) {
            const Bytes seed = unhex(t["seed"]);
            ASSERT_EQ(seed.size(), 64u);
            Bytes ek(mlkem::kEncapsKeyBytes), dk(mlkem::kDecapsKeyBytes);
            mlkem::keygen_internal(seed.data(), seed.data() + 32, ek.data(), dk.data());
            EXPECT_EQ(hex(ek), t["ek"].get<std::string>());
            EXPECT_EQ(hex(dk), t["dk"].get<std::string>());
            EXPECT_TRUE(mlkem::decaps_key_valid(dk.data(), dk.size()));
            ++n;
        });
        EXPECT_EQ(n, 100);
    });
}

// Valid vectors re-encapsulate to the given ciphertext and secret; invalid
// ones are keys of the wrong length or with a coefficient not below q, and
// must fail the encapsulation-key check.
TEST(MlKemVectors, EncapsAndKeyCheck) {
    each_path([] {
        int valid = 0, invalid = 0;
        each_test(load_vectors("wycheproof_mlkem_768_encaps_test.json"), [&](const nlohmann::json& t) {
            const Bytes ek = unhex(t["ek"]), m = unhex(t["m"]);
            if (t["result"] == "invalid") {
                EXPECT_FALSE(mlkem::encaps_key_valid(ek.data(), ek.size()));
                ++invalid;
                return;
            }
            ASSERT_TRUE(mlkem::encaps_key_valid(ek.data(), ek.size()));
            ASSERT_EQ(m.size(), 32u);
            std::uint8_t ct[mlkem::kCiphertextBytes], ss[32];
            mlkem::encaps_internal(ek.data(), m.data(), ct, ss);
            EXPECT_EQ(hex(ct, sizeof ct), t["c"].get<std::string>());
            EXPECT_EQ(hex(ss, sizeof ss), t["K"].get<std::string>());
            ++valid;
        });
        EXPECT_EQ(valid, 133);
        EXPECT_EQ(invalid, 132);
    });
}

// Decapsulation from the 64-byte seed, through both key forms. Bit-flipped
// and random ciphertexts check implicit rejection; the strcmp case has a
// ciphertext that differs from the re-encryption after a zero byte.
// Skipped kind: seeds that are not 64 bytes ("Private key too short/long"),
// which these functions cannot be given: d and z are 32 bytes by type.
TEST(MlKemVectors, DecapsWithImplicitRejection) {
    each_path([] {
        int run = 0, wrong_ct = 0, skipped = 0;
        each_test(load_vectors("wycheproof_mlkem_768_test.json"), [&](const nlohmann::json& t) {
            const Bytes seed = unhex(t["seed"]), c = unhex(t["c"]);
            if (seed.size() != 64) {
                EXPECT_EQ(t["result"], "invalid");
                ++skipped;
                return;
            }
            const mlkem::DecapsKey key(seed.data(), seed.data() + 32);
            EXPECT_EQ(hex(key.encaps_key().data(), mlkem::kEncapsKeyBytes), t["ek"].get<std::string>());
            auto got = key.decaps(c);
            if (c.size() != mlkem::kCiphertextBytes) {
                EXPECT_EQ(t["result"], "invalid");
                ASSERT_FALSE(got.ok());
                EXPECT_EQ(got.error(), CoreError::library("ml-kem: wrong ciphertext length"));
                ++wrong_ct;
                return;
            }
            ASSERT_EQ(t["result"], "valid");
            ASSERT_TRUE(got.ok());
            EXPECT_EQ(hex(got->data(), 32), t["K"].get<std::string>());

            std::uint8_t dk[mlkem::kDecapsKeyBytes], ss[32];
            key.encode(dk);
            mlkem::decaps(dk, c.data(), ss);
            EXPECT_EQ(hex(ss, 32), t["K"].get<std::string>());
            ++run;
        });
        EXPECT_EQ(run, 153);
        EXPECT_EQ(wrong_ct, 20);
        EXPECT_EQ(skipped, 20);
    });
}

TEST(MlKem, KeyChecksRejectDamage) {
    const std::uint8_t d[32] = {1}, z[32] = {2};
    std::uint8_t ek[mlkem::kEncapsKeyBytes], dk[mlkem::kDecapsKeyBytes];
    mlkem::keygen_internal(d, z, ek, dk);
    EXPECT_TRUE(mlkem::encaps_key_valid(ek, sizeof ek));
    EXPECT_FALSE(mlkem::encaps_key_valid(ek, sizeof ek - 1));
    EXPECT_FALSE(mlkem::encaps_key_valid(nullptr, 0));
    // The last 12-bit value of t-hat set to q: one over the largest allowed.
    std::uint8_t bad[mlkem::kEncapsKeyBytes];
    std::memcpy(bad, ek, sizeof bad);
    bad[1150] = static_cast<std::uint8_t>((bad[1150] & 0x0f) | ((3329 & 0x0f) << 4));
    bad[1151] = static_cast<std::uint8_t>(3329 >> 4);
    EXPECT_FALSE(mlkem::encaps_key_valid(bad, sizeof bad));
    bad[1150] = static_cast<std::uint8_t>((bad[1150] & 0x0f) | ((3328 & 0x0f) << 4));
    bad[1151] = static_cast<std::uint8_t>(3328 >> 4);
    EXPECT_TRUE(mlkem::encaps_key_valid(bad, sizeof bad));

    EXPECT_TRUE(mlkem::decaps_key_valid(dk, sizeof dk));
    EXPECT_FALSE(mlkem::decaps_key_valid(dk, sizeof dk + 1));
    dk[1152 + 5] ^= 1;  // ek no longer matches the stored H(ek)
    EXPECT_FALSE(mlkem::decaps_key_valid(dk, sizeof dk));
}

// A rejected ciphertext gives exactly J(z || c), not some other pseudo-random
// value, and an accepted one gives the encapsulated secret.
TEST(MlKem, RejectionSecretIsJOfZAndCiphertext) {
    const std::uint8_t d[32] = {7}, z[32] = {9, 8, 7}, m[32] = {3};
    const mlkem::DecapsKey key(d, z);
    std::uint8_t ct[mlkem::kCiphertextBytes], ss[32], got[32];
    mlkem::encaps_internal(key.encaps_key().data(), m, ct, ss);
    key.decaps(ct, got);
    EXPECT_EQ(hex(got, 32), hex(ss, 32));

    for (std::size_t pos : {std::size_t{0}, std::size_t{959}, std::size_t{960}, std::size_t{1087}}) {
        std::uint8_t bad[mlkem::kCiphertextBytes];
        std::memcpy(bad, ct, sizeof bad);
        bad[pos] ^= 0x80;
        Shake256 j;
        j.absorb(z, 32);
        j.absorb(bad, sizeof bad);
        std::uint8_t want[32];
        j.squeeze(want, 32);
        key.decaps(bad, got);
        EXPECT_EQ(hex(got, 32), hex(want, 32)) << "flipped byte " << pos;
    }
}

// Fresh random (d, z, m) each run against @noble/post-quantum: ek, dk, ct
// and ss equal, and decapsulation of a corrupted and of a random ciphertext
// equal (implicit rejection).
TEST(MlKemOracle, MatchesNoble) {
    if (std::string(OSTREL_NODE).empty()) GTEST_SKIP() << "node not found";
    constexpr int kRounds = 64;
    std::random_device rd;
    std::mt19937_64 rng((static_cast<std::uint64_t>(rd()) << 32) ^ rd());
    auto rand_bytes = [&](std::size_t n) { return test_util::random_bytes(rng, n); };
    struct Case {
        Bytes d, z, m, rnd_ct;
        std::size_t pos;
        std::uint8_t flip;
    };
    std::vector<Case> cases;
    std::string input;
    for (int i = 0; i < kRounds; ++i) {
        Case c{rand_bytes(32), rand_bytes(32), rand_bytes(32), rand_bytes(mlkem::kCiphertextBytes),
               static_cast<std::size_t>(rng() % mlkem::kCiphertextBytes),
               static_cast<std::uint8_t>(1 + rng() % 255)};
        input += hex(c.d) + " " + hex(c.z) + " " + hex(c.m) + " " + hex(c.rnd_ct) + " " + std::to_string(c.pos) +
                 " " + std::to_string(c.flip) + "\n";
        cases.push_back(std::move(c));
    }
    std::string out;
    ASSERT_NO_FATAL_FAILURE(test_util::run_on_temp_file(test_util::node_script("ml_kem_oracle.mjs") + " < ", input, out));

    each_path([&] {
        std::istringstream lines(out);
        for (const auto& c : cases) {
            SCOPED_TRACE("d " + hex(c.d) + " z " + hex(c.z) + " m " + hex(c.m) + " flip " + std::to_string(c.flip) +
                         " at " + std::to_string(c.pos));
            std::string ek_n, dk_n, ct_n, ss_n, bad_n, rnd_n;
            ASSERT_TRUE(lines >> ek_n >> dk_n >> ct_n >> ss_n >> bad_n >> rnd_n);

            const mlkem::DecapsKey key(c.d.data(), c.z.data());
            std::uint8_t dk[mlkem::kDecapsKeyBytes], ct[mlkem::kCiphertextBytes], ss[32], ss2[32];
            key.encode(dk);
            EXPECT_EQ(hex(key.encaps_key().data(), mlkem::kEncapsKeyBytes), ek_n);
            EXPECT_EQ(hex(dk, sizeof dk), dk_n);
            mlkem::encaps_internal(key.encaps_key().data(), c.m.data(), ct, ss);
            EXPECT_EQ(hex(ct, sizeof ct), ct_n);
            EXPECT_EQ(hex(ss, 32), ss_n);
            key.decaps(ct, ss2);
            EXPECT_EQ(hex(ss2, 32), ss_n);

            ct[c.pos] ^= c.flip;
            key.decaps(ct, ss2);
            EXPECT_EQ(hex(ss2, 32), bad_n);
            mlkem::decaps(dk, c.rnd_ct.data(), ss2);
            EXPECT_EQ(hex(ss2, 32), rnd_n);
        }
    });
}

}  // namespace
