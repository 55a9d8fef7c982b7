/*
 * Computes the Keccak-f[1600] permutation and builds on it the fixed-length hashes, the SHAKE
 * functions and a four-way sponge. Input is XORed into the first rate bytes of a 25-word state,
 * which is permuted each time that part fills; output is read back from the same bytes.
 * KeccakSponge keeps its place in pos_ across calls, so data may arrive and leave in pieces. The
 * order is absorb, then squeeze, whose first call adds the padding, then reset before another
 * message. sponge_x4 does the same work in one call on four interleaved states.
 */
#include "keccak.h"

#include <cstring>

#include "secret.h"

namespace ostrel {
namespace keccak {
namespace {

constexpr std::uint64_t kRoundConstants[24] = {
    0x0000000000000001ULL, 0x0000000000008082ULL, 0x800000000000808aULL, 0x8000000080008000ULL,
    0x000000000000808bULL, 0x0000000080000001ULL, 0x8000000080008081ULL, 0x8000000000008009ULL,
    0x000000000000008aULL, 0x0000000000000088ULL, 0x0000000080008009ULL, 0x000000008000000aULL,
    0x000000008000808bULL, 0x800000000000008bULL, 0x8000000000008089ULL, 0x8000000000008003ULL,
    0x8000000000008002ULL, 0x8000000000000080ULL, 0x000000000000800aULL, 0x800000008000000aULL,
    0x8000000080008081ULL, 0x8000000000008080ULL, 0x0000000080000001ULL, 0x8000000080008008ULL,
};

// A zero count is handled apart because x >> 64 is undefined in C++, and kRho starts with 0.
inline std::uint64_t rotl(std::uint64_t x, unsigned n) { return n == 0 ? x : (x << n) | (x >> (64 - n)); }

}  // namespace

// Straight-line rounds: theta, rho and pi fused, then chi and iota.
void permute_scalar(std::uint64_t a[25]) {
    for (int round = 0; round < 24; ++round) {
        std::uint64_t c[5], d[5];
        for (int x = 0; x < 5; ++x) c[x] = a[x] ^ a[x + 5] ^ a[x + 10] ^ a[x + 15] ^ a[x + 20];
        // (x + 4) % 5 is the column to the left, written so that the index can't go negative.
        for (int x = 0; x < 5; ++x) d[x] = c[(x + 4) % 5] ^ rotl(c[(x + 1) % 5], 1);

        // b[y, 2x + 3y] = rot(a[x, y] ^ d[x], r[x, y])
        std::uint64_t b[25];
        static constexpr unsigned kRho[25] = {
            0, 1, 62, 28, 27, 36, 44, 6, 55, 20, 3, 10, 43, 25, 39, 41, 45, 15, 21, 8, 18, 2, 61, 56, 14,
        };
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 5; ++x) {
                int i = x + 5 * y;
                int nx = y, ny = (2 * x + 3 * y) % 5;
                // For x = 1, y = 0 the lane at index 1 is rotated by 1 and lands at nx = 0, ny =
                // 2, so b[10].
                b[nx + 5 * ny] = rotl(a[i] ^ d[x], kRho[i]);
            }
        // Reading from b while writing a matters: each output needs the old values of its two
        // right-hand neighbours.
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 5; ++x)
                a[x + 5 * y] = b[x + 5 * y] ^ (~b[(x + 1) % 5 + 5 * y] & b[(x + 2) % 5 + 5 * y]);
        // Without this constant the rounds would all be alike and an all-zero state would map to
        // itself.
        a[0] ^= kRoundConstants[round];
    }
}

void permute(std::uint64_t state[25]) { permute_scalar(state); }

// Word i of state j sits at lanes[4 * i + j], so word 2 of state 3 is lanes[11]. Each state is
// gathered, permuted and scattered back.
void permute_x4_scalar(std::uint64_t lanes[100]) {
    std::uint64_t s[25];
    for (int j = 0; j < 4; ++j) {
        for (int i = 0; i < 25; ++i) s[i] = lanes[4 * i + j];
        permute_scalar(s);
        for (int i = 0; i < 25; ++i) lanes[4 * i + j] = s[i];
    }
}

}  // namespace keccak

KeccakSponge::~KeccakSponge() { wipe(s_, sizeof s_); }

void KeccakSponge::reset() {
    wipe(s_, sizeof s_);
    pos_ = 0;
    squeezing_ = false;
}

