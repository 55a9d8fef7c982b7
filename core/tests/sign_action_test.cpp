// Signing an action in the three modes, through the key set of a fixed seed.
#include <gtest/gtest.h>

#include <cstring>

#include "abi.h"
#include "hashsig.h"
#include "keys.h"
#include "river_state.h"
#include "workers.h"

namespace ostrel {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The mixed case matters: the signed action is expected to hand this text back letter for letter,
// while the digest is built from the 20 parsed bytes.
const std::string kRiver = "0x00000000000000000000000000000000C0FFEE01";
const std::string kTo = "0x2222222222222222222222222222222222222222";
// The length 9 counts the characters of the literal without its terminating zero, so the context
// is exactly those nine bytes. A different length would make every identity signature check in
// this file that uses it fail.
const std::span<const std::uint8_t> kCtx(reinterpret_cast<const std::uint8_t*>("ostrel/v1"), 9);

// Signing uses the ML-DSA key and the two master seeds only; building just
// those keeps these tests quick in the sanitizer build, where the SLH-DSA key
// generation of a full derivation takes many seconds.
KeySet make_signing_keys(std::uint8_t salt) {
    // Only the fields set below get values here; the rest of the key set stays as its default
    // construction leaves it, so a test that needs another key must build that itself.
    KeySet k;
    for (int i = 0; i < 32; ++i) {
        // Distinct formulas keep the three seeds apart, so using the wrong seed shows up as a
        // mismatch. The cast keeps the low eight bits: with salt 0 and i = 31 the bytes are 200 -
        // 93 = 107, 528 mod 256 = 16 and 963 mod 256 = 195.
        k.ml_dsa_seed[i] = static_cast<std::uint8_t>(200 - 3 * i + salt);
        k.chain_seed[i] = static_cast<std::uint8_t>(17 * i + 1 + salt);
        k.wots_seed[i] = static_cast<std::uint8_t>(31 * i + 2 + salt);
    }
    // Must follow the loop, because the public key and the expanded signing key are both computed
    // from the finished seed.
    mldsa::keygen_internal(k.ml_dsa_seed.data(), k.ml_dsa_public.data(), k.ml_dsa);
    return k;
}

const KeySet& keys() {
    // Built on the first call and then shared by the tests that call this. It is const and the
    // counters live outside it, so one test's signatures cannot shift the results of another.
    static const KeySet k = make_signing_keys(0);
    return k;
}

// 1000 units of the native token are 1000 / 10^18 = 10^-15, which is the "0.000000000000001 ETH"
// expected in the description further down.
Action transfer() { return Transfer{std::string(kNativeToken), kTo, 1000}; }
Action rotate() {
    // Both hash texts are "0x" plus 64 digits, so they parse as 32 bytes. The tests use this
    // action wherever the last link or last one-time key is at stake, since it is the one allowed
    // to take it.
    return Rotate{"0x" + std::string(64, 'a'), 2048, "0x" + std::string(64, 'b')};
}

// Mode 0 signs with the hash chain, 1 with a one-time key and 2 with the identity key alone.
// Height 2 gives a tree of 2^2 = 4 one-time keys, which keeps the strict tests small; tests that
// need other limits overwrite the fields.
SignCounters counters(std::uint8_t mode) {
    SignCounters c;
    c.nonce = 41;
    c.mode = mode;
    c.epoch = 3;
    c.chain_len = 2048;
    c.chain_used = 0;
    c.wots_height = 2;
    c.next_leaf = 0;
    return c;
}

bool same(const SignCounters& a, const SignCounters& b) {
    // Compares just the three counters that signing advances. Mode, epoch and the two sizes are
    // left out, so equality here means that nothing was spent, not that the structs are identical.
    return a.nonce == b.nonce && a.chain_used == b.chain_used && a.next_leaf == b.next_leaf;
}

Hash32 parse32(const std::string& hex) {
    auto r = parse_bytes32(hex);
    // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
    // value. A bad text marks the test failed and yields a zero hash, so the caller can go on.
    EXPECT_TRUE(r.ok()) << hex;
    return r.ok() ? *r : Hash32{};
}

Hash32 K(const Bytes& b) { return keccak256(b); }

// The digest written out word by word.
Hash32 ref_digest(std::uint64_t chain, const std::string& river, std::uint64_t nonce, const Action& a,
                  int kind = -1) {
    // Collects six 32-byte words in this order: hashed tag, chain, contract address, nonce, kind,
    // hash of the encoded arguments. It is assembled by hand so that it does not lean on
    // action_digest, the function it checks.
    Bytes in;
    auto tag = K(Bytes{'O', 's', 't', 'r', 'e', 'l', 'A', 'c', 't', 'i', 'o', 'n', '(', 'v', '1', ')'});
    in.insert(in.end(), tag.begin(), tag.end());
    // Appends a 64-bit number as a big-endian 32-byte word: 24 zero bytes, then the eight value
    // bytes from the highest down. For 8453 = 0x2105 the word ends in 21 05.
    auto word = [&](std::uint64_t v) {
        for (int i = 0; i < 24; ++i) in.push_back(0);
        for (int i = 7; i >= 0; --i) in.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    word(chain);
    auto addr = parse_address(river);
    // An address has 20 bytes, so 12 leading zeros fill its word.
    for (int i = 0; i < 12; ++i) in.push_back(0);
    in.insert(in.end(), addr->begin(), addr->end());
    word(nonce);
    // A negative `kind` means the action's own number. Passing one explicitly lets a test pin the
    // expected number, or show that a wrong one changes the digest.
    word(kind < 0 ? action_kind(a) : static_cast<std::uint64_t>(kind));
    // The encoded arguments are hashed first, so the action takes one word whatever its length.
    auto args = K(*action_abi_words(a));
    in.insert(in.end(), args.begin(), args.end());
    // 6 words of 32 bytes make 192; any other size means a field was padded wrongly.
    EXPECT_EQ(in.size(), 192u);
    return K(in);
}

TEST(SignAction, DigestIsKeccakOfTheSixWords) {
    const Action actions[] = {transfer(), SetAllowance{kTo, kTo, 1, 2, 3, kTo}, rotate(), SetMode{1}};
    for (const Action& a : actions) {
        auto d = action_digest(8453, kRiver, 7, a);
        ASSERT_TRUE(d.ok());
        // The first comparison fixes the layout. The next two change one input each, the nonce and
        // then the chain, and must give another digest, so a signature cannot stand for another
        // nonce or chain.
        EXPECT_EQ(*d, ref_digest(8453, kRiver, 7, a));
        EXPECT_NE(*d, ref_digest(8453, kRiver, 8, a));
        EXPECT_NE(*d, ref_digest(1, kRiver, 7, a));
    }
    // The fifth word ends in the kind number.
    EXPECT_EQ(*action_digest(1, kRiver, 0, actions[1]), ref_digest(1, kRiver, 0, actions[1], 2));
    EXPECT_EQ(*action_digest(1, kRiver, 0, actions[2]), ref_digest(1, kRiver, 0, actions[2], 7));
    // Same action and arguments, with only the kind word changed from 7 to 6: the digest must
    // differ, which shows that the kind is hashed in its own right.
    EXPECT_NE(*action_digest(1, kRiver, 0, actions[2]), ref_digest(1, kRiver, 0, actions[2], 6));
}

TEST(SignAction, NistSignsWithTheIdentityKeyAndMovesOnlyTheNonce) {
    SignCounters c = counters(2);
    const SignCounters before = c;
    auto r = sign_action(keys(), kRiver, c, 1, transfer());
    ASSERT_TRUE(r.ok()) << r.error().text;
    const SignedAction& s = *r;
    EXPECT_EQ(s.v, 1);
    EXPECT_EQ(s.chain, 1u);
    EXPECT_EQ(s.river, kRiver);  // as stored, case kept
    // The action carries the nonce as it stood before signing, 41, and the counter then moves to
    // 42.
    EXPECT_EQ(s.nonce, 41u);
    EXPECT_EQ(s.kind, 1);
    EXPECT_EQ(s.action, transfer());
    EXPECT_EQ(s.mode, "nist");
    EXPECT_FALSE(s.fast.has_value());
    EXPECT_FALSE(s.strict.has_value());
    EXPECT_FALSE(s.slh_sig.has_value());
    EXPECT_EQ(s.data, hex_0x(*action_abi_words(transfer())));
    EXPECT_EQ(s.description, "Send 0.000000000000001 ETH to " + kTo + " on Ethereum");
    const Hash32 digest = parse32(s.action_hash);
    EXPECT_EQ(s.action_hash.size(), 66u);
    // The text hash is parsed back and compared with the hand-built digest, so the signature
    // checks below rest on an independently computed value.
    EXPECT_EQ(digest, ref_digest(1, kRiver, 41, transfer()));

    auto sig = parse_hex(s.identity_sig);
    ASSERT_TRUE(sig.ok());
    EXPECT_EQ(sig->size(), 3309u);
    EXPECT_TRUE(mldsa::verify(keys().ml_dsa_public, digest, kCtx, *sig));
    // The same signature must fail under an empty context, which shows that the context is bound
    // into what was signed.
    EXPECT_FALSE(mldsa::verify(keys().ml_dsa_public, digest, {}, *sig));

    EXPECT_EQ(c.nonce, 42u);
    EXPECT_EQ(c.chain_used, before.chain_used);
    EXPECT_EQ(c.next_leaf, before.next_leaf);
    // The next signature carries the next nonce.
    auto r2 = sign_action(keys(), kRiver, c, 1, transfer());
    ASSERT_TRUE(r2.ok());
    EXPECT_EQ(r2->nonce, 42u);
    // The transfer and the chain are the same both times, so the nonce alone makes the two hashes
    // differ.
    EXPECT_NE(r2->action_hash, s.action_hash);
}

TEST(SignAction, FastRevealsTheNextLinkBelowThePublishedHead) {
    SignCounters c = counters(0);
    auto r = sign_action(keys(), kRiver, c, 4663, transfer());
    ASSERT_TRUE(r.ok()) << r.error().text;
    ASSERT_TRUE(r->fast.has_value());
    EXPECT_FALSE(r->strict.has_value());
    EXPECT_EQ(r->mode, "fast");
    // Index 0 is the published head, so the first signature reveals index 1. The reported index
    // therefore equals chain_used after signing.
    EXPECT_EQ(r->fast->index, 1u);
    EXPECT_EQ(c.chain_used, 1u);
    EXPECT_EQ(c.nonce, 42u);

    HashChain chain;
    // Epoch 3 and length 2048 must match counters(); with another epoch or length the rebuilt head
    // would not fit the revealed link.
    chain.seed = chain_epoch_seed(keys(), 3);
    chain.len = 2048;
    const Hash32 head = chain_element(chain, 0);
    const Hash32 preimage = parse32(r->fast->preimage);
    EXPECT_EQ(K(Bytes(preimage.begin(), preimage.end())), head);

    // The commitment hashes the digest first.
    const Hash32 digest = parse32(r->action_hash);
    // `dp` is digest then preimage, `pd` the reverse. Checking that one matches and the other does
    // not pins the order of the two halves.
    Bytes dp(digest.begin(), digest.end()), pd(preimage.begin(), preimage.end());
    dp.insert(dp.end(), preimage.begin(), preimage.end());
    pd.insert(pd.end(), digest.begin(), digest.end());
    EXPECT_EQ(parse32(r->fast->commitment), K(dp));
    EXPECT_NE(parse32(r->fast->commitment), K(pd));

    // The second signature proves itself against the first.
    auto r2 = sign_action(keys(), kRiver, c, 4663, transfer());
    ASSERT_TRUE(r2.ok());
    EXPECT_EQ(r2->fast->index, 2u);
    const Hash32 p2 = parse32(r2->fast->preimage);
    EXPECT_EQ(K(Bytes(p2.begin(), p2.end())), preimage);
}

TEST(SignAction, FastKeepsTheLastLinkForTheRotation) {
    struct Case {
        std::uint32_t len, used;
        bool rotation;
        bool ok;
    };
    // With links counted from 1, a transfer needs used + 1 < len and a rotation needs used < len.
    // For len 2048, used 2046 lets a transfer take link 2047, while used 2047 leaves link 2048 to
    // the rotation alone. A chain of one link serves only a rotation, an empty one nothing. The
    // row with used 4000 covers a count past the end, where an unsigned len - used would wrap to a
    // huge number.
    const Case cases[] = {
        {2048, 2046, false, true},  {2048, 2047, false, false}, {2048, 2047, true, true},
        {2048, 2048, true, false},  {2048, 2048, false, false}, {2048, 4000, true, false},
        {1, 0, false, false},       {1, 0, true, true},         {0, 0, true, false},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(testing::Message() << t.len << "/" << t.used << (t.rotation ? " rotate" : " transfer"));
        SignCounters c = counters(0);
        c.chain_len = t.len;
        c.chain_used = t.used;
        const SignCounters before = c;
        auto r = sign_action(keys(), kRiver, c, 1, t.rotation ? rotate() : transfer());
        if (!t.ok) {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error(), CoreError::keys_used_up("the hash chain has " + std::to_string(t.len) +
                                                         " links; rotate the vault keys"));
            // A refusal must cost nothing: neither the link count nor the nonce may have moved.
            EXPECT_TRUE(same(c, before));
            continue;
        }
        ASSERT_TRUE(r.ok()) << r.error().text;
        EXPECT_EQ(r->fast->index, t.used + 1);
        EXPECT_EQ(c.chain_used, t.used + 1);
        EXPECT_EQ(c.nonce, before.nonce + 1);
        // Reached by the two accepted rotations, 2047 of 2048 and 0 of 1. The link at index len
        // has nothing behind it: it is the hash of the label "ostrel/chain" followed by the epoch
        // seed, and hashing it len times leads to the head.
        if (t.used + 1 == t.len) {
            // The far end of the chain is x0 itself.
            HashChain chain;
            chain.seed = chain_epoch_seed(keys(), 3);
            chain.len = t.len;
            Bytes x0in{'o', 's', 't', 'r', 'e', 'l', '/', 'c', 'h', 'a', 'i', 'n'};
            x0in.insert(x0in.end(), chain.seed.bytes.begin(), chain.seed.bytes.end());
            EXPECT_EQ(parse32(r->fast->preimage), K(x0in));
        }
    }
}

// Checks a strict proof the way the contract does.
void expect_strict_proof_verifies(const SignedAction& s, const SignCounters& c) {
    // The fatal assertions end only this helper, not the calling test. They stand before the loops
    // because the code below indexes 67 values and relies on a path with one entry per tree level.
    ASSERT_TRUE(s.strict.has_value());
    const StrictProof& p = *s.strict;
    ASSERT_EQ(p.sig.size(), 67u);
    ASSERT_EQ(p.path.size(), c.wots_height);
    WotsSignature sig;
    for (int j = 0; j < 67; ++j) sig[j] = parse32(p.sig[j]);
    std::vector<Hash32> path;
    for (const auto& h : p.path) path.push_back(parse32(h));
    // The leaf is recomputed from the signature values and the action hash, so a signature over
    // another hash leads to another leaf and, further down, to another root.
    const Hash32 leaf = wots_leaf_from_signature(p.leaf, parse32(s.action_hash), sig);
    // Only the epoch and height of `c` are read, and signing leaves both alone, so the proof is
    // checked against a root rebuilt from the seed and not against anything the proof itself
    // supplies.
    const SecretArray<32> seed = wots_epoch_seed(keys(), c.epoch);
    const Hash32 root = merkle_root(wots_keys(seed.bytes, c.wots_height).leaves);
    EXPECT_EQ(merkle_root_from_path(leaf, p.leaf, path), root);
}

TEST(SignAction, StrictKeepsTheLastOneTimeKeyForTheRotation) {
    struct Case {
        std::uint8_t mode;
        std::uint32_t next_leaf;
        bool rotation;
        bool ok;
    };
    // Height 2 gives leaves 0 to 3. Transfers may take 0 to 2, leaf 3 is kept for a rotation, and
    // at next_leaf 4 even that is refused. The rows with modes 3 and 255 show that these unlisted
    // values sign as strict too.
    const Case cases[] = {
        {1, 0, false, true},  {1, 2, false, true},  {1, 3, false, false}, {1, 3, true, true},
        {1, 4, true, false},  {1, 4, false, false}, {3, 1, false, true},  {255, 3, true, true},
    };
    for (const auto& t : cases) {
        // The cast to int is needed because a std::uint8_t streams as a character, not as a
        // number.
        SCOPED_TRACE(testing::Message() << int(t.mode) << "/" << t.next_leaf << (t.rotation ? " rotate" : ""));
        SignCounters c = counters(t.mode);
        c.next_leaf = t.next_leaf;
        const SignCounters before = c;
        auto r = sign_action(keys(), kRiver, c, 1, t.rotation ? rotate() : transfer());
        if (!t.ok) {
            ASSERT_FALSE(r.ok());
            // The text gives the size of the tree, also when a transfer is refused at next_leaf 3
            // with one key still unspent.
            EXPECT_EQ(r.error(), CoreError::keys_used_up("all 4 one-time keys are used; rotate the vault keys"));
            EXPECT_TRUE(same(c, before));
            continue;
        }
        ASSERT_TRUE(r.ok()) << r.error().text;
        EXPECT_EQ(r->mode, "strict");
        EXPECT_FALSE(r->fast.has_value());
        EXPECT_EQ(r->strict->leaf, t.next_leaf);
        EXPECT_EQ(c.next_leaf, t.next_leaf + 1);
        EXPECT_EQ(c.chain_used, before.chain_used);
        EXPECT_EQ(c.nonce, before.nonce + 1);
        expect_strict_proof_verifies(*r, before);
    }
}

TEST(SignAction, RefusalsComeBeforeAnyCounterMoves) {
    struct Case {
        std::string river;
        Action action;
        std::uint32_t chain_used;
        CoreError want;
    };
    // Covers an empty address, a malformed one, a bad field inside the action and a hash of the
    // wrong length. The last row combines two faults to fix which is reported first: the address
    // is checked before the chain is looked at.
    const Case cases[] = {
        {"", transfer(), 0, CoreError::message("an address is 20 bytes")},
        {"0xnope", transfer(), 0, CoreError::message("not an address: nope")},
        {kRiver, Transfer{"x", kTo, 1}, 0, CoreError::message("not an address: x")},
        {kRiver, Rotate{"0x12", 1, ""}, 0, CoreError::message("expected 32 bytes")},
        // A bad address is reported even when the chain is used up.
        {"", transfer(), 2048, CoreError::message("an address is 20 bytes")},
    };
    // Each input is tried in all three modes, since the checks must come before the point where
    // the modes part. The used-up chain in the last row matters to mode 0 alone.
    for (std::uint8_t mode : {0, 1, 2}) {
        for (const auto& t : cases) {
            SignCounters c = counters(mode);
            c.chain_used = t.chain_used;
            const SignCounters before = c;
            auto r = sign_action(keys(), t.river, c, 1, t.action);
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error(), t.want);
            EXPECT_TRUE(same(c, before));
        }
    }
}

