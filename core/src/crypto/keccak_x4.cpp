// Four Keccak-f[1600] permutations at once: one 256-bit register holds the
// same lane of four states, which is exactly the interleaved layout of
// permute_x4. Only the vector bodies are compiled for AVX2 (and AVX-512VL),
// so the rest of the build runs on any x86-64; the choice is made once at
// run time.
#include <immintrin.h>

#include "keccak.h"

namespace ostrel::keccak {
namespace {

// Both attributes belong together: the target lets these helpers use AVX2 intrinsics in a file
// built for plain x86-64, and forced inlining puts them inside the round body without a call per
// rotation. A caller must itself be compiled for AVX2, since the compiler refuses to inline them
// into a function that lacks the feature. The macro is undefined after its last user.
#define OSTREL_AVX2 __attribute__((target("avx2"), always_inline)) inline

// AVX2 has no 64-bit rotate, so this costs two shifts and an OR. Each of the four 64-bit elements
// rotates on its own; with n = 44 the top 44 bits come down through the right shift by 20. Every
// caller passes a count from 1 to 62, so both shift counts stay within the element.
OSTREL_AVX2 __m256i rol(__m256i x, int n) {
    return _mm256_or_si256(_mm256_slli_epi64(x, n), _mm256_srli_epi64(x, 64 - n));
}
// Rotations by whole bytes are one byte shuffle.
OSTREL_AVX2 __m256i rol8(__m256i x) {
    // Entry k names the source byte for result byte k. Result byte 0 takes byte 7 and byte 1 takes
    // byte 0, so bytes move up one place, which on little-endian lanes is a left rotation by 8:
    // 0x0102030405060708 becomes 0x0203040506070801.
    const __m256i m = _mm256_setr_epi8(7, 0, 1, 2, 3, 4, 5, 6, 15, 8, 9, 10, 11, 12, 13, 14,
                                       7, 0, 1, 2, 3, 4, 5, 6, 15, 8, 9, 10, 11, 12, 13, 14);
    // The shuffle works inside each 128-bit half and cannot cross between them, which is why the
    // mask lists indices 0 to 15 twice instead of running on to 31.
    return _mm256_shuffle_epi8(x, m);
}
// A left rotation by 56 equals a right rotation by 8, so the mask is the inverse of the one in
// rol8: result byte 0 takes byte 1 and byte 7 takes byte 0. 0x0102030405060708 becomes
// 0x0801020304050607.
OSTREL_AVX2 __m256i rol56(__m256i x) {
    const __m256i m = _mm256_setr_epi8(1, 2, 3, 4, 5, 6, 7, 0, 9, 10, 11, 12, 13, 14, 15, 8,
                                       1, 2, 3, 4, 5, 6, 7, 0, 9, 10, 11, 12, 13, 14, 15, 8);
    return _mm256_shuffle_epi8(x, m);
}

}  // namespace

// Two rounds per step, from the a-lanes into the e-lanes and back, each
// output row computed from its five inputs: this keeps few values alive at
// once, so little spills out of the sixteen registers.
__attribute__((target("avx2"))) void permute_x4_avx2(std::uint64_t lanes[100]) {
    // Register a(i) gets lane i of all four states, from lanes[4*i] to lanes[4*i + 3], where i = x
    // + 5y. The unaligned load is needed because a uint64_t array promises only 8-byte alignment,
    // not the 32 bytes an aligned load demands.
    __m256i a0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lanes + 0));
    __m256i a1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lanes + 4));
    __m256i a2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lanes + 8));
    __m256i a3 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lanes + 12));
    __m256i a4 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lanes + 16));
    __m256i a5 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lanes + 20));
    __m256i a6 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lanes + 24));
    __m256i a7 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lanes + 28));
    __m256i a8 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lanes + 32));
    __m256i a9 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lanes + 36));
    __m256i a10 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lanes + 40));
    __m256i a11 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lanes + 44));
    __m256i a12 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lanes + 48));
    __m256i a13 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lanes + 52));
    __m256i a14 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lanes + 56));
    __m256i a15 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lanes + 60));
    __m256i a16 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lanes + 64));
    __m256i a17 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lanes + 68));
    __m256i a18 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lanes + 72));
    __m256i a19 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lanes + 76));
    __m256i a20 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lanes + 80));
    __m256i a21 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lanes + 84));
    __m256i a22 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lanes + 88));
    __m256i a23 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lanes + 92));
    __m256i a24 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lanes + 96));
    // The second set of lanes exists because a round cannot run in place: row 0 of the output
    // would overwrite lane 1, which row 2 still has to read. Alternating between the two sets also
    // avoids copying the results back after each round.
    __m256i e0, e1, e2, e3, e4, e5, e6, e7, e8, e9, e10, e11, e12, e13, e14, e15, e16, e17, e18, e19, e20, e21, e22, e23, e24;
    __m256i c0, c1, c2, c3, c4, d0, d1, d2, d3, d4, b0, b1, b2, b3, b4;
    // Twelve passes of two rounds give the 24 rounds. The first half reads a and writes e, the
    // second reads e and writes a, so the state is back in the a-lanes whenever a pass ends; that
    // is what the stores after the loop rely on.
    for (int round = 0; round < 24; round += 2) {
        // Theta starts with the parity of each column x, the XOR of lanes x, x + 5, x + 10, x + 15
        // and x + 20. All five parities must be taken before any lane changes, because every
        // output lane depends on two of them.
        c0 = _mm256_xor_si256(_mm256_xor_si256(_mm256_xor_si256(_mm256_xor_si256(a0, a5), a10), a15), a20);
        c1 = _mm256_xor_si256(_mm256_xor_si256(_mm256_xor_si256(_mm256_xor_si256(a1, a6), a11), a16), a21);
        c2 = _mm256_xor_si256(_mm256_xor_si256(_mm256_xor_si256(_mm256_xor_si256(a2, a7), a12), a17), a22);
        c3 = _mm256_xor_si256(_mm256_xor_si256(_mm256_xor_si256(_mm256_xor_si256(a3, a8), a13), a18), a23);
        c4 = _mm256_xor_si256(_mm256_xor_si256(_mm256_xor_si256(_mm256_xor_si256(a4, a9), a14), a19), a24);
        // d(x) is the parity of column x - 1 XORed with that of column x + 1 rotated by one, with
        // column numbers wrapping modulo 5. For x = 0 that means columns 4 and 1. The value is
        // XORed into a lane only when the lane is fetched below, so the a-lanes themselves stay
        // unmodified.
        d0 = _mm256_xor_si256(c4, rol(c1, 1));
        d1 = _mm256_xor_si256(c0, rol(c2, 1));
        d2 = _mm256_xor_si256(c1, rol(c3, 1));
        d3 = _mm256_xor_si256(c2, rol(c4, 1));
        d4 = _mm256_xor_si256(c3, rol(c0, 1));
        // Theta's last XOR, rho and pi are merged into the fetch of the five inputs of one output
        // row. Position x of output row y comes from column (x + 3y) mod 5 of row x, so row 0
        // reads lanes 0, 6, 12, 18 and 24. The d index is the column of the source lane, not the
        // position in the output row. Lane 0 has rotation 0 and needs no rol.
        b0 = _mm256_xor_si256(a0, d0);
        b1 = rol(_mm256_xor_si256(a6, d1), 44);
        b2 = rol(_mm256_xor_si256(a12, d2), 43);
        b3 = rol(_mm256_xor_si256(a18, d3), 21);
        b4 = rol(_mm256_xor_si256(a24, d4), 14);
        // Chi computes b(x) ^ (~b(x+1) & b(x+2)). The intrinsic inverts its first argument, so
        // swapping the two arguments would give a different function. Iota then XORs the round
        // constant into lane 0 alone, broadcast so that all four states get the same value.
        e0 = _mm256_xor_si256(_mm256_xor_si256(b0, _mm256_andnot_si256(b1, b2)), _mm256_set1_epi64x(static_cast<long long>(kRoundConstants[round])));
        e1 = _mm256_xor_si256(b1, _mm256_andnot_si256(b2, b3));
        e2 = _mm256_xor_si256(b2, _mm256_andnot_si256(b3, b4));
        // The row wraps around: position 3 uses b4 and b0, position 4 uses b0 and b1. The b values
        // therefore have to stay intact until the fifth output of the row is done, and only then
        // may they be reloaded for the next row.
        e3 = _mm256_xor_si256(b3, _mm256_andnot_si256(b4, b0));
        e4 = _mm256_xor_si256(b4, _mm256_andnot_si256(b0, b1));
        // Output row 1, with the source column shifted by three: lanes 3, 9, 10, 16 and 22. For
        // position 2 the column is (2 + 3) mod 5 = 0 in row 2, hence lane 10 with d0. The rotation
        // count belongs to the source lane, so lane and count must be changed together.
        b0 = rol(_mm256_xor_si256(a3, d3), 28);
        b1 = rol(_mm256_xor_si256(a9, d4), 20);
        b2 = rol(_mm256_xor_si256(a10, d0), 3);
        b3 = rol(_mm256_xor_si256(a16, d1), 45);
        b4 = rol(_mm256_xor_si256(a22, d2), 61);
        e5 = _mm256_xor_si256(b0, _mm256_andnot_si256(b1, b2));
        e6 = _mm256_xor_si256(b1, _mm256_andnot_si256(b2, b3));
        e7 = _mm256_xor_si256(b2, _mm256_andnot_si256(b3, b4));
        e8 = _mm256_xor_si256(b3, _mm256_andnot_si256(b4, b0));
        e9 = _mm256_xor_si256(b4, _mm256_andnot_si256(b0, b1));
        // Output row 2 begins at column 6 mod 5 = 1 and reads lanes 1, 7, 13, 19 and 20.
        b0 = rol(_mm256_xor_si256(a1, d1), 1);
        b1 = rol(_mm256_xor_si256(a7, d2), 6);
        b2 = rol(_mm256_xor_si256(a13, d3), 25);
        // Lane 19 has rotation 8, a whole byte, so one shuffle replaces the two shifts and the OR
        // of rol.
        b3 = rol8(_mm256_xor_si256(a19, d4));
        b4 = rol(_mm256_xor_si256(a20, d0), 18);
        e10 = _mm256_xor_si256(b0, _mm256_andnot_si256(b1, b2));
        e11 = _mm256_xor_si256(b1, _mm256_andnot_si256(b2, b3));
        e12 = _mm256_xor_si256(b2, _mm256_andnot_si256(b3, b4));
        e13 = _mm256_xor_si256(b3, _mm256_andnot_si256(b4, b0));
        e14 = _mm256_xor_si256(b4, _mm256_andnot_si256(b0, b1));
        // Output row 3 begins at column 9 mod 5 = 4 and reads lanes 4, 5, 11, 17 and 23.
        b0 = rol(_mm256_xor_si256(a4, d4), 27);
        b1 = rol(_mm256_xor_si256(a5, d0), 36);
        b2 = rol(_mm256_xor_si256(a11, d1), 10);
        b3 = rol(_mm256_xor_si256(a17, d2), 15);
        // Lane 23 rotates by 56, the other count in the table that is a whole number of bytes.
        b4 = rol56(_mm256_xor_si256(a23, d3));
        e15 = _mm256_xor_si256(b0, _mm256_andnot_si256(b1, b2));
        e16 = _mm256_xor_si256(b1, _mm256_andnot_si256(b2, b3));
        e17 = _mm256_xor_si256(b2, _mm256_andnot_si256(b3, b4));
        e18 = _mm256_xor_si256(b3, _mm256_andnot_si256(b4, b0));
        e19 = _mm256_xor_si256(b4, _mm256_andnot_si256(b0, b1));
        // Output row 4 begins at column 12 mod 5 = 2 and reads lanes 2, 8, 14, 15 and 21. With
        // this row, each of the 25 a-lanes has been used exactly once as a chi input.
        b0 = rol(_mm256_xor_si256(a2, d2), 62);
        b1 = rol(_mm256_xor_si256(a8, d3), 55);
        b2 = rol(_mm256_xor_si256(a14, d4), 39);
        b3 = rol(_mm256_xor_si256(a15, d0), 41);
        b4 = rol(_mm256_xor_si256(a21, d1), 2);
        e20 = _mm256_xor_si256(b0, _mm256_andnot_si256(b1, b2));
        e21 = _mm256_xor_si256(b1, _mm256_andnot_si256(b2, b3));
        e22 = _mm256_xor_si256(b2, _mm256_andnot_si256(b3, b4));
        e23 = _mm256_xor_si256(b3, _mm256_andnot_si256(b4, b0));
        e24 = _mm256_xor_si256(b4, _mm256_andnot_si256(b0, b1));
        // The second round of the pass is the same computation with the roles of a and e
        // exchanged. The parities must come from the e-lanes just written; from here on the old a
        // values are dead and may be overwritten. A change to the first half has to be mirrored
        // here.
        c0 = _mm256_xor_si256(_mm256_xor_si256(_mm256_xor_si256(_mm256_xor_si256(e0, e5), e10), e15), e20);
        c1 = _mm256_xor_si256(_mm256_xor_si256(_mm256_xor_si256(_mm256_xor_si256(e1, e6), e11), e16), e21);
        c2 = _mm256_xor_si256(_mm256_xor_si256(_mm256_xor_si256(_mm256_xor_si256(e2, e7), e12), e17), e22);
        c3 = _mm256_xor_si256(_mm256_xor_si256(_mm256_xor_si256(_mm256_xor_si256(e3, e8), e13), e18), e23);
        c4 = _mm256_xor_si256(_mm256_xor_si256(_mm256_xor_si256(_mm256_xor_si256(e4, e9), e14), e19), e24);
        d0 = _mm256_xor_si256(c4, rol(c1, 1));
        d1 = _mm256_xor_si256(c0, rol(c2, 1));
        d2 = _mm256_xor_si256(c1, rol(c3, 1));
        d3 = _mm256_xor_si256(c2, rol(c4, 1));
        d4 = _mm256_xor_si256(c3, rol(c0, 1));
        b0 = _mm256_xor_si256(e0, d0);
        b1 = rol(_mm256_xor_si256(e6, d1), 44);
        b2 = rol(_mm256_xor_si256(e12, d2), 43);
        b3 = rol(_mm256_xor_si256(e18, d3), 21);
        b4 = rol(_mm256_xor_si256(e24, d4), 14);
        // The odd-numbered round takes the next constant. round goes up to 22, so the highest
        // index read is 23, the last entry of the table.
        a0 = _mm256_xor_si256(_mm256_xor_si256(b0, _mm256_andnot_si256(b1, b2)), _mm256_set1_epi64x(static_cast<long long>(kRoundConstants[round + 1])));
        a1 = _mm256_xor_si256(b1, _mm256_andnot_si256(b2, b3));
        a2 = _mm256_xor_si256(b2, _mm256_andnot_si256(b3, b4));
        a3 = _mm256_xor_si256(b3, _mm256_andnot_si256(b4, b0));
        a4 = _mm256_xor_si256(b4, _mm256_andnot_si256(b0, b1));
        // Rows 1 to 4 follow with the same source lanes, d indices and rotation counts as in the
        // first half, this time read from e and written to a.
        b0 = rol(_mm256_xor_si256(e3, d3), 28);
        b1 = rol(_mm256_xor_si256(e9, d4), 20);
        b2 = rol(_mm256_xor_si256(e10, d0), 3);
        b3 = rol(_mm256_xor_si256(e16, d1), 45);
        b4 = rol(_mm256_xor_si256(e22, d2), 61);
        a5 = _mm256_xor_si256(b0, _mm256_andnot_si256(b1, b2));
        a6 = _mm256_xor_si256(b1, _mm256_andnot_si256(b2, b3));
        a7 = _mm256_xor_si256(b2, _mm256_andnot_si256(b3, b4));
        a8 = _mm256_xor_si256(b3, _mm256_andnot_si256(b4, b0));
        a9 = _mm256_xor_si256(b4, _mm256_andnot_si256(b0, b1));
        b0 = rol(_mm256_xor_si256(e1, d1), 1);
        b1 = rol(_mm256_xor_si256(e7, d2), 6);
        b2 = rol(_mm256_xor_si256(e13, d3), 25);
        b3 = rol8(_mm256_xor_si256(e19, d4));
        b4 = rol(_mm256_xor_si256(e20, d0), 18);
        a10 = _mm256_xor_si256(b0, _mm256_andnot_si256(b1, b2));
        a11 = _mm256_xor_si256(b1, _mm256_andnot_si256(b2, b3));
        a12 = _mm256_xor_si256(b2, _mm256_andnot_si256(b3, b4));
        a13 = _mm256_xor_si256(b3, _mm256_andnot_si256(b4, b0));
        a14 = _mm256_xor_si256(b4, _mm256_andnot_si256(b0, b1));
        b0 = rol(_mm256_xor_si256(e4, d4), 27);
        b1 = rol(_mm256_xor_si256(e5, d0), 36);
        b2 = rol(_mm256_xor_si256(e11, d1), 10);
        b3 = rol(_mm256_xor_si256(e17, d2), 15);
        b4 = rol56(_mm256_xor_si256(e23, d3));
        a15 = _mm256_xor_si256(b0, _mm256_andnot_si256(b1, b2));
        a16 = _mm256_xor_si256(b1, _mm256_andnot_si256(b2, b3));
        a17 = _mm256_xor_si256(b2, _mm256_andnot_si256(b3, b4));
        a18 = _mm256_xor_si256(b3, _mm256_andnot_si256(b4, b0));
        a19 = _mm256_xor_si256(b4, _mm256_andnot_si256(b0, b1));
        b0 = rol(_mm256_xor_si256(e2, d2), 62);
        b1 = rol(_mm256_xor_si256(e8, d3), 55);
        b2 = rol(_mm256_xor_si256(e14, d4), 39);
        b3 = rol(_mm256_xor_si256(e15, d0), 41);
        b4 = rol(_mm256_xor_si256(e21, d1), 2);
        a20 = _mm256_xor_si256(b0, _mm256_andnot_si256(b1, b2));
        a21 = _mm256_xor_si256(b1, _mm256_andnot_si256(b2, b3));
        a22 = _mm256_xor_si256(b2, _mm256_andnot_si256(b3, b4));
        a23 = _mm256_xor_si256(b3, _mm256_andnot_si256(b4, b0));
        a24 = _mm256_xor_si256(b4, _mm256_andnot_si256(b0, b1));
    }
    // The stores mirror the loads, so the caller gets the permuted states in the same interleaved
    // layout and can permute again without rearranging anything.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes + 0), a0);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes + 4), a1);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes + 8), a2);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes + 12), a3);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes + 16), a4);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes + 20), a5);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes + 24), a6);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes + 28), a7);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes + 32), a8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes + 36), a9);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes + 40), a10);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes + 44), a11);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes + 48), a12);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes + 52), a13);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes + 56), a14);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes + 60), a15);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes + 64), a16);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes + 68), a17);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes + 72), a18);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes + 76), a19);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes + 80), a20);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes + 84), a21);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes + 88), a22);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes + 92), a23);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes + 96), a24);
}

