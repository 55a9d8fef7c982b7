#include "keccak.h"

#include <cassert>
#include <cstring>

#include "secret.h"

namespace ostrel {
namespace keccak {
namespace {

inline std::uint64_t rotl(std::uint64_t x, unsigned n) { return n == 0 ? x : (x << n) | (x >> (64 - n)); }

}  // namespace

// Straight-line rounds: theta, rho and pi fused, then chi and iota.
void permute_scalar(std::uint64_t a[25]) {
    for (int round = 0; round < 24; ++round) {
        std::uint64_t c[5], d[5];
        for (int x = 0; x < 5; ++x) c[x] = a[x] ^ a[x + 5] ^ a[x + 10] ^ a[x + 15] ^ a[x + 20];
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
                b[nx + 5 * ny] = rotl(a[i] ^ d[x], kRho[i]);
            }
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 5; ++x)
                a[x + 5 * y] = b[x + 5 * y] ^ (~b[(x + 1) % 5 + 5 * y] & b[(x + 2) % 5 + 5 * y]);
        a[0] ^= kRoundConstants[round];
    }
}

// The fast single-state permutation: every round written out over named
// temporaries so that the compiler keeps the lanes in registers and needs no
// index arithmetic. Each round reads every lane before it writes any. permute_scalar above stays the readable reference.
void permute(std::uint64_t state[25]) {
    std::uint64_t* const a = state;
    for (int round = 0; round < 24; ++round) {
        const std::uint64_t c0 = ((((a[0] ^ a[5]) ^ a[10]) ^ a[15]) ^ a[20]);
        const std::uint64_t c1 = ((((a[1] ^ a[6]) ^ a[11]) ^ a[16]) ^ a[21]);
        const std::uint64_t c2 = ((((a[2] ^ a[7]) ^ a[12]) ^ a[17]) ^ a[22]);
        const std::uint64_t c3 = ((((a[3] ^ a[8]) ^ a[13]) ^ a[18]) ^ a[23]);
        const std::uint64_t c4 = ((((a[4] ^ a[9]) ^ a[14]) ^ a[19]) ^ a[24]);
        const std::uint64_t d0 = (c4 ^ rotl(c1, 1));
        const std::uint64_t d1 = (c0 ^ rotl(c2, 1));
        const std::uint64_t d2 = (c1 ^ rotl(c3, 1));
        const std::uint64_t d3 = (c2 ^ rotl(c4, 1));
        const std::uint64_t d4 = (c3 ^ rotl(c0, 1));
        const std::uint64_t b0 = (a[0] ^ d0);
        const std::uint64_t b10 = rotl((a[1] ^ d1), 1);
        const std::uint64_t b20 = rotl((a[2] ^ d2), 62);
        const std::uint64_t b5 = rotl((a[3] ^ d3), 28);
        const std::uint64_t b15 = rotl((a[4] ^ d4), 27);
        const std::uint64_t b16 = rotl((a[5] ^ d0), 36);
        const std::uint64_t b1 = rotl((a[6] ^ d1), 44);
        const std::uint64_t b11 = rotl((a[7] ^ d2), 6);
        const std::uint64_t b21 = rotl((a[8] ^ d3), 55);
        const std::uint64_t b6 = rotl((a[9] ^ d4), 20);
        const std::uint64_t b7 = rotl((a[10] ^ d0), 3);
        const std::uint64_t b17 = rotl((a[11] ^ d1), 10);
        const std::uint64_t b2 = rotl((a[12] ^ d2), 43);
        const std::uint64_t b12 = rotl((a[13] ^ d3), 25);
        const std::uint64_t b22 = rotl((a[14] ^ d4), 39);
        const std::uint64_t b23 = rotl((a[15] ^ d0), 41);
        const std::uint64_t b8 = rotl((a[16] ^ d1), 45);
        const std::uint64_t b18 = rotl((a[17] ^ d2), 15);
        const std::uint64_t b3 = rotl((a[18] ^ d3), 21);
        const std::uint64_t b13 = rotl((a[19] ^ d4), 8);
        const std::uint64_t b14 = rotl((a[20] ^ d0), 18);
        const std::uint64_t b24 = rotl((a[21] ^ d1), 2);
        const std::uint64_t b9 = rotl((a[22] ^ d2), 61);
        const std::uint64_t b19 = rotl((a[23] ^ d3), 56);
        const std::uint64_t b4 = rotl((a[24] ^ d4), 14);
        a[0] = (b0 ^ (~b1 & b2));
        a[1] = (b1 ^ (~b2 & b3));
        a[2] = (b2 ^ (~b3 & b4));
        a[3] = (b3 ^ (~b4 & b0));
        a[4] = (b4 ^ (~b0 & b1));
        a[5] = (b5 ^ (~b6 & b7));
        a[6] = (b6 ^ (~b7 & b8));
        a[7] = (b7 ^ (~b8 & b9));
        a[8] = (b8 ^ (~b9 & b5));
        a[9] = (b9 ^ (~b5 & b6));
        a[10] = (b10 ^ (~b11 & b12));
        a[11] = (b11 ^ (~b12 & b13));
        a[12] = (b12 ^ (~b13 & b14));
        a[13] = (b13 ^ (~b14 & b10));
        a[14] = (b14 ^ (~b10 & b11));
        a[15] = (b15 ^ (~b16 & b17));
        a[16] = (b16 ^ (~b17 & b18));
        a[17] = (b17 ^ (~b18 & b19));
        a[18] = (b18 ^ (~b19 & b15));
        a[19] = (b19 ^ (~b15 & b16));
        a[20] = (b20 ^ (~b21 & b22));
        a[21] = (b21 ^ (~b22 & b23));
        a[22] = (b22 ^ (~b23 & b24));
        a[23] = (b23 ^ (~b24 & b20));
        a[24] = (b24 ^ (~b20 & b21));

        a[0] ^= kRoundConstants[round];
    }
}