TEST(SignAction, FailedIdentitySignatureLeavesTheLinkSpentAndTheNonce) {
    // A released key set can no longer sign with ML-DSA.
    KeySet k = make_signing_keys(1);
    // Uses a key set of its own, because releasing the shared one would break the other tests.
    drop_key_set(k);
    SignCounters c = counters(0);
    auto r = sign_action(k, kRiver, c, 1, transfer());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, ErrorKind::Library);
    EXPECT_TRUE(r.error().text.starts_with("ml-dsa: ")) << r.error().text;
    // The link is counted as spent before the identity signature is tried, and the nonce moves
    // only after that succeeds. A failure in between thus loses a link, but the next attempt takes
    // a fresh one instead of using the same link for a second digest.
    EXPECT_EQ(c.chain_used, 1u);
    EXPECT_EQ(c.nonce, 41u);
}

TEST(SignAction, DeterministicInEveryMode) {
    for (std::uint8_t mode : {0, 1, 2}) {
        // Two separate counter sets with equal values; one shared set would advance between the
        // calls and give the second signature another nonce.
        SignCounters a = counters(mode), b = counters(mode);
        auto ra = sign_action(keys(), kRiver, a, 137, SetAllowance{kTo, kTo, 5, 6, 1735689600, kTo});
        auto rb = sign_action(keys(), kRiver, b, 137, SetAllowance{kTo, kTo, 5, 6, 1735689600, kTo});
        ASSERT_TRUE(ra.ok() && rb.ok());
        // Compares the whole action, signatures included, so signing may not draw fresh randomness
        // in any of these modes.
        EXPECT_TRUE(*ra == *rb) << int(mode);
        EXPECT_EQ(ra->kind, 2);
    }
}

