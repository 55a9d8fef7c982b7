// Keccak-f[1600] and the hashes built on it: Keccak-256 (Ethereum padding),
// SHA3-256, SHA3-512, SHAKE128 and SHAKE256 with incremental absorb/squeeze.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace ostrel {
namespace keccak {

// Lanes are little-endian: byte k of the state is byte k % 8 of lane k / 8.
// The byte loops keep other hosts correct.
inline std::uint64_t load_lane(const std::uint8_t* p) {
    std::uint64_t w;
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(&w, p, 8);
    } else {
        w = 0;
        for (int b = 7; b >= 0; --b) w = (w << 8) | p[b];
    }
    return w;
}
inline void store_lane(std::uint8_t* p, std::uint64_t w) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(p, &w, 8);
    } else {
        for (int b = 0; b < 8; ++b) p[b] = static_cast<std::uint8_t>(w >> (8 * b));
    }
}

// The iota constants of the 24 rounds, for every permutation body.
inline constexpr std::uint64_t kRoundConstants[24] = {
    0x0000000000000001ULL, 0x0000000000008082ULL, 0x800000000000808aULL, 0x8000000080008000ULL,
    0x000000000000808bULL, 0x0000000080000001ULL, 0x8000000080008081ULL, 0x8000000000008009ULL,
    0x000000000000008aULL, 0x0000000000000088ULL, 0x0000000080008009ULL, 0x000000008000000aULL,
    0x000000008000808bULL, 0x800000000000008bULL, 0x8000000000008089ULL, 0x8000000000008003ULL,
    0x8000000000008002ULL, 0x8000000000000080ULL, 0x000000000000800aULL, 0x800000008000000aULL,
    0x8000000080008081ULL, 0x8000000000008080ULL, 0x0000000080000001ULL, 0x8000000080008008ULL,
};

// One permutation of a single state (lanes little-endian, index x + 5y).
// Uses BMI1/BMI2 when the processor has them.
void permute(std::uint64_t state[25]);
// The bodies behind permute, for tests and benchmarks; call permute_bmi only
// when have_bmi() is true.
void permute_portable(std::uint64_t state[25]);
void permute_bmi(std::uint64_t state[25]);
bool have_bmi();
// Reference scalar permutation, kept for the four-way path's tests.
void permute_scalar(std::uint64_t state[25]);

// Four independent states, interleaved lane by lane: lanes[4*i + j] is lane i
// of state j. Uses AVX-512VL or AVX2 when the processor has it, else four
// scalar calls.
void permute_x4(std::uint64_t lanes[100]);
void permute_x4_scalar(std::uint64_t lanes[100]);
bool have_avx2();
bool have_avx512vl();
// The vector bodies behind permute_x4, for tests and benchmarks; call each
// only when its have_...() is true.
void permute_x4_avx2(std::uint64_t lanes[100]);
void permute_x4_avx512(std::uint64_t lanes[100]);

// Block transfer for lane jobs: each state j becomes (state & keep[j]) with
// the first 24 lanes XORed with blocks[j]; and the first 24 lanes of every
// state copied out, as bytes. The AVX2 bodies transpose four lanes of four states at a
// time; call them only when have_avx2() is true.
void absorb_blocks_x4(std::uint64_t lanes[100], const std::uint8_t blocks[4][192], const std::uint64_t keep[4]);
void extract_blocks_x4(const std::uint64_t lanes[100], std::uint8_t blocks[4][192]);
void absorb_blocks_x4_portable(std::uint64_t lanes[100], const std::uint8_t blocks[4][192], const std::uint64_t keep[4]);
void extract_blocks_x4_portable(const std::uint64_t lanes[100], std::uint8_t blocks[4][192]);
void absorb_blocks_x4_avx2(std::uint64_t lanes[100], const std::uint8_t blocks[4][192], const std::uint64_t keep[4]);
void extract_blocks_x4_avx2(const std::uint64_t lanes[100], std::uint8_t blocks[4][192]);

}  // namespace keccak

