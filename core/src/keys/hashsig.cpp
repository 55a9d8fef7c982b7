/*
 * Derives per-epoch secrets from a key set, builds hash chains and Merkle trees of one-time keys
 * from them, and uses these to sign and check account actions. Signing first encodes the action,
 * computes its digest and refuses spent keys, then uses up one chain link or one leaf, or neither,
 * and adds an ML-DSA signature. The caller's counters record what is spent, so they must carry
 * over from one signature to the next. Checking recomputes the digest from the action's fields and
 * tests the proofs against values derived afresh or a matching kept tree.
 */
#include "hashsig.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "workers.h"

namespace ostrel {
namespace {

// Keccak-256 inputs here are short, so each hash is one block of the 136-byte
// rate. They are built directly as lanes: an output of one hash is lanes 0-3
// of its state and becomes the first 32 input bytes of the next without any
// byte shuffling.
constexpr std::uint64_t kLastByte = 0x80ULL << 56;  // lane 16 ends the block
constexpr std::uint64_t kPad = 0x01;                  // Keccak-256 padding

using keccak::load_lane;
using keccak::store_lane;

// A stride of 4 picks one state out of the interleaved layout: starting at st + 2, it reads st[2],
// st[6], st[10] and st[14].
inline Hash32 hash_from_lanes(const std::uint64_t* s, std::size_t stride = 1) {
    Hash32 h;
    for (int q = 0; q < 4; ++q) store_lane(h.data() + 8 * q, s[q * stride]);
    return h;
}

// Lanes are little-endian, so the highest byte of v has to land in the lowest byte of the lane:
// 0x01020304 becomes 0x04030201.
inline std::uint64_t be32_lane_bytes(std::uint32_t v) {
    // be32(v) as the first four bytes of a lane.
    return (static_cast<std::uint64_t>(v >> 24) & 0xff) | ((static_cast<std::uint64_t>(v >> 16) & 0xff) << 8) |
           ((static_cast<std::uint64_t>(v >> 8) & 0xff) << 16) | (static_cast<std::uint64_t>(v & 0xff) << 24);
}

// Lane 4 of a step hash: bytes 32..39 of x || be32(L) || j || k || pad.
inline std::uint64_t step_lane(std::uint32_t leaf, unsigned j, unsigned k) {
    // The message is 38 bytes, with j at byte 36, k at byte 37 and the padding right behind. Leaf
    // 1, j = 2, k = 3 gives 0x0001030201000000. Both j and k must fit one byte or they would spill
    // into their neighbour.
    return be32_lane_bytes(leaf) | (static_cast<std::uint64_t>(j) << 32) | (static_cast<std::uint64_t>(k) << 40) |
           (kPad << 48);
}

// The chain-secret input "ostrel/wots" || seed || be32(L) || j is 48 bytes:
// lanes 0-4 depend only on the seed, lane 5 also on L and j.
struct SecretTemplate {
    std::uint64_t base[5];
    std::uint64_t seed_tail;  // seed bytes 29..31 in the low three bytes of lane 5