#undef OSTREL_AVX2

namespace {

// The init call fills the compiler's CPU feature data before it is queried. That matters if the
// first permutation runs from a static initialiser, when the runtime's own setup may not have
// happened yet; calling it again later does no harm.
bool detect_avx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

bool detect_avx512vl() {
    __builtin_cpu_init();
    // Both features are required: the ternary-logic and rotate instructions come from AVX-512F,
    // and AVX-512VL supplies their 256-bit forms. A processor with F alone cannot run
    // permute_x4_avx512. AVX2, also named in that function's target, is implied by AVX-512F.
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl");
}

}  // namespace

bool have_avx2() {
    // A function-local static is initialised once, on the first call, and the language makes that
    // initialisation thread-safe. Later calls only read the stored answer, which keeps the check
    // cheap enough for the dispatchers to repeat it on every call.
    static const bool yes = detect_avx2();
    return yes;
}

bool have_avx512vl() {
    // Cached the same way as the AVX2 answer but held separately, because a processor can have
    // AVX2 without AVX-512VL.
    static const bool yes = detect_avx512vl();
    return yes;
}

// Where the processor has AVX-512VL, the same 256-bit layout gains
// one-instruction rotations and three-input logic (theta's five-way XOR in
// two steps, chi in one), which halves the instruction count of a round.
__attribute__((target("avx2,avx512f,avx512vl"))) void permute_x4_avx512(std::uint64_t lanes[100]) {
    // Loads, lane numbering and the a/e alternation match permute_x4_avx2, so the two bodies can
    // be compared line by line and swapped without touching the caller's data. Only the
    // instructions inside the round differ.
    __m256i a0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lanes + 0));
    __m256i a1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lanes + 4));
    __m256i a2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lanes + 8));
    __m256i a3 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lanes + 12));
    __m256i a4 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lanes + 16));
    __m256i a5 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lanes + 20));
    __m256i a6 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lanes + 24));
    __m256i a7 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lanes + 28));
    __m256i a8 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lanes + 32));
    __m256i a9 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lanes + 36));
    __m256i a10 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lanes + 40));
    __m256i a11 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lanes + 44));
    __m256i a12 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lanes + 48));
    __m256i a13 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lanes + 52));
    __m256i a14 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lanes + 56));
    __m256i a15 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lanes + 60));
    __m256i a16 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lanes + 64));
    __m256i a17 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lanes + 68));
    __m256i a18 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lanes + 72));
    __m256i a19 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lanes + 76));
    __m256i a20 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lanes + 80));
    __m256i a21 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lanes + 84));
    __m256i a22 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lanes + 88));
    __m256i a23 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lanes + 92));
    __m256i a24 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lanes + 96));
    __m256i e0, e1, e2, e3, e4, e5, e6, e7, e8, e9, e10, e11, e12, e13, e14, e15, e16, e17, e18, e19, e20, e21, e22, e23, e24;
    __m256i c0, c1, c2, c3, c4, d0, d1, d2, d3, d4, b0, b1, b2, b3, b4;
    for (int round = 0; round < 24; round += 2) {
        // The immediate is a truth table indexed by the three input bits as 4a + 2b + c. 0x96 has
        // bits 1, 2, 4 and 7 set, the indices with an odd number of ones, which makes it a
        // three-way XOR. Two of them cover the five lanes of a column: the first joins three, the
        // second adds the other two.
        c0 = _mm256_ternarylogic_epi64(_mm256_ternarylogic_epi64(a0, a5, a10, 0x96), a15, a20, 0x96);
        c1 = _mm256_ternarylogic_epi64(_mm256_ternarylogic_epi64(a1, a6, a11, 0x96), a16, a21, 0x96);
        c2 = _mm256_ternarylogic_epi64(_mm256_ternarylogic_epi64(a2, a7, a12, 0x96), a17, a22, 0x96);
        c3 = _mm256_ternarylogic_epi64(_mm256_ternarylogic_epi64(a3, a8, a13, 0x96), a18, a23, 0x96);
        c4 = _mm256_ternarylogic_epi64(_mm256_ternarylogic_epi64(a4, a9, a14, 0x96), a19, a24, 0x96);
        // Same column effect as in the AVX2 body, with the native rotate in place of the shift
        // pair. Its count has to be a compile-time constant, which the literal counts throughout
        // this function satisfy.
        d0 = _mm256_xor_si256(c4, _mm256_rol_epi64(c1, 1));
        d1 = _mm256_xor_si256(c0, _mm256_rol_epi64(c2, 1));
        d2 = _mm256_xor_si256(c1, _mm256_rol_epi64(c3, 1));
        d3 = _mm256_xor_si256(c2, _mm256_rol_epi64(c4, 1));
        d4 = _mm256_xor_si256(c3, _mm256_rol_epi64(c0, 1));
        b0 = _mm256_xor_si256(a0, d0);
        b1 = _mm256_rol_epi64(_mm256_xor_si256(a6, d1), 44);
        b2 = _mm256_rol_epi64(_mm256_xor_si256(a12, d2), 43);
        b3 = _mm256_rol_epi64(_mm256_xor_si256(a18, d3), 21);
        b4 = _mm256_rol_epi64(_mm256_xor_si256(a24, d4), 14);
        // 0xD2 has bits 1, 4, 6 and 7 set, which is a ^ (~b & c): inputs 0,0,1 give index 1 and
        // result 1, while 1,0,1 give index 5 and result 0. Unlike the XOR table it depends on
        // operand order. The round constant needs a separate XOR because the three inputs are
        // already taken.
        e0 = _mm256_xor_si256(_mm256_ternarylogic_epi64(b0, b1, b2, 0xD2), _mm256_set1_epi64x(static_cast<long long>(kRoundConstants[round])));
        e1 = _mm256_ternarylogic_epi64(b1, b2, b3, 0xD2);
        e2 = _mm256_ternarylogic_epi64(b2, b3, b4, 0xD2);
        e3 = _mm256_ternarylogic_epi64(b3, b4, b0, 0xD2);
        e4 = _mm256_ternarylogic_epi64(b4, b0, b1, 0xD2);
        b0 = _mm256_rol_epi64(_mm256_xor_si256(a3, d3), 28);
        b1 = _mm256_rol_epi64(_mm256_xor_si256(a9, d4), 20);
        b2 = _mm256_rol_epi64(_mm256_xor_si256(a10, d0), 3);
        b3 = _mm256_rol_epi64(_mm256_xor_si256(a16, d1), 45);
        b4 = _mm256_rol_epi64(_mm256_xor_si256(a22, d2), 61);
        e5 = _mm256_ternarylogic_epi64(b0, b1, b2, 0xD2);
        e6 = _mm256_ternarylogic_epi64(b1, b2, b3, 0xD2);
        e7 = _mm256_ternarylogic_epi64(b2, b3, b4, 0xD2);
        e8 = _mm256_ternarylogic_epi64(b3, b4, b0, 0xD2);
        e9 = _mm256_ternarylogic_epi64(b4, b0, b1, 0xD2);
        b0 = _mm256_rol_epi64(_mm256_xor_si256(a1, d1), 1);
        b1 = _mm256_rol_epi64(_mm256_xor_si256(a7, d2), 6);
        b2 = _mm256_rol_epi64(_mm256_xor_si256(a13, d3), 25);
        // With a native rotate, the whole-byte counts 8 and 56 gain nothing from a shuffle, so
        // lanes 19 and 23 are handled like the rest.
        b3 = _mm256_rol_epi64(_mm256_xor_si256(a19, d4), 8);
        b4 = _mm256_rol_epi64(_mm256_xor_si256(a20, d0), 18);
        e10 = _mm256_ternarylogic_epi64(b0, b1, b2, 0xD2);
        e11 = _mm256_ternarylogic_epi64(b1, b2, b3, 0xD2);
        e12 = _mm256_ternarylogic_epi64(b2, b3, b4, 0xD2);
        e13 = _mm256_ternarylogic_epi64(b3, b4, b0, 0xD2);
        e14 = _mm256_ternarylogic_epi64(b4, b0, b1, 0xD2);
        b0 = _mm256_rol_epi64(_mm256_xor_si256(a4, d4), 27);
        b1 = _mm256_rol_epi64(_mm256_xor_si256(a5, d0), 36);
        b2 = _mm256_rol_epi64(_mm256_xor_si256(a11, d1), 10);
        b3 = _mm256_rol_epi64(_mm256_xor_si256(a17, d2), 15);
        b4 = _mm256_rol_epi64(_mm256_xor_si256(a23, d3), 56);
        e15 = _mm256_ternarylogic_epi64(b0, b1, b2, 0xD2);
        e16 = _mm256_ternarylogic_epi64(b1, b2, b3, 0xD2);
        e17 = _mm256_ternarylogic_epi64(b2, b3, b4, 0xD2);
        e18 = _mm256_ternarylogic_epi64(b3, b4, b0, 0xD2);
        e19 = _mm256_ternarylogic_epi64(b4, b0, b1, 0xD2);
        b0 = _mm256_rol_epi64(_mm256_xor_si256(a2, d2), 62);
        b1 = _mm256_rol_epi64(_mm256_xor_si256(a8, d3), 55);
        b2 = _mm256_rol_epi64(_mm256_xor_si256(a14, d4), 39);
        b3 = _mm256_rol_epi64(_mm256_xor_si256(a15, d0), 41);
        b4 = _mm256_rol_epi64(_mm256_xor_si256(a21, d1), 2);
        e20 = _mm256_ternarylogic_epi64(b0, b1, b2, 0xD2);
        e21 = _mm256_ternarylogic_epi64(b1, b2, b3, 0xD2);
        e22 = _mm256_ternarylogic_epi64(b2, b3, b4, 0xD2);
        e23 = _mm256_ternarylogic_epi64(b3, b4, b0, 0xD2);
        e24 = _mm256_ternarylogic_epi64(b4, b0, b1, 0xD2);
        // Second round of the pass, from e back into a. As in the AVX2 body, this half must stay
        // in step with the first apart from the exchanged names and the constant index.
        c0 = _mm256_ternarylogic_epi64(_mm256_ternarylogic_epi64(e0, e5, e10, 0x96), e15, e20, 0x96);
        c1 = _mm256_ternarylogic_epi64(_mm256_ternarylogic_epi64(e1, e6, e11, 0x96), e16, e21, 0x96);
        c2 = _mm256_ternarylogic_epi64(_mm256_ternarylogic_epi64(e2, e7, e12, 0x96), e17, e22, 0x96);
        c3 = _mm256_ternarylogic_epi64(_mm256_ternarylogic_epi64(e3, e8, e13, 0x96), e18, e23, 0x96);
        c4 = _mm256_ternarylogic_epi64(_mm256_ternarylogic_epi64(e4, e9, e14, 0x96), e19, e24, 0x96);
        d0 = _mm256_xor_si256(c4, _mm256_rol_epi64(c1, 1));
        d1 = _mm256_xor_si256(c0, _mm256_rol_epi64(c2, 1));
        d2 = _mm256_xor_si256(c1, _mm256_rol_epi64(c3, 1));
        d3 = _mm256_xor_si256(c2, _mm256_rol_epi64(c4, 1));
        d4 = _mm256_xor_si256(c3, _mm256_rol_epi64(c0, 1));
        b0 = _mm256_xor_si256(e0, d0);
        b1 = _mm256_rol_epi64(_mm256_xor_si256(e6, d1), 44);
        b2 = _mm256_rol_epi64(_mm256_xor_si256(e12, d2), 43);
        b3 = _mm256_rol_epi64(_mm256_xor_si256(e18, d3), 21);
        b4 = _mm256_rol_epi64(_mm256_xor_si256(e24, d4), 14);
        // round + 1 selects the constant of the odd-numbered round; using round here would apply
        // the same constant twice and skip every second one.
        a0 = _mm256_xor_si256(_mm256_ternarylogic_epi64(b0, b1, b2, 0xD2), _mm256_set1_epi64x(static_cast<long long>(kRoundConstants[round + 1])));
        a1 = _mm256_ternarylogic_epi64(b1, b2, b3, 0xD2);
        a2 = _mm256_ternarylogic_epi64(b2, b3, b4, 0xD2);
        a3 = _mm256_ternarylogic_epi64(b3, b4, b0, 0xD2);
        a4 = _mm256_ternarylogic_epi64(b4, b0, b1, 0xD2);
        b0 = _mm256_rol_epi64(_mm256_xor_si256(e3, d3), 28);
        b1 = _mm256_rol_epi64(_mm256_xor_si256(e9, d4), 20);
        b2 = _mm256_rol_epi64(_mm256_xor_si256(e10, d0), 3);
        b3 = _mm256_rol_epi64(_mm256_xor_si256(e16, d1), 45);
        b4 = _mm256_rol_epi64(_mm256_xor_si256(e22, d2), 61);
        a5 = _mm256_ternarylogic_epi64(b0, b1, b2, 0xD2);
        a6 = _mm256_ternarylogic_epi64(b1, b2, b3, 0xD2);
        a7 = _mm256_ternarylogic_epi64(b2, b3, b4, 0xD2);
        a8 = _mm256_ternarylogic_epi64(b3, b4, b0, 0xD2);
        a9 = _mm256_ternarylogic_epi64(b4, b0, b1, 0xD2);
        b0 = _mm256_rol_epi64(_mm256_xor_si256(e1, d1), 1);
        b1 = _mm256_rol_epi64(_mm256_xor_si256(e7, d2), 6);
        b2 = _mm256_rol_epi64(_mm256_xor_si256(e13, d3), 25);
        b3 = _mm256_rol_epi64(_mm256_xor_si256(e19, d4), 8);
        b4 = _mm256_rol_epi64(_mm256_xor_si256(e20, d0), 18);
        a10 = _mm256_ternarylogic_epi64(b0, b1, b2, 0xD2);
        a11 = _mm256_ternarylogic_epi64(b1, b2, b3, 0xD2);
        a12 = _mm256_ternarylogic_epi64(b2, b3, b4, 0xD2);
        a13 = _mm256_ternarylogic_epi64(b3, b4, b0, 0xD2);
        a14 = _mm256_ternarylogic_epi64(b4, b0, b1, 0xD2);
        b0 = _mm256_rol_epi64(_mm256_xor_si256(e4, d4), 27);
        b1 = _mm256_rol_epi64(_mm256_xor_si256(e5, d0), 36);
        b2 = _mm256_rol_epi64(_mm256_xor_si256(e11, d1), 10);
        b3 = _mm256_rol_epi64(_mm256_xor_si256(e17, d2), 15);
        b4 = _mm256_rol_epi64(_mm256_xor_si256(e23, d3), 56);
        a15 = _mm256_ternarylogic_epi64(b0, b1, b2, 0xD2);
        a16 = _mm256_ternarylogic_epi64(b1, b2, b3, 0xD2);
        a17 = _mm256_ternarylogic_epi64(b2, b3, b4, 0xD2);
        a18 = _mm256_ternarylogic_epi64(b3, b4, b0, 0xD2);
        a19 = _mm256_ternarylogic_epi64(b4, b0, b1, 0xD2);
        b0 = _mm256_rol_epi64(_mm256_xor_si256(e2, d2), 62);
        b1 = _mm256_rol_epi64(_mm256_xor_si256(e8, d3), 55);
        b2 = _mm256_rol_epi64(_mm256_xor_si256(e14, d4), 39);
        b3 = _mm256_rol_epi64(_mm256_xor_si256(e15, d0), 41);
        b4 = _mm256_rol_epi64(_mm256_xor_si256(e21, d1), 2);
        a20 = _mm256_ternarylogic_epi64(b0, b1, b2, 0xD2);
        a21 = _mm256_ternarylogic_epi64(b1, b2, b3, 0xD2);
        a22 = _mm256_ternarylogic_epi64(b2, b3, b4, 0xD2);
        a23 = _mm256_ternarylogic_epi64(b3, b4, b0, 0xD2);
        a24 = _mm256_ternarylogic_epi64(b4, b0, b1, 0xD2);
    }
    // An even number of rounds has run, so the result sits in the a-lanes and goes back to the
    // positions it was loaded from.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes + 0), a0);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes + 4), a1);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes + 8), a2);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes + 12), a3);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes + 16), a4);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes + 20), a5);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes + 24), a6);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes + 28), a7);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes + 32), a8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes + 36), a9);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes + 40), a10);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes + 44), a11);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes + 48), a12);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes + 52), a13);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes + 56), a14);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes + 60), a15);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes + 64), a16);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes + 68), a17);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes + 72), a18);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes + 76), a19);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes + 80), a20);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes + 84), a21);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes + 88), a22);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes + 92), a23);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes + 96), a24);
}