TEST(SignAction, AdvancesTheVaultStateInPlace) {
    // Mode and epoch keep their defaults, and the first signature must come out as a fast one.
    // Chain and tree sizes are small so that the limits are reached in a few steps.
    RiverState st;
    st.river = kRiver;
    st.chain_len = 16;
    st.wots_height = 1;
    st.nonce = 9;
    st.chain_used = 3;
    auto r = sign_action(keys(), st, 10, transfer());
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->nonce, 9u);
    EXPECT_EQ(r->fast->index, 4u);
    EXPECT_EQ(st.nonce, 10u);
    EXPECT_EQ(st.chain_used, 4u);
    st.mode = 1;
    ASSERT_TRUE(sign_action(keys(), st, 10, transfer()).ok());
    EXPECT_EQ(st.next_leaf, 1u);
    // Only the rotation may take the second (last) key of a height-1 tree.
    auto refused = sign_action(keys(), st, 10, transfer());
    EXPECT_EQ(refused.error(), CoreError::keys_used_up("all 2 one-time keys are used; rotate the vault keys"));
    EXPECT_EQ(st.next_leaf, 1u);
    EXPECT_TRUE(sign_action(keys(), st, 10, rotate()).ok());
    EXPECT_EQ(st.next_leaf, 2u);
    // The nonce goes 9 to 10 with the fast signature, 11 with the strict one, stays there through
    // the refusal and reaches 12 with the rotation.
    EXPECT_EQ(st.nonce, 12u);
}