    // The tag takes 11 bytes, so seed bytes 0 to 28 end lane 4 and three bytes are left over for
    // lane 5. The assembled buffer contains the whole seed and is wiped once the lanes are loaded.
    explicit SecretTemplate(std::span<const std::uint8_t, 32> seed) {
        std::uint8_t b[48] = {};
        std::memcpy(b, "ostrel/wots", 11);
        std::memcpy(b + 11, seed.data(), 32);
        for (int i = 0; i < 5; ++i) base[i] = load_lane(b + 8 * i);
        seed_tail = load_lane(b + 40) & 0xffffff;
        wipe(b, sizeof b);
    }
    // The lanes are the seed in another form, so they are erased with the object.
    ~SecretTemplate() {
        wipe(base, sizeof base);
        wipe(&seed_tail, sizeof seed_tail);
    }
    std::uint64_t lane5(std::uint32_t leaf, unsigned j) const {
        // Three seed bytes, four leaf bytes and one byte of j fill the lane exactly. For leaf 1
        // and j = 2 the bytes after the seed are 00 00 00 01 02.
        return seed_tail | (be32_lane_bytes(leaf) << 24) | (static_cast<std::uint64_t>(j) << 56);
    }
};

// One state, one lane-built block.
void secret_scalar(const SecretTemplate& t, std::uint32_t leaf, unsigned j, std::uint64_t s[25]) {
    std::memset(s, 0, 25 * sizeof(std::uint64_t));
    for (int i = 0; i < 5; ++i) s[i] = t.base[i];
    s[5] = t.lane5(leaf, j);
    // The 48-byte input ends with lane 5, so the padding opens lane 6. The chain secret is left in
    // lanes 0-3, where steps_scalar expects it.
    s[6] = kPad;
    s[16] = kLastByte;
    keccak::permute(s);
}

// Steps k = from .. to-1 on the 32-byte value in lanes 0-3 of s.
void steps_scalar(std::uint32_t leaf, unsigned j, unsigned from, unsigned to, std::uint64_t s[25]) {
    // With from equal to to nothing is hashed and the value stays as it is; signing a digit of 0
    // relies on this.
    for (unsigned k = from; k < to; ++k) {
        s[4] = step_lane(leaf, j, k);
        // Every step is a separate hash, so what the last permutation left beyond the 32-byte
        // value must go. Only lanes 0-3 carry over, as the start of the next message.
        std::memset(s + 5, 0, 20 * sizeof(std::uint64_t));
        s[16] = kLastByte;
        keccak::permute(s);
    }
}

// K(32-byte value in lanes 0-3), in place.
inline void rehash32(std::uint64_t s[25]) {
    // A 32-byte message fills lanes 0-3, so the padding sits in lane 4. This differs from a chain
    // step, which also hashes the leaf, chain and step numbers.
    s[4] = kPad;
    std::memset(s + 5, 0, 20 * sizeof(std::uint64_t));
    s[16] = kLastByte;
    keccak::permute(s);
}

// The ends of the 67 chains, 268 lanes, hashed as one message of 16 blocks
// (15 full blocks of 17 lanes and 13 lanes with the padding). `ends` holds
// lane i of way w at ends[ways * i + w]; the state is interleaved alike.
template <int Ways>
void absorb_ends(const std::uint64_t* ends, std::uint64_t* st, void (*permute)(std::uint64_t*)) {
    constexpr int kLanes = kWotsChains * 4;  // 268
    constexpr int kRateLanes = 17;
    std::memset(st, 0, 25 * Ways * sizeof(std::uint64_t));
    int lane = 0;
    while (kLanes - lane >= kRateLanes) {
        // Since both arrays are interleaved the same way, one run of 17 * Ways values feeds a
        // whole block to all the states.
        for (int i = 0; i < kRateLanes * Ways; ++i) st[i] ^= ends[Ways * lane + i];
        permute(st);
        lane += kRateLanes;
    }
    // After 15 blocks 255 lanes are absorbed and 13 remain, so the padding goes into lane 13 and
    // the closing bit into lane 16 of each state.
    const int rest = kLanes - lane;
    for (int i = 0; i < rest * Ways; ++i) st[i] ^= ends[Ways * lane + i];
    for (int w = 0; w < Ways; ++w) {
        st[Ways * rest + w] ^= kPad;
        st[Ways * 16 + w] ^= kLastByte;
    }
    permute(st);
}

void permute1(std::uint64_t* s) { keccak::permute(s); }
void permute4(std::uint64_t* s) { keccak::permute_x4(s); }

// Two 32-byte values fill lanes 0-7, which puts the padding in lane 8. The order of a and b
// matters, so a Merkle parent depends on which child is on the left.
Hash32 keccak_pair(const Hash32& a, const Hash32& b) {
    std::uint64_t s[25] = {};
    for (int q = 0; q < 4; ++q) {
        s[q] = load_lane(a.data() + 8 * q);
        s[4 + q] = load_lane(b.data() + 8 * q);
    }
    s[8] = kPad;
    s[16] = kLastByte;
    keccak::permute(s);
    return hash_from_lanes(s);
}

// Next Merkle level, four pairs at a time.
std::vector<Hash32> next_level(std::span<const Hash32> level) {
    // The level must have an even number of nodes, since an odd last one would be left out. The
    // callers here ensure this by starting from a power of two and stopping at one node.
    std::vector<Hash32> up(level.size() / 2);
    std::size_t i = 0;
    for (; i + 4 <= up.size(); i += 4) {
        // Declared inside the loop so that each group starts from zeroed states; the permutation
        // has overwritten the previous one.
        alignas(32) std::uint64_t st[100] = {};
        for (int w = 0; w < 4; ++w) {
            const Hash32& a = level[2 * (i + w)];
            const Hash32& b = level[2 * (i + w) + 1];
            for (int q = 0; q < 4; ++q) {
                st[4 * q + w] = load_lane(a.data() + 8 * q);
                st[4 * (4 + q) + w] = load_lane(b.data() + 8 * q);
            }
            st[4 * 8 + w] = kPad;
            st[4 * 16 + w] = kLastByte;
        }
        keccak::permute_x4(st);
        for (int w = 0; w < 4; ++w) up[i + w] = hash_from_lanes(st + w, 4);
    }
    // Handles what does not fill a group of four. With power-of-two levels that means the top of
    // the tree, where one or two parents are made.
    for (; i < up.size(); ++i) up[i] = keccak_pair(level[2 * i], level[2 * i + 1]);
    return up;
}

// Ends the process instead of returning an error. It guards conditions that callers have to meet,
// where going on would mean an out-of-range index or shift.
[[noreturn]] void invariant_failed(const char* what) {
    std::fprintf(stderr, "assertion failed: %s\n", what);
    std::abort();
}

}  // namespace

SecretArray<32> epoch_seed(std::span<const std::uint8_t, 32> master_seed, std::uint32_t epoch) {
    SecretArray<36> in;
    std::memcpy(in.data(), master_seed.data(), 32);
    // The epoch is appended big-endian: epoch 1 adds the bytes 00 00 00 01. Each epoch therefore
    // gets a seed of its own from the same master seed.
    for (int b = 0; b < 4; ++b) in[32 + b] = static_cast<std::uint8_t>(epoch >> (24 - 8 * b));
    Hash32 h = keccak256(std::span<const std::uint8_t>(in.data(), in.size()));
    SecretArray<32> out;
    out.bytes = h;
    // The hash is the seed itself in a plain array, so this copy is erased by hand.
    wipe(h.data(), h.size());
    return out;
}

SecretArray<32> chain_epoch_seed(const KeySet& keys, std::uint32_t epoch) {
    return epoch_seed(keys.chain_seed.bytes, epoch);
}

// Chains and one-time keys start from different master seeds, so the two secrets of one epoch are
// derived separately.
SecretArray<32> wots_epoch_seed(const KeySet& keys, std::uint32_t epoch) {
    return epoch_seed(keys.wots_seed.bytes, epoch);
}

// Element len is the hash of the tagged seed and element 0 is the public end, the head. Element i
// lies len - i hashes from the start, so with len = 100, element 1 costs 99 rehashes, and one more
// gives element 0.
Hash32 chain_element(const HashChain& chain, std::uint32_t i) {
    // Without this check len - i would wrap around to a huge count and the loop would run for
    // billions of hashes.
    if (i > chain.len) invariant_failed("i <= self.len");
    std::uint64_t s[25] = {};
    {
        std::uint8_t b[44];
        std::memcpy(b, "ostrel/chain", 12);
        std::memcpy(b + 12, chain.seed.data(), 32);
        Hash32 x0 = keccak256(std::span<const std::uint8_t>(b, sizeof b));
        wipe(b, sizeof b);
        for (int q = 0; q < 4; ++q) s[q] = load_lane(x0.data() + 8 * q);
        wipe(x0.data(), x0.size());
    }
    for (std::uint32_t n = chain.len - i; n > 0; --n) rehash32(s);
    Hash32 out = hash_from_lanes(s);
    wipe(s, sizeof s);
    return out;
}

namespace {

// Leaves first..first+3 into out; with fewer than four leaves in all, the
// spare ways compute leaves that are then dropped.
void leaf_quad(const SecretTemplate& t, std::uint32_t first, std::uint32_t count, Hash32* out) {
    alignas(32) std::uint64_t st[100];
    // Chain ends of four leaves, interleaved like the state.
    alignas(32) std::uint64_t ends[kWotsChains * 4 * 4];
    std::uint32_t leaf[4];
    for (int w = 0; w < 4; ++w) leaf[w] = first + static_cast<std::uint32_t>(w);
    for (unsigned j = 0; j < kWotsChains; ++j) {
        // The state still holds the end of the previous chain, so it is cleared before the next
        // secret is laid out.
        std::memset(st, 0, sizeof st);
        for (int w = 0; w < 4; ++w) {
            for (int i = 0; i < 5; ++i) st[4 * i + w] = t.base[i];
            st[4 * 5 + w] = t.lane5(leaf[w], j);
            st[4 * 6 + w] = kPad;
            st[4 * 16 + w] = kLastByte;
        }
        keccak::permute_x4(st);
        for (unsigned k = 0; k < kWotsSteps; ++k) {
            for (int w = 0; w < 4; ++w) st[4 * 4 + w] = step_lane(leaf[w], j, k);
            // Clears lanes 5 to 24 of all four states at once; lane 4 was just set and lanes 0-3
            // hold the running values.
            std::memset(st + 4 * 5, 0, 4 * 20 * sizeof(std::uint64_t));
            for (int w = 0; w < 4; ++w) st[4 * 16 + w] = kLastByte;
            keccak::permute_x4(st);
        }
        // Lanes 0-3 of the four states are the four ends of chain j.
        std::memcpy(ends + 16 * j, st, 16 * sizeof(std::uint64_t));
    }
    // The states are reused as the sponge here, which works because the ends were copied out and
    // absorb_ends clears st first.
    absorb_ends<4>(ends, st, permute4);
    for (int w = 0; w < 4 && first + static_cast<std::uint32_t>(w) < count; ++w)
        out[first + w] = hash_from_lanes(st + w, 4);
    // Both arrays held values from the secret chains, so they are erased before the stack is
    // reused.
    wipe(st, sizeof st);
    wipe(ends, sizeof ends);
}

// Leaves per worker task: 16 four-way groups.
constexpr std::uint32_t kLeavesPerTask = 64;

}  // namespace

WotsKeys wots_keys(std::span<const std::uint8_t, 32> seed, std::uint8_t height) {
    // Shifting a 32-bit one by 32 or more is undefined, so such heights stop here.
    if (height >= 32) invariant_failed("height < 32");
    const std::uint32_t count = std::uint32_t{1} << height;
    WotsKeys keys;
    std::memcpy(keys.seed.data(), seed.data(), 32);
    keys.height = height;
    // Sized before the work starts, so the vector never reallocates under the workers. Tasks write
    // to separate ranges of slots and need no lock.
    keys.leaves.resize(count);

    const SecretTemplate t(seed);
    Hash32* out = keys.leaves.data();
    // Rounds up, so a tree smaller than one task still gets one: 16 leaves give 79 / 64 = 1, and
    // 256 leaves give 319 / 64 = 4.
    const std::size_t tasks = (std::size_t{count} + kLeavesPerTask - 1) / kLeavesPerTask;
    workers::run(tasks, [&](std::size_t task) {
        const std::uint64_t first = task * kLeavesPerTask;
        const std::uint64_t last = std::min<std::uint64_t>(first + kLeavesPerTask, count);
        // Groups start at multiples of four. A tree of one or two leaves still runs one full
        // group, and leaf_quad keeps just the leaves below count.
        for (std::uint64_t q = first; q < last; q += 4) leaf_quad(t, static_cast<std::uint32_t>(q), count, out);
    });
    return keys;
}

std::array<std::uint8_t, kWotsChains> wots_digits(const Hash32& digest) {
    std::array<std::uint8_t, kWotsChains> d{};
    unsigned checksum = 0;
    for (int i = 0; i < 32; ++i) {
        d[2 * i] = digest[i] >> 4;
        d[2 * i + 1] = digest[i] & 15;
        // Raising a message digit lowers the checksum, so at least one checksum digit must fall. A
        // signature for other digits would thus need some chain walked backwards, which the hash
        // prevents.
        checksum += (15 - d[2 * i]) + (15 - d[2 * i + 1]);
    }
    // The sum is at most 64 * 15 = 960, so three hex digits hold it. A digest of 32 bytes 0x1f has
    // digits 1 and 15 in turn, a sum of 32 * 14 = 448 = 0x1c0, and checksum digits 1, 12, 0.
    d[64] = static_cast<std::uint8_t>((checksum >> 8) & 15);
    d[65] = static_cast<std::uint8_t>((checksum >> 4) & 15);
    d[66] = static_cast<std::uint8_t>(checksum & 15);
    return d;
}

WotsSignature wots_sign(const WotsKeys& keys, std::uint32_t leaf, const Hash32& digest) {
    return wots_sign(std::span<const std::uint8_t, 32>(keys.seed.data(), 32), leaf, digest);
}

WotsSignature wots_sign(std::span<const std::uint8_t, 32> seed, std::uint32_t leaf, const Hash32& digest) {
    const auto digits = wots_digits(digest);
    const SecretTemplate t(seed);
    WotsSignature sig;
    std::uint64_t s[25];
    for (unsigned j = 0; j < kWotsChains; ++j) {
        // Part j of the signature is the secret of chain j moved forward by its digit.
        // secret_scalar clears the whole state, so s needs no initial value.
        secret_scalar(t, leaf, j, s);
        steps_scalar(leaf, j, 0, digits[j], s);
        sig[j] = hash_from_lanes(s);
    }
    // The permutation can be run backwards from a full state, which would lead to the chain
    // secret, so the leftover state is erased.
    wipe(s, sizeof s);
    return sig;
}

// Walks each chain the rest of the way, from its digit to the end, and hashes the ends into a leaf
// value. A wrong digest or signature gives no error here, just a different leaf, so the caller has
// to compare the result.
Hash32 wots_leaf_from_signature(std::uint32_t leaf, const Hash32& digest, const WotsSignature& sig) {
    const auto digits = wots_digits(digest);
    std::vector<std::uint64_t> ends(kWotsChains * 4);
    std::uint64_t s[25];
    for (unsigned j = 0; j < kWotsChains; ++j) {
        for (int q = 0; q < 4; ++q) s[q] = load_lane(sig[j].data() + 8 * q);
        // Lanes 4 to 24 may hold old data at this point: a step resets them before it hashes, and
        // if no step is left just lanes 0-3 are copied.
        steps_scalar(leaf, j, digits[j], kWotsSteps, s);
        std::memcpy(ends.data() + 4 * j, s, 4 * sizeof(std::uint64_t));
    }
    absorb_ends<1>(ends.data(), s, permute1);
    return hash_from_lanes(s);
}

Hash32 merkle_root(std::span<const Hash32> leaves) {
    // A power of two has a single bit set, so n & (n - 1) is zero: 8 & 7 = 0, but 6 & 5 = 4. Zero
    // would pass that test too, hence the separate check for empty.
    if (leaves.empty() || (leaves.size() & (leaves.size() - 1)) != 0)
        invariant_failed("leaf count is a power of two");
    // A single leaf is its own root. Passing it on to next_level would give an empty level and
    // nothing to return.
    if (leaves.size() == 1) return leaves[0];
    std::vector<Hash32> level = next_level(leaves);
    while (level.size() > 1) level = next_level(level);
    return level[0];
}

std::vector<Hash32> merkle_path(std::span<const Hash32> leaves, std::uint32_t leaf) {
    if (leaves.empty() || (leaves.size() & (leaves.size() - 1)) != 0 || leaf >= leaves.size())
        invariant_failed("leaf within a power-of-two tree");
    std::vector<Hash32> path;
    std::vector<Hash32> level(leaves.begin(), leaves.end());
    std::uint32_t idx = leaf;
    while (level.size() > 1) {
        // Flipping the lowest bit gives the sibling, and halving the index gives the parent. Leaf
        // 5 of 8 collects node 4, then 3, then 0. The root has no sibling, so a tree of one leaf
        // has an empty path.
        path.push_back(level[idx ^ 1]);
        level = next_level(level);
        idx >>= 1;
    }
    return path;
}

std::vector<Hash32> WotsTree::path(std::uint32_t leaf) const {
    if (levels.empty() || leaf >= leaves().size()) invariant_failed("leaf within the tree");
    std::vector<Hash32> out;
    out.reserve(height);
    // Gives the same siblings as merkle_path but reads the stored levels, so nothing is hashed.
    // The bound leaves out the last level, which is the root.
    for (std::size_t m = 0; m + 1 < levels.size(); ++m) out.push_back(levels[m][(leaf >> m) ^ 1]);
    return out;
}

WotsTree wots_tree(const KeySet& keys, std::uint32_t epoch, std::uint8_t height) {
    WotsTree tree;
    tree.epoch = epoch;
    tree.height = height;
    tree.levels.reserve(std::size_t{height} + 1);
    {
        // The inner scope ends the life of the seed and the key object before the upper levels are
        // built, since those need only the leaves.
        const SecretArray<32> seed = wots_epoch_seed(keys, epoch);
        WotsKeys wk = wots_keys(seed.bytes, height);
        tree.levels.push_back(std::move(wk.leaves));
    }
    while (tree.levels.back().size() > 1) tree.levels.push_back(next_level(tree.levels.back()));
    return tree;
}

const WotsTree& kept_wots_tree(std::optional<WotsTree>& kept, const KeySet& keys, std::uint32_t epoch,
                               std::uint8_t height) {
    // Only epoch and height are compared, so a kept tree has to come from the same key set. The
    // returned reference points into kept and holds until that tree is replaced.
    if (!kept || kept->epoch != epoch || kept->height != height) {
        // Dropping the old tree first means that two trees are not held in memory together.
        kept.reset();
        kept = wots_tree(keys, epoch, height);
    }
    return *kept;
}

Hash32 merkle_root_from_path(const Hash32& leaf_value, std::uint32_t leaf, std::span<const Hash32> path) {
    Hash32 node = leaf_value;
    // Bit m of the leaf number tells whether the node at level m is a right child. Leaf 5, binary
    // 101, is right, left, right. From level 32 on the bit counts as zero, since shifting a 32-bit
    // number that far is undefined.
    for (std::size_t m = 0; m < path.size(); ++m)
        node = (m >= 32 || ((leaf >> m) & 1) == 0) ? keccak_pair(node, path[m]) : keccak_pair(path[m], node);
    return node;
}

namespace {

std::array<std::uint8_t, 32> be_word(std::uint64_t v) {
    std::array<std::uint8_t, 32> w{};
    for (int i = 0; i < 8; ++i) w[31 - i] = static_cast<std::uint8_t>(v >> (8 * i));
    return w;
}

Result<Hash32> digest_of_words(std::uint64_t chain_id, std::string_view river, std::uint64_t nonce,
                               std::uint8_t kind, std::span<const std::uint8_t> words) {
    static constexpr std::string_view kTypeTag = "OstrelAction(v1)";
    // The contract address is parsed before any hashing, and bad text returns the parser's error.
    OSTREL_TRY(contract, parse_address(river));
    Keccak256 h;
    const Hash32 type_hash =
        keccak256(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(kTypeTag.data()), kTypeTag.size()));
    h.absorb(type_hash);
    h.absorb(be_word(chain_id));
    std::array<std::uint8_t, 32> addr{};
    // The address takes the last 20 bytes of its word, after 12 zeros, as in WordWriter::address.
    std::copy(contract.begin(), contract.end(), addr.begin() + 12);
    h.absorb(addr);
    h.absorb(be_word(nonce));
    // Different actions can encode to the same words: Revoke and SetMode are both one word long.
    // The kind keeps their digests apart.
    h.absorb(be_word(kind));
    // Hashing the words first turns an argument list of any length into 32 bytes, so the outer
    // message is always six words, 192 bytes.
    h.absorb(keccak256(words));
    Hash32 d;
    h.squeeze(d.data(), d.size());
    return d;
}

std::string hex_of(const Hash32& h) { return hex_0x(h); }

}  // namespace

