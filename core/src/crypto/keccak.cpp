/*
 * Implements the Keccak-f[1600] permutation in several forms and builds the hash functions on it.
 * The sponge class XORs input into the rate part of the state, permutes whenever a block is full,
 * pads once at the first squeeze and then reads output from the same positions. The four-way
 * functions do the same on four interleaved states, either in lockstep for inputs of equal length
 * or through a scheduler that refills each lane with the next job. States and block buffers of the
 * sponges are wiped when done.
 */
#include "keccak.h"

#include <cassert>
#include <cstring>

#include "secret.h"

namespace ostrel {
namespace keccak {
namespace {

// Zero needs its own case, since shifting a 64-bit value by 64 is undefined; lane 0 has rotation
// 0.
inline std::uint64_t rotl(std::uint64_t x, unsigned n) { return n == 0 ? x : (x << n) | (x >> (64 - n)); }

}  // namespace

// Straight-line rounds: theta, rho and pi fused, then chi and iota.
void permute_scalar(std::uint64_t a[25]) {
    for (int round = 0; round < 24; ++round) {
        std::uint64_t c[5], d[5];
        // Theta: c holds the parity of each column, and d mixes the two neighbouring columns into
        // every lane of column x.
        for (int x = 0; x < 5; ++x) c[x] = a[x] ^ a[x + 5] ^ a[x + 10] ^ a[x + 15] ^ a[x + 20];
        for (int x = 0; x < 5; ++x) d[x] = c[(x + 4) % 5] ^ rotl(c[(x + 1) % 5], 1);

        // b[y, 2x + 3y] = rot(a[x, y] ^ d[x], r[x, y])
        std::uint64_t b[25];
        static constexpr unsigned kRho[25] = {
            0, 1, 62, 28, 27, 36, 44, 6, 55, 20, 3, 10, 43, 25, 39, 41, 45, 15, 21, 8, 18, 2, 61, 56, 14,
        };
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 5; ++x) {
                // Lane (1, 0) has i = 1 and moves to nx = 0, ny = 2, so b[10] takes a[1] ^ d[1]
                // rotated by 1.
                int i = x + 5 * y;
                int nx = y, ny = (2 * x + 3 * y) % 5;
                b[nx + 5 * ny] = rotl(a[i] ^ d[x], kRho[i]);
            }
        // Chi reads from the copy b, because each lane needs two neighbours of its row as they
        // were before the row was rewritten.
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 5; ++x)
                a[x + 5 * y] = b[x + 5 * y] ^ (~b[(x + 1) % 5 + 5 * y] & b[(x + 2) % 5 + 5 * y]);
        a[0] ^= kRoundConstants[round];
    }
}

// The fast single-state permutation: two rounds per step, from the a-lanes
// into the e-lanes and back, over named temporaries so that the lanes stay in
// registers as far as they fit and no index arithmetic is left.
// permute_scalar above stays the readable reference.
#define OSTREL_KECCAK_CHI_ROW(E, r, RC)              \
    E##r##0 = b0 ^ (~b1 & b2) ^ (RC);                \
    E##r##1 = b1 ^ (~b2 & b3);                       \
    E##r##2 = b2 ^ (~b3 & b4);                       \
    E##r##3 = b3 ^ (~b4 & b0);                       \
    E##r##4 = b4 ^ (~b0 & b1);