// The full tree of a new vault: 1024 keys, ten-step paths.
TEST(SignActionFullTree, ProofsVerifyAcrossTheTree) {
    // These leaves take different routes to the root: 0 is a left child at all ten levels, 1023 a
    // right child at all ten, and 511 a right child for nine levels and then a left one. Leaf 1023
    // is the last, so it has to sign a rotation.
    for (std::uint32_t leaf : {0u, 1u, 511u, 1023u}) {
        SignCounters c = counters(1);
        c.wots_height = 10;
        c.next_leaf = leaf;
        const SignCounters before = c;
        auto r = sign_action(keys(), kRiver, c, 1, leaf == 1023 ? rotate() : transfer());
        ASSERT_TRUE(r.ok()) << leaf;
        EXPECT_EQ(r->strict->path.size(), 10u);
        expect_strict_proof_verifies(*r, before);
    }
    SignCounters c = counters(1);
    c.wots_height = 10;
    c.next_leaf = 1023;
    auto r = sign_action(keys(), kRiver, c, 1, transfer());
    EXPECT_EQ(r.error(), CoreError::keys_used_up("all 1024 one-time keys are used; rotate the vault keys"));
}

// The tree an open session keeps gives the same signatures as the tree
// built afresh for each one; a tree of another epoch or height is replaced.
TEST(SignActionKeptTree, SignaturesFromTheKeptTreeEqualAFreshBuild) {
    // Declared outside the epoch loop on purpose: the tree left over from epoch 3 is still there
    // when epoch 4 starts and must be replaced, not reused.
    std::optional<WotsTree> kept;
    for (std::uint32_t epoch : {3u, 4u}) {
        SignCounters with = counters(1), without = counters(1);
        with.epoch = without.epoch = epoch;
        with.wots_height = without.wots_height = 4;
        // Three signatures per epoch use leaves 0, 1 and 2, so the second and third can draw on a
        // tree that already exists.
        for (int n = 0; n < 3; ++n) {
            auto a = sign_action(keys(), kRiver, with, 1, transfer(), &kept);
            auto b = sign_action(keys(), kRiver, without, 1, transfer());
            ASSERT_TRUE(a.ok() && b.ok());
            EXPECT_TRUE(*a == *b) << "epoch " << epoch << " signature " << n;
            ASSERT_TRUE(kept.has_value());
            EXPECT_EQ(kept->epoch, epoch);
        }
    }
    // Every level is the one merkle_root and merkle_path compute.
    const SecretArray<32> seed = wots_epoch_seed(keys(), 4);
    const WotsKeys wk = wots_keys(seed.bytes, 4);
    EXPECT_EQ(kept->leaves(), wk.leaves);
    EXPECT_EQ(kept->root(), merkle_root(wk.leaves));
    // Height 4 means 2^4 = 16 leaves, and the path of each one is compared.
    for (std::uint32_t leaf = 0; leaf < 16; ++leaf) EXPECT_EQ(kept->path(leaf), merkle_path(wk.leaves, leaf));
    // Has to come after the comparisons above, because asking for height 3 replaces the kept tree
    // in place: 2^3 = 8 leaves, same epoch.
    EXPECT_EQ(kept_wots_tree(kept, keys(), 4, 3).leaves().size(), 8u);
    EXPECT_EQ(kept->height, 3);
}