// Encodes and hashes with the same helpers as signing_input, so the checker gets the digest that
// the signer used.
Result<Hash32> action_digest(std::uint64_t chain_id, std::string_view river, std::uint64_t nonce,
                             const Action& action) {
    OSTREL_TRY(words, action_abi_words(action));
    return digest_of_words(chain_id, river, nonce, action_kind(action), words);
}

namespace {

// What sign_action works out before it signs.
struct SigningInput {
    std::vector<std::uint8_t> words;
    std::uint8_t kind = 0;
    Hash32 digest{};
};

// Every check of sign_action, in its order, before anything is signed.
Result<SigningInput> signing_input(std::string_view river, const SignCounters& counters, std::uint64_t chain_id,
                                   const Action& action) {
    // Errors come in a fixed order: a bad field of the action first, then a bad contract address,
    // then used-up keys.
    OSTREL_TRY(words, action_abi_words(action));
    const std::uint8_t kind = action_kind(action);
    OSTREL_TRY(digest, digest_of_words(chain_id, river, counters.nonce, kind, words));

    // Only a rotation may spend the last link or one-time key of an epoch.
    const bool may_take_last = kind == static_cast<std::uint8_t>(ActionKind::Rotate);
    switch (sign_mode_of(counters.mode)) {
        case SignMode::Fast: {
            // The comparison keeps the subtraction from wrapping. With 100 links and 99 used, one
            // is left: a rotation passes and any other action is refused, so the keys can still be
            // replaced.
            const std::uint64_t left =
                counters.chain_used >= counters.chain_len ? 0 : counters.chain_len - counters.chain_used;
            if (left == 0 || (left == 1 && !may_take_last))
                return CoreError::keys_used_up("the hash chain has " + std::to_string(counters.chain_len) +
                                               " links; rotate the vault keys");
            break;
        }
        case SignMode::Strict: {
            // Heights of 32 and above never occur; wots_keys refuses them.
            const std::uint64_t count = counters.wots_height >= 32 ? 0 : std::uint64_t{1} << counters.wots_height;
            const std::uint64_t left = counters.next_leaf >= count ? 0 : count - counters.next_leaf;
            if (counters.wots_height < 32 && (left == 0 || (left == 1 && !may_take_last)))
                return CoreError::keys_used_up("all " + std::to_string(count) +
                                               " one-time keys are used; rotate the vault keys");
            break;
        }
        // This mode takes neither a link nor a leaf, so there is nothing to run out of.
        case SignMode::Nist:
            break;
    }
    return SigningInput{std::move(words), kind, digest};
}

}  // namespace