// keep[j] is a mask over whole lanes: all ones continues state j, zero clears it first, so the
// block lands on an empty state and a new message can start in that slot. Because 24 lanes are
// XORed whatever the rate, the block must be zero beyond the rate; at rate 136, nonzero bytes from
// 136 on would alter lanes 17 to 23, which belong to the capacity.
void absorb_blocks_x4_portable(std::uint64_t lanes[100], const std::uint8_t blocks[4][192], const std::uint64_t keep[4]) {
    // The loop covers 25 lanes although a block holds 24 * 8 = 192 bytes. Lane 24 must still be
    // masked, or a restarted state would inherit it from the previous message, and the i < 24 test
    // keeps the load from running past the block. For i = 2 and j = 3, bytes 16 to 23 of blocks[3]
    // go into lanes[11].
    for (int i = 0; i < 25; ++i)
        for (int j = 0; j < 4; ++j) lanes[4 * i + j] = (lanes[4 * i + j] & keep[j]) ^ (i < 24 ? load_lane(blocks[j] + 8 * i) : 0);
}
// Copies 192 bytes per state without knowing the rate, so only the first rate bytes of a block are
// sponge output; the ones after them are capacity lanes. Lane 24 is left out because the block has
// no room for it. The states are not changed.
void extract_blocks_x4_portable(const std::uint64_t lanes[100], std::uint8_t blocks[4][192]) {
    for (int i = 0; i < 24; ++i)
        for (int j = 0; j < 4; ++j) store_lane(blocks[j] + 8 * i, lanes[4 * i + j]);
}