// The leaves are built in groups on several threads; the tree is the same on
// one thread.
TEST(SignActionKeptTree, OneThreadBuildsTheSameLeaves) {
    const SecretArray<32> seed = wots_epoch_seed(keys(), 0);
    // Height 7 gives 128 leaves. This build must run before the limit of one thread is set, or
    // both sides would be built the same way.
    const WotsKeys many = wots_keys(seed.bytes, 7);
    workers::set_limit(1);
    const WotsKeys one = wots_keys(seed.bytes, 7);
    workers::set_limit(0);
    EXPECT_EQ(many.leaves, one.leaves);
    // A tree of height 0 has a single leaf, equal to leaf 0 of the larger tree, so a leaf depends
    // on the seed and its index and not on the height.
    EXPECT_EQ(wots_keys(seed.bytes, 0).leaves.front(), one.leaves.front());
}

// Turns hex digit `pos` of a "0x" text into another digit.
void flip_digit(std::string& hex, std::size_t pos) {
    // The 2 skips "0x", so byte n starts at digit 2n. The new digit always differs from the old
    // and is still valid hex, so the check has to notice a wrong value, not a parse error.
    char& c = hex.at(2 + pos);
    c = c == '0' ? '1' : '0';
}

TEST(SignedActionCheck, PassesWhatSigningMakesAndNothingDamaged) {
    using Damage = void (*)(SignedAction&);
    struct Case {
        const char* what;
        std::uint8_t mode;
        Damage damage;
    };
    // Each row belongs to the mode whose proof it damages, since the fast or strict part is absent
    // in the others. Digit 2 * 3300 lies in byte 3300 of the 3309-byte signature, near its end.
    // Path entry 3 is the last of four, which is why the loop below sets the height to 4.
    const Case cases[] = {
        {"identity signature, first byte", 2, [](SignedAction& s) { flip_digit(s.identity_sig, 0); }},
        {"identity signature, hint", 0, [](SignedAction& s) { flip_digit(s.identity_sig, 2 * 3300); }},
        {"identity signature cut short", 2, [](SignedAction& s) { s.identity_sig.resize(s.identity_sig.size() - 2); }},
        {"action hash", 2, [](SignedAction& s) { flip_digit(s.action_hash, 10); }},
        {"nonce", 1, [](SignedAction& s) { s.nonce += 1; }},
        {"contract", 0, [](SignedAction& s) { flip_digit(s.river, 39); }},
        {"mode text", 2, [](SignedAction& s) { s.mode = "fast"; }},
        {"chain link", 0, [](SignedAction& s) { flip_digit(s.fast->preimage, 63); }},
        {"link index", 0, [](SignedAction& s) { s.fast->index += 1; }},
        {"commitment", 0, [](SignedAction& s) { flip_digit(s.fast->commitment, 5); }},
        {"one-time value", 1, [](SignedAction& s) { flip_digit(s.strict->sig[66], 0); }},
        {"path entry", 1, [](SignedAction& s) { flip_digit(s.strict->path[3], 7); }},
        {"leaf index", 1, [](SignedAction& s) { s.strict->leaf += 1; }},
        {"path cut short", 1, [](SignedAction& s) { s.strict->path.pop_back(); }},
    };
    std::optional<WotsTree> kept;
    for (std::uint8_t mode : {0, 1, 2}) {
        SignCounters c = counters(mode);
        c.wots_height = 4;
        auto r = sign_action(keys(), kRiver, c, 1, transfer(), &kept);
        ASSERT_TRUE(r.ok());
        // Epoch, chain length and height repeat the values signed with. The next line repeats the
        // check with the kept tree, or with a null pointer if none was made, and must reach the
        // same verdict.
        EXPECT_TRUE(signed_action_checks_out(keys(), *r, 3, 2048, 4));
        EXPECT_TRUE(signed_action_checks_out(keys(), *r, 3, 2048, 4, kept ? &*kept : nullptr));
        // Checked against another epoch's keys, neither proof holds.
        EXPECT_EQ(signed_action_checks_out(keys(), *r, 4, 2048, 4), mode == 2) << int(mode);
        for (const auto& t : cases) {
            if (t.mode != mode) continue;
            // A fresh copy for each row, so damage does not add up and each failure is due to that
            // row alone.
            SignedAction damaged = *r;
            t.damage(damaged);
            EXPECT_FALSE(signed_action_checks_out(keys(), damaged, 3, 2048, 4)) << t.what;
        }
    }
}

}  // namespace
}  // namespace ostrel