// Runs the checks of sign_action without signing and leaves the counters alone, so a caller can
// learn of a refusal beforehand. A failure of the ML-DSA signing itself does not show up here.
Result<void> sign_action_refusal(std::string_view river, const SignCounters& counters, std::uint64_t chain_id,
                                 const Action& action) {
    OSTREL_TRY_VOID(signing_input(river, counters, chain_id, action));
    return {};
}

Result<SignedAction> sign_action(const KeySet& keys, std::string_view river, SignCounters& counters,
                                 std::uint64_t chain_id, Action action, std::optional<WotsTree>* kept) {
    // Refusals return from this line, before any counter has moved.
    OSTREL_TRY(input, signing_input(river, counters, chain_id, action));
    const std::vector<std::uint8_t>& words = input.words;
    const std::uint8_t kind = input.kind;
    const Hash32& digest = input.digest;

    SignedAction out;
    switch (sign_mode_of(counters.mode)) {
        case SignMode::Fast: {
            HashChain chain;
            chain.seed = chain_epoch_seed(keys, counters.epoch);
            chain.len = counters.chain_len;
            // Links are revealed from the head inwards, starting at 1. A revealed link gives away
            // the lower numbers by hashing but not the higher ones, which is why the index must
            // keep rising.
            const std::uint32_t index = counters.chain_used + 1;
            const Hash32 preimage = chain_element(chain, index);
            counters.chain_used = index;
            // Hashing the digest together with the link binds the link to this one action.
            Keccak256 c;
            c.absorb(digest);
            c.absorb(preimage);
            Hash32 commitment;
            c.squeeze(commitment.data(), commitment.size());
            out.fast = FastProof{index, hex_of(preimage), hex_of(commitment)};
            out.mode = "fast";
            break;
        }
        case SignMode::Strict: {
            // Holds the tree when the caller offers no slot. It is declared outside the call
            // because the tree reference points into it until the case ends.
            std::optional<WotsTree> fresh;
            const WotsTree& tree =
                kept_wots_tree(kept != nullptr ? *kept : fresh, keys, counters.epoch, counters.wots_height);
            // The tree keeps hashes alone, so signing derives the epoch seed again to recompute
            // the chain secrets.
            const SecretArray<32> seed = wots_epoch_seed(keys, counters.epoch);
            const std::uint32_t leaf = counters.next_leaf;
            const WotsSignature sig = wots_sign(seed.bytes, leaf, digest);
            const std::vector<Hash32> path = tree.path(leaf);
            // A leaf signs one digest. A second signature from it would reveal further chain
            // positions and weaken the checksum's protection.
            counters.next_leaf = leaf + 1;
            StrictProof proof;
            proof.leaf = leaf;
            proof.sig.reserve(sig.size());
            for (const auto& v : sig) proof.sig.push_back(hex_of(v));
            proof.path.reserve(path.size());
            for (const auto& v : path) proof.path.push_back(hex_of(v));
            out.strict = std::move(proof);
            out.mode = "strict";
            break;
        }
        case SignMode::Nist:
            out.mode = "nist";
            break;
    }

    out.data = hex_0x(words);
    out.action_hash = hex_of(digest);
    // A failure here returns with the link or leaf already counted as used but the nonce
    // unchanged, so a retry takes the next key under the same nonce.
    OSTREL_TRY(identity, ml_dsa_sign(keys, digest));
    out.identity_sig = hex_0x(identity);
    out.description = describe_action(action, chain_id);
    out.v = 1;
    out.chain = chain_id;
    out.river = std::string(river);
    out.nonce = counters.nonce;
    out.kind = kind;
    // The move comes after describe_action and action_kind have read the action; the nonce
    // advances last, once the old value is stored in the result.
    out.action = std::move(action);
    counters.nonce += 1;
    return out;
}