// One round from the A lanes into the E lanes. Each group of five b values collects the source
// lanes that rho and pi bring into one output row: A11 has x = 1, y = 1, so it lands in row (2 +
// 3) % 5 = 0 at position 1, rotated by 44. The A lanes are only read, so E must be a different
// set. The round constant goes into lane 0 of row 0 alone, hence the 0 passed for the other rows.
#define OSTREL_KECCAK_ROUND(A, E, RC)                                                               \
    c0 = A##00 ^ A##10 ^ A##20 ^ A##30 ^ A##40;                                                    \
    c1 = A##01 ^ A##11 ^ A##21 ^ A##31 ^ A##41;                                                    \
    c2 = A##02 ^ A##12 ^ A##22 ^ A##32 ^ A##42;                                                    \
    c3 = A##03 ^ A##13 ^ A##23 ^ A##33 ^ A##43;                                                    \
    c4 = A##04 ^ A##14 ^ A##24 ^ A##34 ^ A##44;                                                    \
    d0 = c4 ^ rotl(c1, 1);                                                                         \
    d1 = c0 ^ rotl(c2, 1);                                                                         \
    d2 = c1 ^ rotl(c3, 1);                                                                         \
    d3 = c2 ^ rotl(c4, 1);                                                                         \
    d4 = c3 ^ rotl(c0, 1);                                                                         \
    b0 = A##00 ^ d0;                                                                               \
    b1 = rotl(A##11 ^ d1, 44);                                                                     \
    b2 = rotl(A##22 ^ d2, 43);                                                                     \
    b3 = rotl(A##33 ^ d3, 21);                                                                     \
    b4 = rotl(A##44 ^ d4, 14);                                                                     \
    OSTREL_KECCAK_CHI_ROW(E, 0, RC)                                                                \
    b0 = rotl(A##03 ^ d3, 28);                                                                     \
    b1 = rotl(A##14 ^ d4, 20);                                                                     \
    b2 = rotl(A##20 ^ d0, 3);                                                                      \
    b3 = rotl(A##31 ^ d1, 45);                                                                     \
    b4 = rotl(A##42 ^ d2, 61);                                                                     \
    OSTREL_KECCAK_CHI_ROW(E, 1, 0)                                                                 \
    b0 = rotl(A##01 ^ d1, 1);                                                                      \
    b1 = rotl(A##12 ^ d2, 6);                                                                      \
    b2 = rotl(A##23 ^ d3, 25);                                                                     \
    b3 = rotl(A##34 ^ d4, 8);                                                                      \
    b4 = rotl(A##40 ^ d0, 18);                                                                     \
    OSTREL_KECCAK_CHI_ROW(E, 2, 0)                                                                 \
    b0 = rotl(A##04 ^ d4, 27);                                                                     \
    b1 = rotl(A##10 ^ d0, 36);                                                                     \
    b2 = rotl(A##21 ^ d1, 10);                                                                     \
    b3 = rotl(A##32 ^ d2, 15);                                                                     \
    b4 = rotl(A##43 ^ d3, 56);                                                                     \
    OSTREL_KECCAK_CHI_ROW(E, 3, 0)                                                                 \
    b0 = rotl(A##02 ^ d2, 62);                                                                     \
    b1 = rotl(A##13 ^ d3, 55);                                                                     \
    b2 = rotl(A##24 ^ d4, 39);                                                                     \
    b3 = rotl(A##30 ^ d0, 41);                                                                     \
    b4 = rotl(A##41 ^ d1, 2);                                                                      \
    OSTREL_KECCAK_CHI_ROW(E, 4, 0)

namespace {

// Lane x + 5y of the state is named a<y><x>.
__attribute__((always_inline)) inline void permute_body(std::uint64_t* s) {
    std::uint64_t a00 = s[0], a01 = s[1], a02 = s[2], a03 = s[3], a04 = s[4];
    std::uint64_t a10 = s[5], a11 = s[6], a12 = s[7], a13 = s[8], a14 = s[9];
    std::uint64_t a20 = s[10], a21 = s[11], a22 = s[12], a23 = s[13], a24 = s[14];
    std::uint64_t a30 = s[15], a31 = s[16], a32 = s[17], a33 = s[18], a34 = s[19];
    std::uint64_t a40 = s[20], a41 = s[21], a42 = s[22], a43 = s[23], a44 = s[24];
    std::uint64_t e00, e01, e02, e03, e04, e10, e11, e12, e13, e14, e20, e21, e22, e23, e24;
    std::uint64_t e30, e31, e32, e33, e34, e40, e41, e42, e43, e44;
    std::uint64_t c0, c1, c2, c3, c4, d0, d1, d2, d3, d4, b0, b1, b2, b3, b4;
    // Each step goes a to e and back to a, so after 12 steps the result is in the a lanes, which
    // are the ones stored below.
    for (int round = 0; round < 24; round += 2) {
        OSTREL_KECCAK_ROUND(a, e, kRoundConstants[round])
        OSTREL_KECCAK_ROUND(e, a, kRoundConstants[round + 1])
    }
    s[0] = a00, s[1] = a01, s[2] = a02, s[3] = a03, s[4] = a04;
    s[5] = a10, s[6] = a11, s[7] = a12, s[8] = a13, s[9] = a14;
    s[10] = a20, s[11] = a21, s[12] = a22, s[13] = a23, s[14] = a24;
    s[15] = a30, s[16] = a31, s[17] = a32, s[18] = a33, s[19] = a34;
    s[20] = a40, s[21] = a41, s[22] = a42, s[23] = a43, s[24] = a44;
}

#undef OSTREL_KECCAK_ROUND
#undef OSTREL_KECCAK_CHI_ROW

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define OSTREL_KECCAK_BMI 1
bool detect_bmi() {
    // Must precede the feature queries when this could run before the static constructors have
    // finished.
    __builtin_cpu_init();
    return __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2");
}
#else
#define OSTREL_KECCAK_BMI 0
#endif

}  // namespace

// Uses no processor check, so it gives the baseline code path on any machine.
void permute_portable(std::uint64_t state[25]) { permute_body(state); }

bool have_bmi() {
#if OSTREL_KECCAK_BMI
    // The local static makes detection run once, even with several threads calling; later calls
    // just read the result.
    static const bool yes = detect_bmi();
    return yes;
#else
    return false;
#endif
}

#if OSTREL_KECCAK_BMI
// The same body where the processor has BMI1 and BMI2: chi's and-not becomes
// one instruction (andn) and the rotations leave their input intact (rorx),
// which saves about a fifth of the time.
__attribute__((target("bmi,bmi2"))) void permute_bmi(std::uint64_t state[25]) { permute_body(state); }
#else
// Keeps the symbol defined on other targets, where have_bmi() is false and permute() does not
// choose it.
void permute_bmi(std::uint64_t state[25]) { permute_body(state); }
#endif

// The shared body is force-inlined, so each branch holds its own copy, compiled for the
// instruction set of the function around it. The BMI copy may be entered only after the check, or
// the processor could meet instructions it lacks.
void permute(std::uint64_t state[25]) {
    if (have_bmi())
        permute_bmi(state);
    else
        permute_body(state);
}

void permute_x4_scalar(std::uint64_t lanes[100]) {
    std::uint64_t s[25];
    for (int j = 0; j < 4; ++j) {
        // Lane i of state j sits at 4 * i + j, so lane 2 of state 1 is lanes[9]. Each state is
        // gathered, permuted and scattered back in turn.
        for (int i = 0; i < 25; ++i) s[i] = lanes[4 * i + j];
        permute(s);
        for (int i = 0; i < 25; ++i) lanes[4 * i + j] = s[i];
    }
}

}  // namespace keccak

namespace {

// n bytes (n < 8) as the low end of a lane.
inline std::uint64_t partial_lane(const std::uint8_t* p, std::size_t n) {
    std::uint64_t w = 0;
    // The first byte goes lowest: 01 02 03 becomes 0x030201, and the upper bytes stay zero for the
    // padding to be XORed in.
    for (std::size_t b = 0; b < n; ++b) w |= static_cast<std::uint64_t>(p[b]) << (8 * b);
    return w;
}

}  // namespace

KeccakSponge::~KeccakSponge() { wipe(s_, sizeof s_); }

// Needed before a used sponge takes a new message: it clears the old state and lets the next
// squeeze pad again.
void KeccakSponge::reset() {
    wipe(s_, sizeof s_);
    pos_ = 0;
    squeezing_ = false;
}

// Lanes are little-endian, so byte k of the rate is byte k%8 of lane k/8.
static inline void xor_byte(std::uint64_t* s, std::size_t k, std::uint8_t v) {
    // Byte 10, for example, is in lane 1, shifted left by 16 bits.
    s[k / 8] ^= static_cast<std::uint64_t>(v) << (8 * (k % 8));
}
static inline std::uint8_t get_byte(const std::uint64_t* s, std::size_t k) {
    return static_cast<std::uint8_t>(s[k / 8] >> (8 * (k % 8)));
}

// May be called repeatedly, and the split between calls does not change the result. All input must
// come before the first squeeze, since from then on pos_ counts output bytes. On return pos_ is
// below rate_.
void KeccakSponge::absorb(const std::uint8_t* in, std::size_t n) {
    while (n > 0) {
        // The shortcut needs an empty block, because it XORs from lane 0 and leaves pos_ at 0.
        if (pos_ == 0 && n >= rate_ && rate_ % 8 == 0) {
            // Whole blocks, lane at a time.
            for (std::size_t i = 0; i < rate_ / 8; ++i) s_[i] ^= keccak::load_lane(in + 8 * i);
            keccak::permute(s_);
            in += rate_;
            n -= rate_;
            continue;
        }
        std::size_t take = rate_ - pos_ < n ? rate_ - pos_ : n;
        std::size_t i = 0;
        // Whole lanes can be used only from a lane boundary. With pos_ = 8 and 13 bytes to take,
        // one lane goes in at once and the other 5 bytes follow singly.
        if (pos_ % 8 == 0)
            for (; i + 8 <= take; i += 8) s_[(pos_ + i) / 8] ^= keccak::load_lane(in + i);
        for (; i < take; ++i) xor_byte(s_, pos_ + i, in[i]);
        pos_ += take;
        in += take;
        n -= take;
        // Permuting as soon as the block is full leaves finish() at least one free byte for the
        // padding, even when the message is a whole number of blocks.
        if (pos_ == rate_) {
            keccak::permute(s_);
            pos_ = 0;
        }
    }
}

void KeccakSponge::finish() {
    // XOR rather than assignment keeps the absorbed bytes, and lets both padding marks share one
    // byte when pos_ is rate_ - 1: a pad of 0x06 then gives 0x86.
    xor_byte(s_, pos_, pad_);
    xor_byte(s_, rate_ - 1, 0x80);
    keccak::permute(s_);
    pos_ = 0;
    squeezing_ = true;
}

void KeccakSponge::squeeze(std::uint8_t* out, std::size_t n) {
    // Pads on the first call only, so later calls continue the same output stream: squeezing 3
    // bytes and then 5 equals squeezing 8.
    if (!squeezing_) finish();
    while (n > 0) {
        // The next block is computed only when more bytes are wanted, so output that ends exactly
        // at a block boundary costs no extra permutation.
        if (pos_ == rate_) {
            keccak::permute(s_);
            pos_ = 0;
        }
        std::size_t take = rate_ - pos_ < n ? rate_ - pos_ : n;
        std::size_t i = 0;
        if (pos_ % 8 == 0)
            for (; i + 8 <= take; i += 8) keccak::store_lane(out + i, s_[(pos_ + i) / 8]);
        for (; i < take; ++i) out[i] = get_byte(s_, pos_ + i);
        pos_ += take;
        out += take;
        n -= take;
    }
}

// Differs from sha3_256 in the padding byte alone, yet the digests are unrelated; the two cannot
// be exchanged.
Hash32 keccak256(std::span<const std::uint8_t> in) {
    Keccak256 h;
    h.absorb(in);
    Hash32 out;
    h.squeeze(out.data(), out.size());
    return out;
}

Hash32 sha3_256(std::span<const std::uint8_t> in) {
    Sha3_256 h;
    h.absorb(in);
    Hash32 out;
    h.squeeze(out.data(), out.size());
    return out;
}

Hash64 sha3_512(std::span<const std::uint8_t> in) {
    Sha3_512 h;
    h.absorb(in);
    Hash64 out;
    h.squeeze(out.data(), out.size());
    return out;
}

// n only sets how much of the stream is read, so a shorter output is a prefix of a longer one for
// the same input.
void shake128(std::span<const std::uint8_t> in, std::uint8_t* out, std::size_t n) {
    Shake128 h;
    h.absorb(in);
    h.squeeze(out, n);
}

void shake256(std::span<const std::uint8_t> in, std::uint8_t* out, std::size_t n) {
    Shake256 h;
    h.absorb(in);
    h.squeeze(out, n);
}

// Hashes four messages in lockstep. They share rate, padding, input length and output length, so
// every lane pads and squeezes in the same step.
void sponge_x4(std::size_t rate, std::uint8_t pad, const std::uint8_t* const in[4], std::size_t inlen,
               std::uint8_t* const out[4], std::size_t outlen) {
    assert(rate % 8 == 0 && rate <= 168);
    std::uint64_t lanes[100] = {};
    const std::size_t rate_lanes = rate / 8;
    std::size_t off = 0;
    // Leaves fewer than rate bytes over. When inlen is a multiple of rate nothing is left, and the
    // block below is padding alone.
    while (inlen - off >= rate) {
        for (std::size_t i = 0; i < rate_lanes; ++i)
            for (int j = 0; j < 4; ++j) lanes[4 * i + j] ^= keccak::load_lane(in[j] + off + 8 * i);
        keccak::permute_x4(lanes);
        off += rate;
    }
    // The last, partial block with the padding; every rate used here is a
    // whole number of lanes.
    const std::size_t rest = inlen - off;
    // With 21 bytes left, full is 2 and tail is 5: two whole lanes go in, then lane 2 takes five
    // bytes with the pad at bit 40.
    const std::size_t full = rest / 8, tail = rest % 8;
    for (int j = 0; j < 4; ++j) {
        for (std::size_t i = 0; i < full; ++i) lanes[4 * i + j] ^= keccak::load_lane(in[j] + off + 8 * i);
        lanes[4 * full + j] ^= partial_lane(in[j] + off + 8 * full, tail) ^
                               (static_cast<std::uint64_t>(pad) << (8 * tail));
        // The top byte of the last rate lane is the last byte of the block, where the closing
        // padding bit belongs.
        lanes[4 * (rate_lanes - 1) + j] ^= 0x80ULL << 56;
    }
    keccak::permute_x4(lanes);
    std::size_t done = 0;
    for (;;) {
        const std::size_t take = outlen - done < rate ? outlen - done : rate;
        for (int j = 0; j < 4; ++j) {
            std::size_t k = 0;
            for (; k + 8 <= take; k += 8) keccak::store_lane(out[j] + done + k, lanes[4 * (k / 8) + j]);
            for (; k < take; ++k) out[j][done + k] = static_cast<std::uint8_t>(lanes[4 * (k / 8) + j] >> (8 * (k % 8)));
        }
        done += take;
        // Tested before permuting, so the last block is not followed by a needless permutation; an
        // outlen of 0 also leaves here.
        if (done == outlen) break;
        keccak::permute_x4(lanes);
    }
    wipe(lanes, sizeof lanes);
}

namespace {

// Copies n message bytes from offset off of the job's pieces.
void gather(const LaneJob& job, std::size_t off, std::size_t n, std::uint8_t* dst) {
    for (const auto& piece : job.in) {
        if (n == 0) break;
        // Skips pieces that lie wholly before the offset, and empty ones. With pieces of 10 and 20
        // bytes, off = 12 and n = 5, the first is passed over and bytes 2 to 6 of the second are
        // copied.
        if (off >= piece.size()) {
            off -= piece.size();
            continue;
        }
        const std::size_t take = piece.size() - off < n ? piece.size() - off : n;
        std::memcpy(dst, piece.data() + off, take);
        dst += take;
        n -= take;
        off = 0;
    }
}

// Progress of one lane: total and pos count input bytes, done counts output bytes. A null job
// marks the lane idle.
struct LaneState {
    LaneJob* job = nullptr;
    std::size_t total = 0, pos = 0, done = 0;
    bool squeezing = false;
};

}  // namespace

// Every step gathers the four lanes' next input blocks (zero for a lane that
// squeezes) and moves them into the interleaved states in one pass, which
// also clears the state of a lane that starts a new job; after the
// permutation one pass copies the four output blocks out.
void run_x4(LaneJob* jobs, std::size_t count) {
    alignas(32) std::uint64_t lanes[100] = {};
    alignas(32) std::uint8_t in[4][192] = {};
    alignas(32) std::uint8_t out[4][192];
    // One mask per lane for the next absorb: zero drops the lane's old state for a new job, all
    // ones carries it on.
    std::uint64_t keep[4] = {};
    bool dirty[4] = {};
    LaneState st[4];
    std::size_t next = 0;
    // The lane's next input block (the padded last one when the rest is
    // shorter than a block) into in[j].
    auto feed = [&](int j) {
        LaneState& l = st[j];
        const LaneJob& job = *l.job;
        const std::size_t rest = l.total - l.pos;
        // A rest of exactly one block goes in unpadded and a further, padding-only block follows;
        // with rate 136 and a 136-byte message, feed runs twice.
        if (rest >= job.rate) {
            gather(job, l.pos, job.rate, in[j]);
            l.pos += job.rate;
        } else {
            std::memset(in[j], 0, job.rate);
            gather(job, l.pos, rest, in[j]);
            in[j][rest] ^= job.pad;
            in[j][job.rate - 1] ^= 0x80;
            l.pos = l.total;
            // From here on the lane takes no more input, and the output is read after the next
            // permutation.
            l.squeezing = true;
        }
        dirty[j] = true;
    };
    auto no_input = [&](int j) {
        // The flag saves clearing a block again on each step of a long squeeze.
        if (dirty[j]) std::memset(in[j], 0, sizeof in[j]);
        dirty[j] = false;
    };
    // The next job on lane j, from a cleared state; none left leaves it idle.
    auto start = [&](int j) {
        st[j] = LaneState{};
        keep[j] = 0;
        // With no job left, the job pointer stays null and the lane carries zero input while the
        // others finish.
        if (next == count) return no_input(j);
        LaneJob& job = jobs[next++];
        assert(job.rate % 8 == 0 && job.rate <= 168);
        st[j].job = &job;
        for (const auto& piece : job.in) st[j].total += piece.size();
        feed(j);
    };
    // Loads the first job of each lane; with fewer than four jobs some lanes start idle, and with
    // none the loop below ends at once.
    for (int j = 0; j < 4; ++j) start(j);
    keccak::absorb_blocks_x4(lanes, in, keep);
    for (;;) {
        int active = 0;
        for (const auto& l : st) active += l.job != nullptr;
        if (active == 0) break;
        keccak::permute_x4(lanes);
        bool squeezed = false;
        // Output is copied out only if some lane is squeezing, so steps in which all lanes still
        // absorb skip that pass.
        for (const auto& l : st) squeezed = squeezed || (l.job != nullptr && l.squeezing);
        if (squeezed) keccak::extract_blocks_x4(lanes, out);
        for (int j = 0; j < 4; ++j) {
            LaneState& l = st[j];
            // Set before start() can run, because start() resets it to zero for a new job; the
            // other order would carry the old state into the next message.
            keep[j] = ~std::uint64_t{0};
            if (l.job == nullptr) {
                no_input(j);
                continue;
            }
            if (!l.squeezing) {
                feed(j);
                continue;
            }
            const LaneJob& job = *l.job;
            bool finished;
            // A callback is given whole blocks of rate bytes until it returns true; out and outlen
            // are not used then.
            if (job.take != nullptr) {
                finished = job.take(job.ctx, out[j], job.rate);
            } else {
                // The last copy is cut to what is still wanted: an outlen of 200 at rate 136 takes
                // 136 bytes, then 64.
                const std::size_t n = job.outlen - l.done < job.rate ? job.outlen - l.done : job.rate;
                std::memcpy(job.out + l.done, out[j], n);
                l.done += n;
                finished = l.done == job.outlen;
            }
            // A finished lane gets its next job in the same step, so lanes need not wait for each
            // other and jobs may finish out of order.
            if (finished)
                start(j);
            else
                no_input(j);
        }
        // One pass for all lanes, after each has settled its block and mask for the coming
        // permutation.
        keccak::absorb_blocks_x4(lanes, in, keep);
    }
    // All three buffers go, since input blocks and output can be as secret as the state itself.
    wipe(lanes, sizeof lanes);
    wipe(in, sizeof in);
    wipe(out, sizeof out);
}

}  // namespace ostrel
