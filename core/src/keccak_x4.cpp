// Four Keccak-f[1600] permutations at once: one 256-bit register holds the
// same lane of four states, which is exactly the interleaved layout of
// permute_x4. Only this function is compiled for AVX2, so the rest of the
// build runs on any x86-64; the choice is made once at run time.
#include <immintrin.h>

#include "keccak.h"

namespace ostrel::keccak {
namespace {

// Entry i belongs to round i, so the order is part of the algorithm. The loop in permute_x4_avx2
// XORs it into lane 0 of all four states.
constexpr std::uint64_t kRc[24] = {
    0x0000000000000001ULL, 0x0000000000008082ULL, 0x800000000000808aULL, 0x8000000080008000ULL,
    0x000000000000808bULL, 0x0000000080000001ULL, 0x8000000080008081ULL, 0x8000000000008009ULL,
    0x000000000000008aULL, 0x0000000000000088ULL, 0x0000000080008009ULL, 0x000000008000000aULL,
    0x000000008000808bULL, 0x800000000000008bULL, 0x8000000000008089ULL, 0x8000000000008003ULL,
    0x8000000000008002ULL, 0x8000000000000080ULL, 0x000000000000800aULL, 0x800000008000000aULL,
    0x8000000080008081ULL, 0x8000000000008080ULL, 0x0000000080000001ULL, 0x8000000080008008ULL,
};

// The target attribute lets these helpers use AVX2 intrinsics without a build-wide flag, and
// always_inline folds them into their caller. That caller must carry the same target, as
// permute_x4_avx2 does, or the compiler refuses to inline them.
#define OSTREL_AVX2 __attribute__((target("avx2"), always_inline)) inline

// AVX2 has no 64-bit rotate, so the bits shifted out at the top are brought back by a right shift.
// With n = 1, 0x8000000000000001 becomes 0x3.
OSTREL_AVX2 __m256i rol(__m256i x, int n) {
    return _mm256_or_si256(_mm256_slli_epi64(x, n), _mm256_srli_epi64(x, 64 - n));
}
// Rotations by whole bytes are one byte shuffle.
OSTREL_AVX2 __m256i rol8(__m256i x) {
    // Each entry names the source byte for its position. Lanes are little-endian, so taking byte 7
    // first moves the top byte to the bottom: 0x1122334455667788 becomes 0x2233445566778811. The
    // shuffle works inside each 128-bit half, hence indexes 0 to 15 given twice.
    const __m256i m = _mm256_setr_epi8(7, 0, 1, 2, 3, 4, 5, 6, 15, 8, 9, 10, 11, 12, 13, 14,
                                       7, 0, 1, 2, 3, 4, 5, 6, 15, 8, 9, 10, 11, 12, 13, 14);
    return _mm256_shuffle_epi8(x, m);
}
OSTREL_AVX2 __m256i rol56(__m256i x) {
    // A left rotation by 56 equals a right rotation by 8: 0x1122334455667788 becomes
    // 0x8811223344556677.
    const __m256i m = _mm256_setr_epi8(1, 2, 3, 4, 5, 6, 7, 0, 9, 10, 11, 12, 13, 14, 15, 8,
                                       1, 2, 3, 4, 5, 6, 7, 0, 9, 10, 11, 12, 13, 14, 15, 8);
    return _mm256_shuffle_epi8(x, m);
}

// Running this on a CPU without AVX2 is an illegal instruction, so permute_x4 asks have_avx2
// first.
__attribute__((target("avx2"))) void permute_x4_avx2(std::uint64_t lanes[100]) {
    __m256i s[25];
    // Register i takes lanes[4 * i] to lanes[4 * i + 3], so lanes[21] is lane 5 of state 1. The
    // unaligned load puts no alignment demand on the caller.
    for (int i = 0; i < 25; ++i) s[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lanes + 4 * i));
    for (int round = 0; round < 24; ++round) {
        // Theta: the lane at column x, row y is s[x + 5 * y], and c0 to c4 are the column
        // parities.
        const __m256i c0 = _mm256_xor_si256(_mm256_xor_si256(_mm256_xor_si256(_mm256_xor_si256(s[0], s[5]), s[10]), s[15]), s[20]);
        const __m256i c1 = _mm256_xor_si256(_mm256_xor_si256(_mm256_xor_si256(_mm256_xor_si256(s[1], s[6]), s[11]), s[16]), s[21]);
        const __m256i c2 = _mm256_xor_si256(_mm256_xor_si256(_mm256_xor_si256(_mm256_xor_si256(s[2], s[7]), s[12]), s[17]), s[22]);
        const __m256i c3 = _mm256_xor_si256(_mm256_xor_si256(_mm256_xor_si256(_mm256_xor_si256(s[3], s[8]), s[13]), s[18]), s[23]);
        const __m256i c4 = _mm256_xor_si256(_mm256_xor_si256(_mm256_xor_si256(_mm256_xor_si256(s[4], s[9]), s[14]), s[19]), s[24]);
        // The value for column x mixes the parity of column x - 1 with that of column x + 1
        // rotated by one, both modulo 5.
        const __m256i d0 = _mm256_xor_si256(c4, rol(c1, 1));
        const __m256i d1 = _mm256_xor_si256(c0, rol(c2, 1));
        const __m256i d2 = _mm256_xor_si256(c1, rol(c3, 1));
        const __m256i d3 = _mm256_xor_si256(c2, rol(c4, 1));
        const __m256i d4 = _mm256_xor_si256(c3, rol(c0, 1));
        // Rho and pi in one step: a lane is rotated by its fixed offset and moves from (x, y) to
        // (y, 2x + 3y) modulo 5. For example s[6], at (1, 1), lands at (1, 0), which is b1.
        const __m256i b0 = _mm256_xor_si256(s[0], d0);
        const __m256i b10 = rol(_mm256_xor_si256(s[1], d1), 1);
        const __m256i b20 = rol(_mm256_xor_si256(s[2], d2), 62);
        const __m256i b5 = rol(_mm256_xor_si256(s[3], d3), 28);
        const __m256i b15 = rol(_mm256_xor_si256(s[4], d4), 27);
        const __m256i b16 = rol(_mm256_xor_si256(s[5], d0), 36);
        const __m256i b1 = rol(_mm256_xor_si256(s[6], d1), 44);
        const __m256i b11 = rol(_mm256_xor_si256(s[7], d2), 6);
        const __m256i b21 = rol(_mm256_xor_si256(s[8], d3), 55);
        const __m256i b6 = rol(_mm256_xor_si256(s[9], d4), 20);
        const __m256i b7 = rol(_mm256_xor_si256(s[10], d0), 3);
        const __m256i b17 = rol(_mm256_xor_si256(s[11], d1), 10);
        const __m256i b2 = rol(_mm256_xor_si256(s[12], d2), 43);
        const __m256i b12 = rol(_mm256_xor_si256(s[13], d3), 25);
        const __m256i b22 = rol(_mm256_xor_si256(s[14], d4), 39);
        const __m256i b23 = rol(_mm256_xor_si256(s[15], d0), 41);
        const __m256i b8 = rol(_mm256_xor_si256(s[16], d1), 45);
        const __m256i b18 = rol(_mm256_xor_si256(s[17], d2), 15);
        const __m256i b3 = rol(_mm256_xor_si256(s[18], d3), 21);
        const __m256i b13 = rol8(_mm256_xor_si256(s[19], d4));
        const __m256i b14 = rol(_mm256_xor_si256(s[20], d0), 18);
        const __m256i b24 = rol(_mm256_xor_si256(s[21], d1), 2);
        const __m256i b9 = rol(_mm256_xor_si256(s[22], d2), 61);
        const __m256i b19 = rol56(_mm256_xor_si256(s[23], d3));
        const __m256i b4 = rol(_mm256_xor_si256(s[24], d4), 14);
        // Chi works on rows of five: b[x] ^ (~b[x + 1] & b[x + 2]). The andnot intrinsic inverts
        // its first argument, so the operands cannot be swapped. Reading from the b values keeps
        // the overwriting of s harmless.
        s[0] = _mm256_xor_si256(b0, _mm256_andnot_si256(b1, b2));
        s[1] = _mm256_xor_si256(b1, _mm256_andnot_si256(b2, b3));
        s[2] = _mm256_xor_si256(b2, _mm256_andnot_si256(b3, b4));
        s[3] = _mm256_xor_si256(b3, _mm256_andnot_si256(b4, b0));
        s[4] = _mm256_xor_si256(b4, _mm256_andnot_si256(b0, b1));
        s[5] = _mm256_xor_si256(b5, _mm256_andnot_si256(b6, b7));
        s[6] = _mm256_xor_si256(b6, _mm256_andnot_si256(b7, b8));
        s[7] = _mm256_xor_si256(b7, _mm256_andnot_si256(b8, b9));
        s[8] = _mm256_xor_si256(b8, _mm256_andnot_si256(b9, b5));
        s[9] = _mm256_xor_si256(b9, _mm256_andnot_si256(b5, b6));
        s[10] = _mm256_xor_si256(b10, _mm256_andnot_si256(b11, b12));
        s[11] = _mm256_xor_si256(b11, _mm256_andnot_si256(b12, b13));
        s[12] = _mm256_xor_si256(b12, _mm256_andnot_si256(b13, b14));
        s[13] = _mm256_xor_si256(b13, _mm256_andnot_si256(b14, b10));
        s[14] = _mm256_xor_si256(b14, _mm256_andnot_si256(b10, b11));
        s[15] = _mm256_xor_si256(b15, _mm256_andnot_si256(b16, b17));
        s[16] = _mm256_xor_si256(b16, _mm256_andnot_si256(b17, b18));
        s[17] = _mm256_xor_si256(b17, _mm256_andnot_si256(b18, b19));
        s[18] = _mm256_xor_si256(b18, _mm256_andnot_si256(b19, b15));
        s[19] = _mm256_xor_si256(b19, _mm256_andnot_si256(b15, b16));
        s[20] = _mm256_xor_si256(b20, _mm256_andnot_si256(b21, b22));
        s[21] = _mm256_xor_si256(b21, _mm256_andnot_si256(b22, b23));
        s[22] = _mm256_xor_si256(b22, _mm256_andnot_si256(b23, b24));
        s[23] = _mm256_xor_si256(b23, _mm256_andnot_si256(b24, b20));
        s[24] = _mm256_xor_si256(b24, _mm256_andnot_si256(b20, b21));
        // Iota comes last in the round. The cast only suits the signed parameter of the intrinsic;
        // the bits stay the same.
        s[0] = _mm256_xor_si256(s[0], _mm256_set1_epi64x(static_cast<long long>(kRc[round])));
    }
    for (int i = 0; i < 25; ++i) _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes + 4 * i), s[i]);
}

#undef OSTREL_AVX2

bool detect_avx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

}  // namespace

bool have_avx2() {
    // A local static is initialised once even when several threads arrive together, so later calls
    // just read the stored answer.
    static const bool yes = detect_avx2();
    return yes;
}

void permute_x4(std::uint64_t lanes[100]) {
    if (have_avx2())
        permute_x4_avx2(lanes);
    else
        permute_x4_scalar(lanes);
}

}  // namespace ostrel::keccak