namespace {

// K applied n times to x.
Hash32 walk_chain(const Hash32& x, std::uint32_t n) {
    std::uint64_t s[25] = {};
    for (int q = 0; q < 4; ++q) s[q] = load_lane(x.data() + 8 * q);
    for (; n > 0; --n) rehash32(s);
    return hash_from_lanes(s);
}

template <class Out>
bool parse_values(const std::vector<std::string>& texts, Out& out) {
    // The count must match before anything is written, so out is never overrun. After a bad entry,
    // out is left partly filled and must not be used.
    if (texts.size() != out.size()) return false;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        auto v = parse_bytes32(texts[i]);
        if (!v) return false;
        out[i] = *v;
    }
    return true;
}

bool fast_proof_checks_out(const KeySet& keys, const FastProof& p, const Hash32& digest, std::uint32_t epoch,
                           std::uint32_t chain_len) {
    // Index 0 would be the head itself, which reveals nothing secret. The upper bound also limits
    // how long the walk below can take.
    if (p.index == 0 || p.index > chain_len) return false;
    auto preimage = parse_bytes32(p.preimage);
    auto commitment = parse_bytes32(p.commitment);
    if (!preimage || !commitment) return false;
    // The head is computed afresh from the seed, apart from the walk that
    // found the link.
    const HashChain chain{chain_epoch_seed(keys, epoch), chain_len};
    if (walk_chain(*preimage, p.index) != chain_element(chain, 0)) return false;
    Keccak256 c;
    c.absorb(digest);
    c.absorb(*preimage);
    Hash32 expected;
    c.squeeze(expected.data(), expected.size());
    return expected == *commitment;
}