namespace {

// Lane i of state j at row i, column j, four by four: the transpose turns
// four rows of states into four rows of lanes and back.
__attribute__((target("avx2"), always_inline)) inline void transpose4(__m256i& r0, __m256i& r1, __m256i& r2, __m256i& r3) {
    // Pairs elements of neighbouring rows within each 128-bit half. Writing r0[k] for element k,
    // t0 becomes r0[0], r1[0], r0[2], r1[2] and t1 becomes r0[1], r1[1], r0[3], r1[3]; t2 and t3
    // do the same for rows 2 and 3. All inputs are read into temporaries first, since the rows are
    // overwritten through references.
    const __m256i t0 = _mm256_unpacklo_epi64(r0, r1), t1 = _mm256_unpackhi_epi64(r0, r1);
    const __m256i t2 = _mm256_unpacklo_epi64(r2, r3), t3 = _mm256_unpackhi_epi64(r2, r3);
    // Selector 0x20 joins the two low halves and 0x31 the two high halves. The new r0 is thus
    // r0[0], r1[0], r2[0], r3[0], and the new r2 collects the elements with index 2. Applying the
    // function twice restores the input, so absorb and extract can share it.
    r0 = _mm256_permute2x128_si256(t0, t2, 0x20);
    r1 = _mm256_permute2x128_si256(t1, t3, 0x20);
    r2 = _mm256_permute2x128_si256(t0, t2, 0x31);
    r3 = _mm256_permute2x128_si256(t1, t3, 0x31);
}

}  // namespace