// A sponge with byte-granular absorb and squeeze. The first squeeze pads and
// finishes absorbing; after that only squeeze is allowed.
class KeccakSponge {
public:
    KeccakSponge(std::size_t rate, std::uint8_t pad) : rate_(rate), pad_(pad) {}
    ~KeccakSponge();
    KeccakSponge(const KeccakSponge&) = default;
    KeccakSponge& operator=(const KeccakSponge&) = default;

    void absorb(const std::uint8_t* in, std::size_t n);
    void absorb(std::span<const std::uint8_t> in) { absorb(in.data(), in.size()); }
    void squeeze(std::uint8_t* out, std::size_t n);
    void squeeze(std::span<std::uint8_t> out) { squeeze(out.data(), out.size()); }
    // Back to the empty state, same rate and padding.
    void reset();

    std::size_t rate() const { return rate_; }
    // Raw access for callers that batch permutations themselves.
    std::uint64_t* state() { return s_; }

private:
    void finish();
    std::uint64_t s_[25] = {};
    std::size_t rate_;
    std::size_t pos_ = 0;
    std::uint8_t pad_;
    bool squeezing_ = false;
};

struct Shake128 : KeccakSponge { Shake128() : KeccakSponge(168, 0x1f) {} };
struct Shake256 : KeccakSponge { Shake256() : KeccakSponge(136, 0x1f) {} };
struct Sha3_256 : KeccakSponge { Sha3_256() : KeccakSponge(136, 0x06) {} };
struct Sha3_512 : KeccakSponge { Sha3_512() : KeccakSponge(72, 0x06) {} };
struct Keccak256 : KeccakSponge { Keccak256() : KeccakSponge(136, 0x01) {} };

using Hash32 = std::array<std::uint8_t, 32>;
using Hash64 = std::array<std::uint8_t, 64>;

Hash32 keccak256(std::span<const std::uint8_t> in);
Hash32 sha3_256(std::span<const std::uint8_t> in);
Hash64 sha3_512(std::span<const std::uint8_t> in);
void shake128(std::span<const std::uint8_t> in, std::uint8_t* out, std::size_t n);
void shake256(std::span<const std::uint8_t> in, std::uint8_t* out, std::size_t n);

// Four independent one-shot sponges over inputs of one common length, for
// callers with independent hashes (hash-tree leaves, one-time key chains).
void sponge_x4(std::size_t rate, std::uint8_t pad, const std::uint8_t* const in[4], std::size_t inlen,
               std::uint8_t* const out[4], std::size_t outlen);
inline void shake256_x4(const std::uint8_t* const in[4], std::size_t inlen, std::uint8_t* const out[4],
                        std::size_t outlen) {
    sponge_x4(136, 0x1f, in, inlen, out, outlen);
}
// One sponge of run_x4: a message of up to three pieces, absorbed in order
// at the given rate and padding, then squeezed block by block. The blocks go
// to `take` when it is set (it returns true once it has all it needs), else
// the first outlen bytes go to out.
struct LaneJob {
    std::size_t rate = 0;
    std::uint8_t pad = 0x1f;
    std::span<const std::uint8_t> in[3];
    std::uint8_t* out = nullptr;
    std::size_t outlen = 0;
    bool (*take)(void* ctx, const std::uint8_t* block, std::size_t len) = nullptr;
    void* ctx = nullptr;
};
// Runs the jobs on the four lanes of the four-way permutation: each lane
// takes the next job as soon as its own is done, so independent sponges of
// different lengths (a long hash beside short samplers) share the
// permutations. Which lane runs which job, and when, depends only on the
// jobs' lengths and on what their take functions return.
void run_x4(LaneJob* jobs, std::size_t count);

inline void keccak256_x4(const std::uint8_t* const in[4], std::size_t inlen, std::uint8_t* const out[4]) {
    sponge_x4(136, 0x01, in, inlen, out, 32);
}

}  // namespace ostrel