bool strict_proof_checks_out(const KeySet& keys, const StrictProof& p, const Hash32& digest, std::uint32_t epoch,
                             std::uint8_t height, const WotsTree* tree) {
    WotsSignature sig;
    std::vector<Hash32> path(p.path.size());
    if (!parse_values(p.sig, sig) || !parse_values(p.path, path)) return false;
    std::optional<WotsTree> fresh;
    // A tree passed in is used only if its epoch and height match; otherwise one is built, at the
    // cost of deriving all its leaves. As in kept_wots_tree, the key set is not compared.
    if (tree == nullptr || tree->epoch != epoch || tree->height != height) {
        fresh = wots_tree(keys, epoch, height);
        tree = &*fresh;
    }
    // The path vector was sized from the proof itself, so this is where its length is tested. The
    // leaf bound must precede the indexing below.
    if (path.size() != tree->height || p.leaf >= tree->leaves().size()) return false;
    const Hash32 leaf = wots_leaf_from_signature(p.leaf, digest, sig);
    // The signature has to lead to this very leaf, and the supplied path has to lead from it to
    // the root.
    return leaf == tree->leaves()[p.leaf] && merkle_root_from_path(leaf, p.leaf, path) == tree->root();
}

}  // namespace

bool signed_action_checks_out(const KeySet& keys, const SignedAction& sa, std::uint32_t epoch,
                              std::uint32_t chain_len, std::uint8_t wots_height, const WotsTree* tree) {
    auto digest = parse_bytes32(sa.action_hash);
    if (!digest) return false;
    // The digest is rebuilt from the stored fields, so a change to the chain, contract, nonce or
    // action no longer matches the recorded hash.
    auto recomputed = action_digest(sa.chain, sa.river, sa.nonce, sa.action);
    if (!recomputed || *recomputed != *digest) return false;

    // The mode follows from which proof is present and must agree with the recorded text. Two
    // proofs at once are refused, and no proof means "nist".
    const char* mode = sa.fast ? "fast" : sa.strict ? "strict" : "nist";
    if ((sa.fast && sa.strict) || sa.mode != mode) return false;
    if (sa.fast && !fast_proof_checks_out(keys, *sa.fast, *digest, epoch, chain_len)) return false;
    if (sa.strict && !strict_proof_checks_out(keys, *sa.strict, *digest, epoch, wots_height, tree)) return false;

    // The ML-DSA signature is required in all modes. The other one is optional, but once present
    // it has to verify as well.
    auto identity = parse_hex(sa.identity_sig);
    if (!identity || !ml_dsa_verify(keys, *digest, *identity)) return false;
    if (sa.slh_sig) {
        auto slh = parse_hex(*sa.slh_sig);
        if (!slh || !slh_dsa_verify(keys, *digest, *slh)) return false;
    }
    return true;
}

}  // namespace ostrel