// Must give the same result as absorb_blocks_x4_portable, including the requirement that block
// bytes beyond the rate are zero. No byte swapping is needed because x86 is little-endian, the
// same order as the lanes.
__attribute__((target("avx2"))) void absorb_blocks_x4_avx2(std::uint64_t lanes[100], const std::uint8_t blocks[4][192],
                                                         const std::uint64_t keep[4]) {
    // keep[j] falls into element j, the position of state j in every interleaved vector, so a
    // single AND applies four different masks.
    const __m256i k = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(keep));
    auto* v = reinterpret_cast<__m256i*>(lanes);
    // Six groups of four lanes make up the 24 lanes of a block. Group g covers bytes 32g to 32g +
    // 31, so the last one, g = 5, ends at byte 191 and stays inside the block.
    for (int g = 0; g < 6; ++g) {
        __m256i r0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(blocks[0] + 32 * g));
        __m256i r1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(blocks[1] + 32 * g));
        __m256i r2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(blocks[2] + 32 * g));
        __m256i r3 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(blocks[3] + 32 * g));
        // Before this, r(j) holds four consecutive lanes of block j; afterwards r(i) holds lane 4g
        // + i of all four blocks, which is the order the state uses.
        transpose4(r0, r1, r2, r3);
        const __m256i r[4] = {r0, r1, r2, r3};
        for (int i = 0; i < 4; ++i) {
            // v counts in vectors of four uint64_t, so v + 4g + i is lane 4g + i of the four
            // states. For g = 2 and i = 1 that is lane 9, lanes[36] to lanes[39], fed from bytes
            // 72 to 79 of the blocks.
            __m256i* p = v + 4 * g + i;
            // The mask is applied before the XOR. In the other order a zero mask would wipe out
            // the new block along with the old state.
            _mm256_storeu_si256(p, _mm256_xor_si256(_mm256_and_si256(_mm256_loadu_si256(p), k), r[i]));
        }
    }
    // Lane 24 gets no block data but has to be masked too, so that a slot with a zero mask starts
    // from a fully cleared state.
    _mm256_storeu_si256(v + 24, _mm256_and_si256(_mm256_loadu_si256(v + 24), k));
}

