#include "slh_dsa.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "test_util.h"
#include "workers.h"

namespace {

using namespace ostrel::slhdsa;
using test_util::Bytes;
using test_util::hex;
using test_util::load_vectors;
using test_util::unhex;

Bytes random_bytes(std::size_t n) {
    Bytes b(n);
    randombytes_buf(b.data(), n);
    return b;
}

const Bytes kCtx = {'o', 's', 't', 'r', 'e', 'l', '/', 'v', '1'};

struct Key {
    std::array<std::uint8_t, 64> sk;
    std::array<std::uint8_t, 32> pk;
};

Key make_key(const Bytes& seed48, Engine e = Engine::Auto) {
    Key k;
    keygen_internal(seed48.data(), seed48.data() + 16, seed48.data() + 32, k.sk.data(), k.pk.data(), e);
    return k;
}

Bytes sign_digest(const Key& k, const Bytes& msg, const Bytes& ctx) {
    Bytes sig(kSignatureBytes);
    EXPECT_TRUE(sign(k.sk.data(), msg, ctx, k.pk.data(), sig.data()));
    return sig;
}

// A signature made by the npm oracle for a fixed seed, digest and the vault's
// context: a known answer for signing, and the input of the verification checks.
struct Fixture {
    Bytes seed, msg, ctx, sig;
    std::array<std::uint8_t, 32> pk;
};
const Fixture& fixture() {
    static const Fixture f = [] {
        const auto doc = load_vectors("slh_dsa_shake_128s_sign_fixture.json");
        Fixture x;
        x.seed = unhex(doc.at("seed").get<std::string>());
        x.msg = unhex(doc.at("msg").get<std::string>());
        x.ctx = unhex(doc.at("ctx").get<std::string>());
        x.sig = unhex(doc.at("sig").get<std::string>());
        const Bytes pk = unhex(doc.at("pk").get<std::string>());
        std::copy(pk.begin(), pk.end(), x.pk.begin());
        return x;
    }();
    return f;
}

TEST(SlhDsa, FixtureKeyFromSeeds) {
    const Fixture& f = fixture();
    ASSERT_EQ(f.ctx, kCtx);
    ASSERT_EQ(f.sig.size(), kSignatureBytes);
    const Key k = make_key(f.seed);
    EXPECT_EQ(hex(k.pk.data(), 32), hex(f.pk.data(), 32));
    // The public key is PK.seed (seed bytes 32..47) followed by PK.root.
    EXPECT_EQ(hex(k.pk.data(), 16), hex(f.seed.data() + 32, 16));
}

TEST(SlhDsa, VerifyAcceptsOnlyTheSignedMessageContextAndKey) {
    const Fixture& f = fixture();
    EXPECT_TRUE(verify(f.pk.data(), f.msg, kCtx, f.sig));
    EXPECT_FALSE(verify(f.pk.data(), f.msg, {}, f.sig));
    Bytes other_ctx = kCtx;
    other_ctx.back() ^= 1;
    EXPECT_FALSE(verify(f.pk.data(), f.msg, other_ctx, f.sig));
    Bytes other_msg = f.msg;
    other_msg[31] ^= 0x80;
    EXPECT_FALSE(verify(f.pk.data(), other_msg, kCtx, f.sig));
    for (int byte : {0, 16}) {  // PK.seed and PK.root
        auto pk = f.pk;
        pk[byte] ^= 1;
        EXPECT_FALSE(verify(pk.data(), f.msg, kCtx, f.sig)) << "pk byte " << byte;
    }
    // verify_internal over the M′ that the pure interface forms.
    Bytes mp = {0x00, static_cast<std::uint8_t>(kCtx.size())};
    mp.insert(mp.end(), kCtx.begin(), kCtx.end());
    mp.insert(mp.end(), f.msg.begin(), f.msg.end());
    EXPECT_TRUE(verify_internal(f.pk.data(), mp, f.sig));
    mp[0] = 0x01;  // the pre-hash domain must not verify
    EXPECT_FALSE(verify_internal(f.pk.data(), mp, f.sig));
}

TEST(SlhDsa, VerifyRejectsAnyDamagedSignaturePart) {
    const Fixture& f = fixture();
    // R, a FORS secret, a FORS auth node, the last FORS node, then in each of
    // the seven XMSS layers a WOTS+ value and an auth node, and the last byte.
    std::vector<std::size_t> offsets = {0, 15, 16, 16 + 16, 16 + 2912 - 1};
    for (std::size_t layer = 0; layer < 7; ++layer) {
        const std::size_t base = 16 + 2912 + layer * 704;
        offsets.push_back(base + 3);
        offsets.push_back(base + 35 * 16 + 5);
    }
    offsets.push_back(kSignatureBytes - 1);
    for (std::size_t off : offsets) {
        Bytes bad = f.sig;
        bad[off] ^= 0x01;
        EXPECT_FALSE(verify(f.pk.data(), f.msg, kCtx, bad)) << "offset " << off;
    }
    // Both engines, over the M' the pure interface forms: the four-way one
    // walks the chains and FORS paths in another order and must reach the
    // same verdicts.
    Bytes mp = {0x00, static_cast<std::uint8_t>(kCtx.size())};
    mp.insert(mp.end(), kCtx.begin(), kCtx.end());
    mp.insert(mp.end(), f.msg.begin(), f.msg.end());
    for (Engine e : {Engine::Scalar, Engine::FourWay}) {
        SCOPED_TRACE(e == Engine::Scalar ? "scalar" : "four-way");
        EXPECT_TRUE(verify_internal(f.pk.data(), mp, f.sig, e));
        for (std::size_t off : offsets) {
            Bytes bad = f.sig;
            bad[off] ^= 0x01;
            EXPECT_FALSE(verify_internal(f.pk.data(), mp, bad, e)) << "offset " << off;
        }
    }
    Bytes longer = f.sig;
    longer.push_back(0);
    EXPECT_FALSE(verify(f.pk.data(), f.msg, kCtx, longer));
    EXPECT_FALSE(verify(f.pk.data(), f.msg, kCtx, std::span(f.sig).first(kSignatureBytes - 1)));
    EXPECT_FALSE(verify(f.pk.data(), f.msg, kCtx, {}));
}

TEST(SlhDsa, ContextOver255BytesRefused) {
    const Fixture& f = fixture();
    Bytes sk = f.seed;  // SK.seed ‖ SK.prf ‖ PK.seed ‖ PK.root
    sk.insert(sk.end(), f.pk.begin() + 16, f.pk.end());
    const Bytes ctx256(256, 0x41);
    Bytes sig(kSignatureBytes, 0xAA);
    EXPECT_FALSE(sign(sk.data(), f.msg, ctx256, f.pk.data(), sig.data()));
    EXPECT_EQ(sig, Bytes(kSignatureBytes, 0xAA)) << "signature buffer written on refusal";
    EXPECT_FALSE(verify(f.pk.data(), f.msg, ctx256, f.sig));
}

TEST(SlhDsaSigning, AcvpKeygenVectorsBothEngines) {
    const auto doc = load_vectors("acvp_slh_dsa_shake_128s_keygen.json");
    ASSERT_EQ(doc.at("parameterSet"), "SLH-DSA-SHAKE-128s");
    int seen = 0;
    for (const auto& t : doc.at("tests")) {
        Bytes seed = unhex(t.at("skSeed").get<std::string>());
        const Bytes prf = unhex(t.at("skPrf").get<std::string>());
        const Bytes pks = unhex(t.at("pkSeed").get<std::string>());
        seed.insert(seed.end(), prf.begin(), prf.end());
        seed.insert(seed.end(), pks.begin(), pks.end());
        const Bytes want = unhex(t.at("pk").get<std::string>());
        for (Engine e : {Engine::Scalar, Engine::FourWay}) {
            const Key k = make_key(seed, e);
            SCOPED_TRACE("tcId " + std::to_string(t.at("tcId").get<int>()) +
                         (e == Engine::Scalar ? " scalar" : " four-way"));
            EXPECT_EQ(hex(k.pk.data(), 32), hex(want));
            // sk = SK.seed ‖ SK.prf ‖ PK.seed ‖ PK.root
            EXPECT_EQ(hex(k.sk.data(), 48), hex(seed));
            EXPECT_EQ(hex(k.sk.data() + 32, 32), hex(want));
        }
        ++seen;
    }
    EXPECT_EQ(seen, 10);
}

// The four-way engine shares no tree code with the scalar one, which follows
// the standard's recursive algorithms; they must agree byte for byte, on one
// thread and with the trees spread over several (three leaves the parts
// unevenly shared).
TEST(SlhDsaSigning, FourWayOnAnyNumberOfThreadsEqualsScalar) {
    const Bytes seed = random_bytes(48);
    const Key k = make_key(seed, Engine::Scalar);
    const Bytes m = random_bytes(41);
    const Bytes addrnd = random_bytes(16);
    Bytes want(kSignatureBytes);
    sign_internal(k.sk.data(), m, addrnd.data(), want.data(), Engine::Scalar);
    EXPECT_TRUE(verify_internal(k.pk.data(), m, want, Engine::Scalar));
    EXPECT_TRUE(verify_internal(k.pk.data(), m, want, Engine::FourWay));
    for (unsigned threads : {1u, 3u, 8u}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        ostrel::workers::set_limit(threads);
        const Key k4 = make_key(seed, Engine::FourWay);
        EXPECT_EQ(hex(k4.sk.data(), 64), hex(k.sk.data(), 64));
        Bytes got(kSignatureBytes);
        sign_internal(k.sk.data(), m, addrnd.data(), got.data(), Engine::FourWay);
        EXPECT_EQ(hex(got), hex(want));
    }
    ostrel::workers::set_limit(0);
}

TEST(SlhDsaSigning, PureSignMatchesStoredSignatureEveryTime) {
    const Fixture& f = fixture();
    const Key k = make_key(f.seed);
    const Bytes first = sign_digest(k, f.msg, kCtx);
    EXPECT_EQ(hex(first), hex(f.sig));
    EXPECT_EQ(hex(sign_digest(k, f.msg, kCtx)), hex(first));
}

TEST(SlhDsaSigning, LongestContextSignsAndVerifies) {
    const Fixture& f = fixture();
    const Key k = make_key(f.seed);
    const Bytes ctx255(255, 0x41);
    const Bytes s = sign_digest(k, f.msg, ctx255);
    EXPECT_TRUE(verify(k.pk.data(), f.msg, ctx255, s));
    // Its length byte is 0xff.
    Bytes mp = {0x00, 0xff};
    mp.insert(mp.end(), ctx255.begin(), ctx255.end());
    mp.insert(mp.end(), f.msg.begin(), f.msg.end());
    EXPECT_TRUE(verify_internal(k.pk.data(), mp, s));
}

// Public keys and signatures equal those of the npm oracle for fresh seeds.
TEST(SlhDsaOracle, MatchesNoble) {
    constexpr int kKeysOnly = 5, kSigned = 3;
    nlohmann::json cases = nlohmann::json::array();
    std::vector<Bytes> seeds, msgs;
    for (int i = 0; i < kKeysOnly + kSigned; ++i) {
        seeds.push_back(random_bytes(48));
        nlohmann::json c = {{"seed", hex(seeds.back())}};
        if (i >= kKeysOnly) {
            msgs.push_back(random_bytes(32));
            c["msg"] = hex(msgs.back());
            c["ctx"] = hex(kCtx);
        }
        cases.push_back(c);
    }
    std::string out;
    ASSERT_NO_FATAL_FAILURE(test_util::run_on_temp_file(test_util::node_script("slh_dsa_oracle.mjs") + " ", cases.dump(), out));
    const auto got = nlohmann::json::parse(out);
    ASSERT_EQ(got.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE("seed " + hex(seeds[i]));
        const Key k = make_key(seeds[i]);
        EXPECT_EQ(hex(k.pk.data(), 32), got[i].at("pk").get<std::string>());
        if (i < kKeysOnly) continue;
        const Bytes& m = msgs[i - kKeysOnly];
        const Bytes sig = sign_digest(k, m, kCtx);
        const Bytes theirs = unhex(got[i].at("sig").get<std::string>());
        EXPECT_EQ(hex(sig), hex(theirs));
        EXPECT_TRUE(verify(k.pk.data(), m, kCtx, theirs));
        Bytes bad = theirs;
        bad[i * 977 % kSignatureBytes] ^= 0x04;
        EXPECT_FALSE(verify(k.pk.data(), m, kCtx, bad));
    }
}

}  // namespace