// Lanes are little-endian, so byte k of the rate is byte k%8 of lane k/8.
static inline void xor_byte(std::uint64_t* s, std::size_t k, std::uint8_t v) {
    s[k / 8] ^= static_cast<std::uint64_t>(v) << (8 * (k % 8));
}
static inline std::uint8_t get_byte(const std::uint64_t* s, std::size_t k) {
    return static_cast<std::uint8_t>(s[k / 8] >> (8 * (k % 8)));
}

void KeccakSponge::absorb(const std::uint8_t* in, std::size_t n) {
    while (n > 0) {
        // Whole lanes can be XORed only from the start of a block and when the rate is a multiple
        // of 8; otherwise the bytewise path below takes over.
        if (pos_ == 0 && n >= rate_ && rate_ % 8 == 0) {
            // Whole blocks, lane at a time.
            for (std::size_t i = 0; i < rate_ / 8; ++i) {
                std::uint64_t w = 0;
                // Going from byte 7 down to byte 0 gives the little-endian lane on a host of
                // either byte order.
                for (int b = 7; b >= 0; --b) w = (w << 8) | in[8 * i + b];
                s_[i] ^= w;
            }
            keccak::permute(s_);
            in += rate_;
            n -= rate_;
            continue;
        }
        std::size_t take = rate_ - pos_ < n ? rate_ - pos_ : n;
        for (std::size_t i = 0; i < take; ++i) xor_byte(s_, pos_ + i, in[i]);
        pos_ += take;
        in += take;
        n -= take;
        // A full block is permuted at once, so pos_ is below rate_ on return and finish() has room
        // for the pad byte.
        if (pos_ == rate_) {
            keccak::permute(s_);
            pos_ = 0;
        }
    }
}

void KeccakSponge::finish() {
    xor_byte(s_, pos_, pad_);
    // With one byte free, both XORs hit the same byte: a pad of 0x01 then gives 0x81.
    xor_byte(s_, rate_ - 1, 0x80);
    keccak::permute(s_);
    pos_ = 0;
    squeezing_ = true;
}

void KeccakSponge::squeeze(std::uint8_t* out, std::size_t n) {
    if (!squeezing_) finish();
    while (n > 0) {
        // The permutation waits until more output is wanted. At a rate of 136, reading 136 bytes
        // leaves pos_ at 136, and the next non-empty read permutes first.
        if (pos_ == rate_) {
            keccak::permute(s_);
            pos_ = 0;
        }
        std::size_t take = rate_ - pos_ < n ? rate_ - pos_ : n;
        for (std::size_t i = 0; i < take; ++i) out[i] = get_byte(s_, pos_ + i);
        pos_ += take;
        out += take;
        n -= take;
    }
}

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

}  // namespace ostrel

namespace ostrel {

// All four inputs share one length, as do the outputs. Nothing is written until all input is
// absorbed, so an output buffer may overlap an input.
void sponge_x4(std::size_t rate, std::uint8_t pad, const std::uint8_t* const in[4], std::size_t inlen,
               std::uint8_t* const out[4], std::size_t outlen) {
    std::uint64_t lanes[100] = {};
    auto xor_in = [&](int j, std::size_t k, std::uint8_t v) {
        lanes[4 * (k / 8) + j] ^= static_cast<std::uint64_t>(v) << (8 * (k % 8));
    };
    std::size_t off = 0;
    // off never passes inlen, so the unsigned difference can't wrap. At rate 136, 272 bytes take
    // two passes and leave rest = 0, a final block of padding alone.
    while (inlen - off >= rate) {
        for (int j = 0; j < 4; ++j)
            for (std::size_t k = 0; k < rate; ++k) xor_in(j, k, in[j][off + k]);
        keccak::permute_x4(lanes);
        off += rate;
    }
    std::size_t rest = inlen - off;
    for (int j = 0; j < 4; ++j) {
        for (std::size_t k = 0; k < rest; ++k) xor_in(j, k, in[j][off + k]);
        xor_in(j, rest, pad);
        xor_in(j, rate - 1, 0x80);
    }
    keccak::permute_x4(lanes);
    std::size_t done = 0;
    for (;;) {
        std::size_t take = outlen - done < rate ? outlen - done : rate;
        for (int j = 0; j < 4; ++j)
            for (std::size_t k = 0; k < take; ++k)
                out[j][done + k] = static_cast<std::uint8_t>(lanes[4 * (k / 8) + j] >> (8 * (k % 8)));
        done += take;
        // Leaving before the permutation saves a needless one after the last block, and also ends
        // the loop when outlen is 0.
        if (done == outlen) break;
        keccak::permute_x4(lanes);
    }
    wipe(lanes, sizeof lanes);
}

}  // namespace ostrel