// The reverse path of the absorb: interleaved lanes are transposed back into one contiguous run of
// bytes per state. Like the portable body, it reads 24 lanes and leaves lane 24 out.
__attribute__((target("avx2"))) void extract_blocks_x4_avx2(const std::uint64_t lanes[100], std::uint8_t blocks[4][192]) {
    const auto* v = reinterpret_cast<const __m256i*>(lanes);
    for (int g = 0; g < 6; ++g) {
        // These four vectors are lanes 4g to 4g + 3, each holding one element per state. The
        // transpose turns them into one row per state, so r(j) can be stored straight into
        // blocks[j].
        __m256i r0 = _mm256_loadu_si256(v + 4 * g), r1 = _mm256_loadu_si256(v + 4 * g + 1);
        __m256i r2 = _mm256_loadu_si256(v + 4 * g + 2), r3 = _mm256_loadu_si256(v + 4 * g + 3);
        transpose4(r0, r1, r2, r3);
        // The 32-byte stores use the unaligned form because the destination is a plain byte array.
        // Six groups fill exactly 192 bytes of each block.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(blocks[0] + 32 * g), r0);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(blocks[1] + 32 * g), r1);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(blocks[2] + 32 * g), r2);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(blocks[3] + 32 * g), r3);
    }
}

// Both bodies share the layout and the keep rule, so callers need not know which one runs. There
// is no separate AVX-512 body for block transfer; such processors take the AVX2 path here.
void absorb_blocks_x4(std::uint64_t lanes[100], const std::uint8_t blocks[4][192], const std::uint64_t keep[4]) {
    if (have_avx2())
        absorb_blocks_x4_avx2(lanes, blocks, keep);
    else
        absorb_blocks_x4_portable(lanes, blocks, keep);
}
// Makes the same choice as absorb_blocks_x4, from the same cached answer. The buffer must have
// room for the full 192 bytes per state even when the rate is smaller.
void extract_blocks_x4(const std::uint64_t lanes[100], std::uint8_t blocks[4][192]) {
    if (have_avx2())
        extract_blocks_x4_avx2(lanes, blocks);
    else
        extract_blocks_x4_portable(lanes, blocks);
}

// The order of the tests matters: a processor with AVX-512VL also has AVX2, so asking for AVX2
// first would keep the shorter AVX-512 body from ever being chosen. Each vector body is reached
// only behind its own check, because running it elsewhere would raise an illegal-instruction
// fault.
void permute_x4(std::uint64_t lanes[100]) {
    if (have_avx512vl())
        permute_x4_avx512(lanes);
    else if (have_avx2())
        permute_x4_avx2(lanes);
    else
        permute_x4_scalar(lanes);
}

}  // namespace ostrel::keccak
