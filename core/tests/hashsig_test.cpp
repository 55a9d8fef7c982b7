/*
 * Checks Keccak-256 hash chains, WOTS one-time signatures and Merkle trees by recomputing the
 * expected values from plain byte strings. The reference chain function feeds the reference leaf,
 * and these are compared with generated keys, with each signature value and with the leaf
 * recovered from a signature. The Merkle tests fold a tree by hand and then follow each leaf's
 * path back to the same root. The tests share only stateless helpers, so they can run in any
 * order.
 */
#include "hashsig.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "test_util.h"

namespace ostrel {
namespace {

// Straight from the definitions, byte strings and the one-shot hash, so the
// lane-built fast paths are checked against something written differently.
using test_util::Bytes;
using test_util::hex;

Hash32 K(const Bytes& b) { return keccak256(b); }
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
Bytes bytes(const Hash32& h) { return Bytes(h.begin(), h.end()); }
Bytes text(const char* s) { return Bytes(s, s + std::strlen(s)); }
// Shifts fix the byte order whatever the host is: 0x01020304 becomes 01 02 03 04.
Bytes be32(std::uint32_t v) {
    return {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)};
}

// Position 0 is the chain's secret and position 15 its public end. Step k hashes in its own
// number, so going from position 2 to 4 uses k = 2 and then 3; a walk resumed midway must keep
// counting from its position, not from 0.
Hash32 ref_chain_value(const Hash32& seed, std::uint32_t leaf, std::uint8_t j, unsigned pos) {
    Hash32 x = K(cat({text("ostrel/wots"), bytes(seed), be32(leaf), {j}}));
    for (std::uint8_t k = 0; k < pos; ++k) x = K(cat({bytes(x), be32(leaf), {j}, {k}}));
    return x;
}

// The leaf is one hash over all 67 chain ends in ascending j, 67 * 32 = 2144 bytes.
Hash32 ref_leaf(const Hash32& seed, std::uint32_t leaf) {
    Bytes ends;
    for (std::uint8_t j = 0; j < 67; ++j) {
        auto e = ref_chain_value(seed, leaf, j, 15);
        ends.insert(ends.end(), e.begin(), e.end());
    }
    EXPECT_EQ(ends.size(), 2144u);
    return K(ends);
}

// Byte 0 equals fill, so different fills give different seeds. Later bytes wrap modulo 256.
Hash32 seed_of(std::uint8_t fill) {
    Hash32 s;
    for (int i = 0; i < 32; ++i) s[i] = static_cast<std::uint8_t>(fill + 7 * i);
    return s;
}

HashChain make_chain(const Hash32& seed, std::uint32_t len) {
    HashChain c;
    c.seed.bytes = seed;
    c.len = len;
    return c;
}

// 0 and 0xffffffff read the same in either byte order; 1 and 0x01020304 are the values that pin
// big-endian.
TEST(HashsigSeeds, EpochSeedIsKeccakOfMasterAndBigEndianEpoch) {
    const Hash32 master = seed_of(3);
    for (std::uint32_t epoch : {0u, 1u, 0x01020304u, 0xffffffffu})
        EXPECT_EQ(epoch_seed(master, epoch).bytes, K(cat({bytes(master), be32(epoch)}))) << epoch;
    EXPECT_NE(epoch_seed(master, 0).bytes, epoch_seed(master, 1).bytes);
}

TEST(HashsigChain, EndsAndLinks) {
    const Hash32 seed = seed_of(1);
    const Hash32 x0 = K(cat({text("ostrel/chain"), bytes(seed)}));
    struct Case {
        std::uint32_t len, i;
        unsigned hashes_after_x0;
    };
    // The expected hash count is len - i: index len is x0 itself and index 0 is the far end. For
    // {5, 3, 2}, x0 is hashed twice.
    const Case cases[] = {{0, 0, 0}, {1, 1, 0}, {1, 0, 1}, {5, 5, 0}, {5, 0, 5}, {5, 3, 2}, {2048, 2047, 1}};
    for (const auto& c : cases) {
        Hash32 want = x0;
        for (unsigned n = 0; n < c.hashes_after_x0; ++n) want = K(bytes(want));
        EXPECT_EQ(chain_element(make_chain(seed, c.len), c.i), want) << c.len << " " << c.i;
    }
    // Every revealed element proves itself against the one before it.
    const HashChain chain = make_chain(seed, 64);
    // Starts at 1 because element i - 1 is read, and includes len, which is a valid index.
    for (std::uint32_t i = 1; i <= chain.len; ++i)
        EXPECT_EQ(K(bytes(chain_element(chain, i))), chain_element(chain, i - 1)) << i;
    EXPECT_NE(chain_element(make_chain(seed_of(2), 64), 0), chain_element(chain, 0));
}

// Index 3 is still valid on a chain of length 3, so 4 is the first one that must abort.
TEST(HashsigChainDeathTest, IndexPastTheEndStops) {
    EXPECT_DEATH((void)chain_element(make_chain(seed_of(1), 3), 4), "assertion failed");
}

// Digits 0 to 63 are the digest's nibbles, high nibble first. The last three hold the sum of 15 -
// digit, most significant first; its maximum, 64 * 15 = 960, fits in three hex digits.
TEST(HashsigWots, Digits) {
    Hash32 zero{}, ones, mixed{};
    ones.fill(0xff);
    mixed[0] = 0xa7;
    auto dz = wots_digits(zero);
    auto df = wots_digits(ones);
    auto dm = wots_digits(mixed);
    for (int i = 0; i < 64; ++i) {
        EXPECT_EQ(dz[i], 0);
        EXPECT_EQ(df[i], 15);
    }
    // 960 = 0x3c0, and 0 for all-0xFF.
    EXPECT_EQ(dz[64], 3);
    EXPECT_EQ(dz[65], 12);
    EXPECT_EQ(dz[66], 0);
    EXPECT_EQ(df[64], 0);
    EXPECT_EQ(df[65], 0);
    EXPECT_EQ(df[66], 0);
    // 0xA7 gives 10 then 7; checksum 960 - 17 = 943 = 0x3af.
    EXPECT_EQ(dm[0], 10);
    EXPECT_EQ(dm[1], 7);
    EXPECT_EQ(dm[64], 3);
    EXPECT_EQ(dm[65], 10);
    EXPECT_EQ(dm[66], 15);
}

TEST(HashsigWots, LeavesMatchTheDefinition) {
    // Height 3 gives two groups of four ways; height 0 and 1 leave spare ways.
    const Hash32 seed = seed_of(9);
    for (std::uint8_t h : {0, 1, 3}) {
        const WotsKeys keys = wots_keys(seed, h);
        ASSERT_EQ(keys.leaves.size(), std::size_t{1} << h);
        EXPECT_EQ(keys.height, h);
        EXPECT_EQ(keys.seed.bytes, seed);
        for (std::uint32_t l = 0; l < keys.leaves.size(); ++l)
            EXPECT_EQ(keys.leaves[l], ref_leaf(seed, l)) << int(h) << " leaf " << l;
    }
    // Pinned answers computed once with an independent Keccak-256 (node's
    // @noble/hashes), so that the reference above cannot drift alongside.
    const WotsKeys k2 = wots_keys(seed, 2);
    EXPECT_EQ(hex(k2.leaves[0]), "55973753add01830c508944c91fa01488f9abb6d4c571d838f215a57c7fd85f7");
    EXPECT_EQ(hex(merkle_root(k2.leaves)), "2e2cc8cb707b8b37957816c566d8b34893e7bcf11e4e58e30a1d5581bba51aa2");
}

TEST(HashsigWots, LeafIndexEntersEveryHashAsBigEndian) {
    const Hash32 seed = seed_of(4);
    // Leaf 1 vs leaf 0 differ in the secrets and in each step.
    for (std::uint8_t j : {0, 66}) {
        EXPECT_NE(ref_chain_value(seed, 0, j, 0), ref_chain_value(seed, 1, j, 0));
    }
    const WotsKeys keys = wots_keys(seed, 2);
    Hash32 zero{};
    const auto s0 = wots_sign(keys, 0, zero);
    const auto s1 = wots_sign(keys, 1, zero);
    // With a zero digest the first 64 values are bare secrets, while the checksum chains stand at
    // 3, 12 and 0, so values after hashing steps are compared too.
    for (int j = 0; j < 67; ++j) EXPECT_NE(s0[j], s1[j]);
    // A large leaf index: all four bytes matter and in big-endian order.
    const Hash32 a = ref_chain_value(seed, 0x01000000, 5, 2);
    // Only the seed is filled in, since reaching this index with real leaves would take 2^24 + 1
    // of them. The test relies on wots_sign working from the seed and the index alone.
    WotsKeys big;
    big.seed.bytes = seed;
    Hash32 d{};
    d[2] = 0x02;  // digit 5 (low nibble of byte 2) is 2
    EXPECT_EQ(wots_sign(big, 0x01000000, d)[5], a);
    // Index 1 is 0x01000000 with its bytes reversed, so a little-endian encoding would produce
    // exactly a here.
    EXPECT_NE(wots_sign(big, 0x00000001, d)[5], a);
}

TEST(HashsigWots, SignaturesVerifyAndSitAtTheirDigits) {
    const Hash32 seed = seed_of(5);
    const WotsKeys keys = wots_keys(seed, 3);
    Hash32 zero{}, ones, some;
    ones.fill(0xff);
    for (int i = 0; i < 32; ++i) some[i] = static_cast<std::uint8_t>(i * 37 + 11);
    for (const Hash32& digest : {zero, ones, some}) {
        const auto digits = wots_digits(digest);
        for (std::uint32_t leaf : {0u, 5u, 7u}) {
            const auto sig = wots_sign(keys, leaf, digest);
            for (std::uint8_t j = 0; j < 67; ++j)
                ASSERT_EQ(sig[j], ref_chain_value(seed, leaf, j, digits[j])) << leaf << " " << int(j);
            EXPECT_EQ(wots_leaf_from_signature(leaf, digest, sig), keys.leaves[leaf]);
            // The leaf index enters through the steps the verifier still has to hash. For the
            // all-0xFF digest the message chains are already at their ends, so only the three
            // checksum chains, at digit 0, make the wrong index fail.
            EXPECT_NE(wots_leaf_from_signature(leaf ^ 1, digest, sig), keys.leaves[leaf]);
        }
    }
    // All-zero digest: the message values are the chain secrets; all-0xFF:
    // they are the public ends.
    const auto sz = wots_sign(keys, 2, zero);
    const auto sf = wots_sign(keys, 2, ones);
    for (std::uint8_t j = 0; j < 64; ++j) {
        EXPECT_EQ(sz[j], ref_chain_value(seed, 2, j, 0));
        EXPECT_EQ(sf[j], ref_chain_value(seed, 2, j, 15));
    }
    // A changed digest does not verify under the old signature.
    Hash32 other = some;
    // Byte 31 goes from 0x86 to 0x87, so digit 63 rises from 6 to 7. The verifier then hashes 8
    // more steps from a value that needs 9, and the checksum digits shift as well.
    other[31] ^= 1;
    EXPECT_NE(wots_leaf_from_signature(0, other, wots_sign(keys, 0, some)), keys.leaves[0]);
}

TEST(HashsigMerkle, OrderRootAndPaths) {
    Hash32 a = seed_of(1), b = seed_of(2);
    const Hash32 pair[] = {a, b};
    EXPECT_EQ(merkle_root(pair), K(cat({bytes(a), bytes(b)})));
    EXPECT_NE(merkle_root(pair), K(cat({bytes(b), bytes(a)})));
    const Hash32 one[] = {a};
    EXPECT_EQ(merkle_root(one), a);
    EXPECT_TRUE(merkle_path(one, 0).empty());

    // 16 leaves: the fast levels (four pairs at a time) against a plain fold.
    std::vector<Hash32> leaves;
    for (int i = 0; i < 16; ++i) leaves.push_back(seed_of(static_cast<std::uint8_t>(i * 3)));
    std::vector<Hash32> level = leaves;
    while (level.size() > 1) {
        std::vector<Hash32> up;
        // Level sizes run 16, 8, 4, 2, so i + 1 always exists; a leaf count that is not a power of
        // two would read past the end.
        for (std::size_t i = 0; i < level.size(); i += 2) up.push_back(K(cat({bytes(level[i]), bytes(level[i + 1])})));
        level = up;
    }
    const Hash32 root = merkle_root(leaves);
    EXPECT_EQ(root, level[0]);
    for (std::uint32_t l = 0; l < 16; ++l) {
        const auto path = merkle_path(leaves, l);
        ASSERT_EQ(path.size(), 4u);
        // Paths run from the bottom up, starting with the leaf's sibling.
        EXPECT_EQ(path[0], leaves[l ^ 1]);
        EXPECT_EQ(merkle_root_from_path(leaves[l], l, path), root) << l;
        // Flipping bit 1 swaps left and right at the second level only: leaf 5 taken as 7 hashes
        // the same two nodes there in the opposite order.
        EXPECT_NE(merkle_root_from_path(leaves[l], l ^ 2, path), root) << l;
    }
}

TEST(HashsigWots, DeterministicAndEpochBound) {
    const Hash32 master = seed_of(8);
    const auto e0 = epoch_seed(master, 0);
    const auto e1 = epoch_seed(master, 1);
    const WotsKeys k0 = wots_keys(e0.bytes, 2);
    // Rebuilding from the same seed must give identical leaves, so keys can be derived again
    // instead of stored.
    EXPECT_EQ(k0.leaves, wots_keys(e0.bytes, 2).leaves);
    const WotsKeys k1 = wots_keys(e1.bytes, 2);
    for (int l = 0; l < 4; ++l) EXPECT_NE(k0.leaves[l], k1.leaves[l]);
    EXPECT_NE(merkle_root(k0.leaves), merkle_root(k1.leaves));
}

}  // namespace
}  // namespace ostrel