void permute_x4_scalar(std::uint64_t lanes[100]) {
    std::uint64_t s[25];
    for (int j = 0; j < 4; ++j) {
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
    for (std::size_t b = 0; b < n; ++b) w |= static_cast<std::uint64_t>(p[b]) << (8 * b);
    return w;
}

}  // namespace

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
        if (pos_ % 8 == 0)
            for (; i + 8 <= take; i += 8) s_[(pos_ + i) / 8] ^= keccak::load_lane(in + i);
        for (; i < take; ++i) xor_byte(s_, pos_ + i, in[i]);
        pos_ += take;
        in += take;
        n -= take;
        if (pos_ == rate_) {
            keccak::permute(s_);
            pos_ = 0;
        }
    }
}

void KeccakSponge::finish() {
    xor_byte(s_, pos_, pad_);
    xor_byte(s_, rate_ - 1, 0x80);
    keccak::permute(s_);
    pos_ = 0;
    squeezing_ = true;
}

void KeccakSponge::squeeze(std::uint8_t* out, std::size_t n) {
    if (!squeezing_) finish();
    while (n > 0) {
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

void sponge_x4(std::size_t rate, std::uint8_t pad, const std::uint8_t* const in[4], std::size_t inlen,
               std::uint8_t* const out[4], std::size_t outlen) {
    assert(rate % 8 == 0 && rate <= 168);
    std::uint64_t lanes[100] = {};
    const std::size_t rate_lanes = rate / 8;
    std::size_t off = 0;
    while (inlen - off >= rate) {
        for (std::size_t i = 0; i < rate_lanes; ++i)
            for (int j = 0; j < 4; ++j) lanes[4 * i + j] ^= keccak::load_lane(in[j] + off + 8 * i);
        keccak::permute_x4(lanes);
        off += rate;
    }
    // The last, partial block with the padding; every rate used here is a
    // whole number of lanes.
    const std::size_t rest = inlen - off;
    const std::size_t full = rest / 8, tail = rest % 8;
    for (int j = 0; j < 4; ++j) {
        for (std::size_t i = 0; i < full; ++i) lanes[4 * i + j] ^= keccak::load_lane(in[j] + off + 8 * i);
        lanes[4 * full + j] ^= partial_lane(in[j] + off + 8 * full, tail) ^
                               (static_cast<std::uint64_t>(pad) << (8 * tail));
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
        if (done == outlen) break;
        keccak::permute_x4(lanes);
    }
    wipe(lanes, sizeof lanes);
}

}  // namespace ostrel
