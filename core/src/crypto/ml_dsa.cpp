// ML-DSA-65 from FIPS 204.
//
// Arithmetic: coefficients are int32 and multiplications go through
// Montgomery reduction (R = 2^32). The forward NTT takes inputs below q in
// absolute value and lets values grow by at most q per layer (below 9q at the
// end); the inverse NTT takes inputs below q and its sums stay below 256q,
// which still fits in int32, so neither needs reductions inside its layers.
// Matrix-vector products accumulate in int64 and are reduced once (the AVX2
// path sums Montgomery products and reduces the sum). Products with the sparse
// challenge c are exact shifted sums, not NTT products.
//
// Code paths: AVX2 where the processor has it, chosen at run time; the
// portable path gives the same results and stays tested.
//
// Constant time: signing uses masks in place of branches for every value
// derived from the key. The rejection outcomes and the challenge seed c~ are
// declassified (the CT check build marks them defined for memcheck), as is the
// accepted (z, h) that becomes the public signature.
#include "ml_dsa.h"

#include <atomic>
#include <cstring>
#include <new>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "keccak.h"
#include "secret.h"

#ifdef OSTREL_CT_CHECK
#include <valgrind/memcheck.h>
#define OSTREL_DECLASSIFY(p, n) VALGRIND_MAKE_MEM_DEFINED((p), (n))
#else
#define OSTREL_DECLASSIFY(p, n) ((void)0)
#endif

namespace ostrel::mldsa {

namespace {

constexpr int N = 256;
constexpr std::int32_t Q = 8380417;
constexpr int D = 13;
constexpr int K = 6;
constexpr int L = 5;
constexpr int ETA = 4;
constexpr int TAU = 49;
constexpr std::int32_t BETA = TAU * ETA;
constexpr std::int32_t GAMMA1 = 1 << 19;
constexpr std::int32_t GAMMA2 = (Q - 1) / 32;
constexpr int OMEGA = 55;
constexpr int CTILDE = 48;
// About five attempts are needed on average; 1000 failing in a row has
// probability far below 2^-200, so reaching it means something is broken.
constexpr int kMaxAttempts = 1000;

constexpr std::size_t kPolyT1Bytes = 320;   // 10 bits a coefficient
constexpr std::size_t kPolyEtaBytes = 128;  // 4 bits
constexpr std::size_t kPolyT0Bytes = 416;   // 13 bits
constexpr std::size_t kPolyZBytes = 640;    // 20 bits
constexpr std::size_t kPolyW1Bytes = 128;   // 4 bits

static_assert(32 + K * kPolyT1Bytes == kPublicKeyBytes);
static_assert(128 + (L + K) * kPolyEtaBytes + K * kPolyT0Bytes == kSecretKeyBytes);
static_assert(CTILDE + L * kPolyZBytes + OMEGA + K == kSignatureBytes);

// ---------------------------------------------------------------- constants

constexpr std::uint32_t inverse_mod_2_32(std::uint32_t a) {
    std::uint32_t x = 1;
    for (int i = 0; i < 5; ++i) x *= 2 - a * x;  // Newton: doubles correct bits
    return x;
}
constexpr std::int32_t QINV = static_cast<std::int32_t>(inverse_mod_2_32(Q));
static_assert(static_cast<std::uint32_t>(Q) * static_cast<std::uint32_t>(QINV) == 1u);

constexpr std::int64_t pow_mod(std::int64_t b, std::int64_t e) {
    std::int64_t r = 1;
    b %= Q;
    while (e > 0) {
        if (e & 1) r = r * b % Q;
        b = b * b % Q;
        e >>= 1;
    }
    return r;
}
constexpr std::int64_t kMont = (std::int64_t{1} << 32) % Q;  // R mod q

constexpr std::int32_t centered(std::int64_t v) {
    v %= Q;
    if (v < 0) v += Q;
    if (v > Q / 2) v -= Q;
    return static_cast<std::int32_t>(v);
}

constexpr unsigned bitrev8(unsigned k) {
    unsigned r = 0;
    for (int i = 0; i < 8; ++i) r |= ((k >> i) & 1u) << (7 - i);
    return r;
}

struct Zetas {
    std::int32_t v[N];
};
// zeta^brv(k) for the 512th root of unity 1753, times R (Montgomery form).
constexpr Zetas make_zetas() {
    Zetas z{};
    for (unsigned k = 0; k < N; ++k) z.v[k] = centered(pow_mod(1753, bitrev8(k)) * kMont % Q);
    return z;
}
constexpr Zetas kZetas = make_zetas();
// Final factor of the inverse NTT: R^2 / 256, so that after one Montgomery
// product the result is back in the plain domain.
constexpr std::int32_t kInvNttF = centered(kMont * kMont % Q * pow_mod(256, Q - 2) % Q);
static_assert(pow_mod(1753, 256) == Q - 1);

// ---------------------------------------------------------------- reductions

inline std::int32_t mont_reduce(std::int64_t a) {
    const std::int32_t t = static_cast<std::int32_t>(static_cast<std::uint32_t>(a) * static_cast<std::uint32_t>(QINV));
    return static_cast<std::int32_t>((a - static_cast<std::int64_t>(t) * Q) >> 32);
}
inline std::int32_t mont_mul(std::int32_t a, std::int32_t b) {
    return mont_reduce(static_cast<std::int64_t>(a) * b);
}
// For |a| < 2^31 - 2^22: a value congruent to a with |r| <= 6283008.
inline std::int32_t reduce32(std::int32_t a) {
    const std::int32_t t = (a + (1 << 22)) >> 23;
    return a - t * Q;
}
// Adds q to a negative value.
inline std::int32_t caddq(std::int32_t a) { return a + ((a >> 31) & Q); }
// Representative in [0, q).
inline std::int32_t freeze(std::int32_t a) { return caddq(reduce32(a)); }
// All-ones when |a| >= bound (a centered, bound > 0), else zero.
inline std::uint32_t outside(std::int32_t a, std::int32_t bound) {
    const std::int32_t m = a >> 31;
    const std::int32_t abs = (a ^ m) - m;
    return static_cast<std::uint32_t>((bound - 1 - abs) >> 31);
}

// ---------------------------------------------------------------- code paths

std::atomic<bool> g_portable_only{false};

// AVX2 when the processor has it and tests have not asked for the portable code.
bool use_avx2() {
#if defined(__x86_64__)
    static const bool have = keccak::have_avx2();
    return have && !g_portable_only.load(std::memory_order_relaxed);
#else
    return false;
#endif
}

// ---------------------------------------------------------------- polynomials

struct alignas(32) Poly {
    std::int32_t c[N];
};

void ntt_portable(Poly& p) {
    std::int32_t* a = p.c;
    int k = 0;
    for (int len = 128; len > 0; len >>= 1) {
        for (int start = 0; start < N; start += 2 * len) {
            const std::int32_t z = kZetas.v[++k];
            for (int j = start; j < start + len; ++j) {
                const std::int32_t t = mont_mul(z, a[j + len]);
                a[j + len] = a[j] - t;
                a[j] = a[j] + t;
            }
        }
    }
}

void invntt_portable(Poly& p) {
    std::int32_t* a = p.c;
    int k = N;
    for (int len = 1; len < N; len <<= 1) {
        for (int start = 0; start < N; start += 2 * len) {
            const std::int32_t z = -kZetas.v[--k];
            for (int j = start; j < start + len; ++j) {
                const std::int32_t t = a[j];
                a[j] = t + a[j + len];
                a[j + len] = mont_mul(z, t - a[j + len]);
            }
        }
    }
    for (int j = 0; j < N; ++j) a[j] = mont_mul(kInvNttF, a[j]);
}

// out = sum over the row of a[j] o v[j].
template <int W>
void row_times_vector_portable(Poly& out, const Poly* a, const Poly* v) {
    for (int i = 0; i < N; ++i) {
        std::int64_t acc = 0;
        for (int j = 0; j < W; ++j) acc += static_cast<std::int64_t>(a[j].c[i]) * v[j].c[i];
        out.c[i] = mont_reduce(acc);
    }
}

#if defined(__x86_64__)
#define OSTREL_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

// Eight Montgomery products a_i * b_i / 2^32 (mod q), |result| < q for
// |a_i * b_i| < 2^31 q; the same values the scalar mont_mul gives.
OSTREL_AVX2_INLINE __m256i mont_mul8(__m256i a, __m256i b) {
    const __m256i q = _mm256_set1_epi32(Q);
    const __m256i qinv = _mm256_set1_epi32(QINV);
    const __m256i ao = _mm256_srli_epi64(a, 32);
    const __m256i bo = _mm256_srli_epi64(b, 32);
    __m256i pe = _mm256_mul_epi32(a, b);
    __m256i po = _mm256_mul_epi32(ao, bo);
    __m256i te = _mm256_mul_epu32(pe, qinv);  // low 32 bits: t = ab / q mod 2^32
    __m256i to = _mm256_mul_epu32(po, qinv);
    te = _mm256_mul_epi32(te, q);
    to = _mm256_mul_epi32(to, q);
    pe = _mm256_sub_epi64(pe, te);
    po = _mm256_sub_epi64(po, to);
    return _mm256_blend_epi32(_mm256_srli_epi64(pe, 32), po, 0xAA);
}

OSTREL_AVX2_INLINE __m256i reduce32x8(__m256i a) {
    __m256i t = _mm256_srai_epi32(_mm256_add_epi32(a, _mm256_set1_epi32(1 << 22)), 23);
    // t * q with q = 2^23 - 2^13 + 1
    const __m256i tq = _mm256_add_epi32(_mm256_sub_epi32(_mm256_slli_epi32(t, 23), _mm256_slli_epi32(t, 13)), t);
    return _mm256_sub_epi32(a, tq);
}

OSTREL_AVX2_INLINE __m256i load8(const std::int32_t* p) { return _mm256_load_si256(reinterpret_cast<const __m256i*>(p)); }
OSTREL_AVX2_INLINE void store8(std::int32_t* p, __m256i v) { _mm256_store_si256(reinterpret_cast<__m256i*>(p), v); }

// The last three forward layers (and first three inverse ones) pair lanes
// inside a vector. They work on two vectors v0, v1 (16 coefficients) at a
// time, shuffled into A (first of each pair) and B (second), with the zetas
// laid out in A's lane order.
struct alignas(32) LaneZetas {
    std::int32_t v[16][8];
};
constexpr LaneZetas make_lane_zetas(int len, bool inverse) {
    LaneZetas t{};
    const int off2[8] = {0, 0, 2, 2, 1, 1, 3, 3};
    const int off1[8] = {0, 1, 4, 5, 2, 3, 6, 7};
    for (int m = 0; m < 16; ++m) {
        for (int lane = 0; lane < 8; ++lane) {
            int blk = len == 4 ? 2 * m + lane / 4 : len == 2 ? 4 * m + off2[lane] : 8 * m + off1[lane];
            const int k = inverse ? N / len - 1 - blk : N / (2 * len) + blk;
            t.v[m][lane] = inverse ? -kZetas.v[k] : kZetas.v[k];
        }
    }
    return t;
}
constexpr LaneZetas kFwd4 = make_lane_zetas(4, false), kFwd2 = make_lane_zetas(2, false),
                    kFwd1 = make_lane_zetas(1, false);
constexpr LaneZetas kInv4 = make_lane_zetas(4, true), kInv2 = make_lane_zetas(2, true),
                    kInv1 = make_lane_zetas(1, true);

OSTREL_AVX2_INLINE void ct_butterfly(__m256i& a, __m256i& b, __m256i z) {
    const __m256i t = mont_mul8(b, z);
    b = _mm256_sub_epi32(a, t);
    a = _mm256_add_epi32(a, t);
}
OSTREL_AVX2_INLINE void gs_butterfly(__m256i& a, __m256i& b, __m256i z) {
    const __m256i t = a;
    a = _mm256_add_epi32(t, b);
    b = mont_mul8(_mm256_sub_epi32(t, b), z);
}
OSTREL_AVX2_INLINE __m256i zetas8(const LaneZetas& t, int m) { return load8(t.v[m]); }

// The three in-vector forward layers on 16 coefficients (block m).
OSTREL_AVX2_INLINE void ntt_last3(std::int32_t* a, __m256i v0, __m256i v1, int m) {
    __m256i x = _mm256_permute2x128_si256(v0, v1, 0x20), y = _mm256_permute2x128_si256(v0, v1, 0x31);
    ct_butterfly(x, y, zetas8(kFwd4, m));
    v0 = _mm256_permute2x128_si256(x, y, 0x20);
    v1 = _mm256_permute2x128_si256(x, y, 0x31);
    x = _mm256_unpacklo_epi64(v0, v1);
    y = _mm256_unpackhi_epi64(v0, v1);
    ct_butterfly(x, y, zetas8(kFwd2, m));
    v0 = _mm256_unpacklo_epi64(x, y);
    v1 = _mm256_unpackhi_epi64(x, y);
    x = _mm256_castps_si256(_mm256_shuffle_ps(_mm256_castsi256_ps(v0), _mm256_castsi256_ps(v1), 0x88));
    y = _mm256_castps_si256(_mm256_shuffle_ps(_mm256_castsi256_ps(v0), _mm256_castsi256_ps(v1), 0xDD));
    ct_butterfly(x, y, zetas8(kFwd1, m));
    store8(a + 16 * m, _mm256_unpacklo_epi32(x, y));
    store8(a + 16 * m + 8, _mm256_unpackhi_epi32(x, y));
}
// The three in-vector inverse layers on 16 coefficients (block m), left in
// v0, v1.
OSTREL_AVX2_INLINE void invntt_first3(const std::int32_t* a, __m256i& v0, __m256i& v1, int m) {
    v0 = load8(a + 16 * m);
    v1 = load8(a + 16 * m + 8);
    __m256i x = _mm256_castps_si256(_mm256_shuffle_ps(_mm256_castsi256_ps(v0), _mm256_castsi256_ps(v1), 0x88));
    __m256i y = _mm256_castps_si256(_mm256_shuffle_ps(_mm256_castsi256_ps(v0), _mm256_castsi256_ps(v1), 0xDD));
    gs_butterfly(x, y, zetas8(kInv1, m));
    v0 = _mm256_unpacklo_epi32(x, y);
    v1 = _mm256_unpackhi_epi32(x, y);
    x = _mm256_unpacklo_epi64(v0, v1);
    y = _mm256_unpackhi_epi64(v0, v1);
    gs_butterfly(x, y, zetas8(kInv2, m));
    v0 = _mm256_unpacklo_epi64(x, y);
    v1 = _mm256_unpackhi_epi64(x, y);
    x = _mm256_permute2x128_si256(v0, v1, 0x20);
    y = _mm256_permute2x128_si256(v0, v1, 0x31);
    gs_butterfly(x, y, zetas8(kInv4, m));
    v0 = _mm256_permute2x128_si256(x, y, 0x20);
    v1 = _mm256_permute2x128_si256(x, y, 0x31);
}
OSTREL_AVX2_INLINE __m256i zeta(int k) { return _mm256_set1_epi32(kZetas.v[k]); }
OSTREL_AVX2_INLINE __m256i neg_zeta(int k) { return _mm256_set1_epi32(-kZetas.v[k]); }

// Two passes over the coefficients: layers 128, 64 and 32 on eight vectors
// 32 apart, then per 32 coefficients layers 16 and 8 and the three
// in-vector layers. Every coefficient sees the same operations as layer by
// layer, so the result is the same.
__attribute__((target("avx2"))) void ntt_avx2(Poly& p) {
    std::int32_t* a = p.c;
    for (int col = 0; col < 32; col += 8) {
        __m256i v[8];
        for (int i = 0; i < 8; ++i) v[i] = load8(a + col + 32 * i);
        for (int i = 0; i < 4; ++i) ct_butterfly(v[i], v[i + 4], zeta(1));
        for (int h = 0; h < 2; ++h)
            for (int i = 0; i < 2; ++i) ct_butterfly(v[4 * h + i], v[4 * h + i + 2], zeta(2 + h));
        for (int g = 0; g < 4; ++g) ct_butterfly(v[2 * g], v[2 * g + 1], zeta(4 + g));
        for (int i = 0; i < 8; ++i) store8(a + col + 32 * i, v[i]);
    }
    for (int blk = 0; blk < 8; ++blk) {
        const int base = 32 * blk;
        __m256i v0 = load8(a + base), v1 = load8(a + base + 8), v2 = load8(a + base + 16), v3 = load8(a + base + 24);
        ct_butterfly(v0, v2, zeta(8 + blk));
        ct_butterfly(v1, v3, zeta(8 + blk));
        ct_butterfly(v0, v1, zeta(16 + 2 * blk));
        ct_butterfly(v2, v3, zeta(17 + 2 * blk));
        ntt_last3(a, v0, v1, 2 * blk);
        ntt_last3(a, v2, v3, 2 * blk + 1);
    }
}

// The forward passes in reverse, with the final scaling folded into the
// second.
__attribute__((target("avx2"))) void invntt_avx2(Poly& p) {
    std::int32_t* a = p.c;
    for (int blk = 0; blk < 8; ++blk) {
        const int base = 32 * blk;
        __m256i v0, v1, v2, v3;
        invntt_first3(a, v0, v1, 2 * blk);
        invntt_first3(a, v2, v3, 2 * blk + 1);
        gs_butterfly(v0, v1, neg_zeta(31 - 2 * blk));
        gs_butterfly(v2, v3, neg_zeta(30 - 2 * blk));
        gs_butterfly(v0, v2, neg_zeta(15 - blk));
        gs_butterfly(v1, v3, neg_zeta(15 - blk));
        store8(a + base, v0);
        store8(a + base + 8, v1);
        store8(a + base + 16, v2);
        store8(a + base + 24, v3);
    }
    const __m256i f = _mm256_set1_epi32(kInvNttF);
    for (int col = 0; col < 32; col += 8) {
        __m256i v[8];
        for (int i = 0; i < 8; ++i) v[i] = load8(a + col + 32 * i);
        for (int g = 0; g < 4; ++g) gs_butterfly(v[2 * g], v[2 * g + 1], neg_zeta(7 - g));
        for (int h = 0; h < 2; ++h)
            for (int i = 0; i < 2; ++i) gs_butterfly(v[4 * h + i], v[4 * h + i + 2], neg_zeta(3 - h));
        for (int i = 0; i < 4; ++i) gs_butterfly(v[i], v[i + 4], neg_zeta(1));
        for (int i = 0; i < 8; ++i) store8(a + col + 32 * i, mont_mul8(v[i], f));
    }
}

// Sum of Montgomery products, then one reduction: below q for invntt.
__attribute__((target("avx2"))) void row_times_vector_avx2(Poly& out, const Poly* a, const Poly* v, int w) {
    for (int i = 0; i < N; i += 8) {
        __m256i acc = mont_mul8(load8(a[0].c + i), load8(v[0].c + i));
        for (int j = 1; j < w; ++j) acc = _mm256_add_epi32(acc, mont_mul8(load8(a[j].c + i), load8(v[j].c + i)));
        store8(out.c + i, reduce32x8(acc));
    }
}
#endif

void ntt(Poly& p) {
#if defined(__x86_64__)
    if (use_avx2()) return ntt_avx2(p);
#endif
    ntt_portable(p);
}
void invntt(Poly& p) {
#if defined(__x86_64__)
    if (use_avx2()) return invntt_avx2(p);
#endif
    invntt_portable(p);
}
template <int W>
void row_times_vector(Poly& out, const Poly* a, const Poly* v) {
#if defined(__x86_64__)
    if (use_avx2()) return row_times_vector_avx2(out, a, v, W);
#endif
    row_times_vector_portable<W>(out, a, v);
}

void reduce_poly(Poly& p) {
    for (int j = 0; j < N; ++j) p.c[j] = reduce32(p.c[j]);
}

// Decompose for 2*gamma2 = (q-1)/16, branch-free: r in [0, q) gives r1 in
// [0, 15] and r0 with r = r1 * 2 * gamma2 + r0 (mod q), r0 in (-gamma2, gamma2]
// except for the wrap-around case where r1 = 0 and r0 = r - q.
inline std::int32_t decompose(std::int32_t r, std::int32_t& r0) {
    std::int32_t r1 = (r + 127) >> 7;
    r1 = (r1 * 1025 + (1 << 21)) >> 22;
    r1 &= 15;
    std::int32_t low = r - r1 * 2 * GAMMA2;
    low -= (((Q - 1) / 2 - low) >> 31) & Q;
    r0 = low;
    return r1;
}
inline std::int32_t high_bits(std::int32_t r) {
    std::int32_t r0;
    return decompose(r, r0);
}

// ---------------------------------------------------------------- bit packing

// Packs n values of `bits` bits each, little-endian bit order.
void pack_bits(const std::uint32_t* v, int n, int bits, std::uint8_t* out) {
    std::uint64_t acc = 0;
    int have = 0;
    for (int i = 0; i < n; ++i) {
        acc |= static_cast<std::uint64_t>(v[i]) << have;
        have += bits;
        while (have >= 8) {
            *out++ = static_cast<std::uint8_t>(acc);
            acc >>= 8;
            have -= 8;
        }
    }
    if (have > 0) *out = static_cast<std::uint8_t>(acc);
}

// Packs (b - c) for each coefficient c, as BitPack(w, a, b) of the standard.
template <class T>
void pack_offset(const T* c, std::int32_t b, int bits, std::uint8_t* out) {
    std::uint32_t v[N];
    for (int j = 0; j < N; ++j) v[j] = static_cast<std::uint32_t>(b - c[j]);
    pack_bits(v, N, bits, out);
    wipe(v, sizeof v);
}

void pack_w1(const Poly& w1, std::uint8_t out[kPolyW1Bytes]) {
    for (int j = 0; j < N / 2; ++j)
        out[j] = static_cast<std::uint8_t>(w1.c[2 * j] | (w1.c[2 * j + 1] << 4));
}

// ---------------------------------------------------------------- challenge products

// A short polynomial v stored with its negation in front: c[N + i] = v_i and
// c[i] = -v_i. Multiplying by X^p in Z[X]/(X^256 + 1) is then a plain window:
// (X^p v)_i = c[N - p + i] for every i, with no wrap-around case.
// s1 and s2 (|v_i| <= eta, so |(c v)_i| <= tau eta = 196) fit in int16,
// which doubles the lanes per vector; t0 needs int32.
template <class T>
struct alignas(32) WrappedOf {
    T c[2 * N];
    const T* plain() const { return c + N; }
    void set(const Poly& v) {
        for (int i = 0; i < N; ++i) {
            c[N + i] = static_cast<T>(v.c[i]);
            c[i] = static_cast<T>(-v.c[i]);
        }
    }
};
using Wrapped = WrappedOf<std::int32_t>;
using Wrapped16 = WrappedOf<std::int16_t>;

// The challenge c as the window offsets N - p of its +1 and -1 coefficients.
// Built from the public challenge seed, so its offsets may steer memory access.
struct Challenge {
    int npos = 0, nneg = 0;
    std::uint16_t pos[TAU], neg[TAU];
    explicit Challenge(const Poly& c) {
        for (int i = 0; i < N; ++i) {
            if (c.c[i] == 1) pos[npos++] = static_cast<std::uint16_t>(N - i);
            if (c.c[i] == -1) neg[nneg++] = static_cast<std::uint16_t>(N - i);
        }
    }
};

// out = c * v exactly (|out| <= tau * max |v|): tau shifted additions, far
// cheaper than a round trip through the NTT.
template <class T>
void mul_challenge_portable(const Challenge& ch, const WrappedOf<T>& v, std::int32_t out[N]) {
    std::memset(out, 0, N * sizeof out[0]);
    for (int k = 0; k < ch.npos; ++k) {
        const T* w = v.c + ch.pos[k];
        for (int i = 0; i < N; ++i) out[i] += w[i];
    }
    for (int k = 0; k < ch.nneg; ++k) {
        const T* w = v.c + ch.neg[k];
        for (int i = 0; i < N; ++i) out[i] -= w[i];
    }
}

#if defined(__x86_64__)
// Four 8-lane accumulators at a time, each summing all tau windows.
__attribute__((target("avx2"))) void mul_challenge_avx2(const Challenge& ch, const Wrapped& v, std::int32_t out[N]) {
    for (int q = 0; q < N; q += 32) {
        __m256i a0 = _mm256_setzero_si256(), a1 = a0, a2 = a0, a3 = a0;
        for (int k = 0; k < ch.npos; ++k) {
            const std::int32_t* w = v.c + ch.pos[k] + q;
            a0 = _mm256_add_epi32(a0, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w)));
            a1 = _mm256_add_epi32(a1, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + 8)));
            a2 = _mm256_add_epi32(a2, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + 16)));
            a3 = _mm256_add_epi32(a3, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + 24)));
        }
        for (int k = 0; k < ch.nneg; ++k) {
            const std::int32_t* w = v.c + ch.neg[k] + q;
            a0 = _mm256_sub_epi32(a0, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w)));
            a1 = _mm256_sub_epi32(a1, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + 8)));
            a2 = _mm256_sub_epi32(a2, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + 16)));
            a3 = _mm256_sub_epi32(a3, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + 24)));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + q), a0);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + q + 8), a1);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + q + 16), a2);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + q + 24), a3);
    }
}

// The same over int16 lanes, sixteen to a vector, widened at the end.
__attribute__((target("avx2"))) void mul_challenge_avx2(const Challenge& ch, const Wrapped16& v, std::int32_t out[N]) {
    for (int q = 0; q < N; q += 64) {
        __m256i a0 = _mm256_setzero_si256(), a1 = a0, a2 = a0, a3 = a0;
        for (int k = 0; k < ch.npos; ++k) {
            const std::int16_t* w = v.c + ch.pos[k] + q;
            a0 = _mm256_add_epi16(a0, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w)));
            a1 = _mm256_add_epi16(a1, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + 16)));
            a2 = _mm256_add_epi16(a2, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + 32)));
            a3 = _mm256_add_epi16(a3, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + 48)));
        }
        for (int k = 0; k < ch.nneg; ++k) {
            const std::int16_t* w = v.c + ch.neg[k] + q;
            a0 = _mm256_sub_epi16(a0, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w)));
            a1 = _mm256_sub_epi16(a1, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + 16)));
            a2 = _mm256_sub_epi16(a2, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + 32)));
            a3 = _mm256_sub_epi16(a3, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + 48)));
        }
        const __m256i acc[4] = {a0, a1, a2, a3};
        for (int i = 0; i < 4; ++i) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + q + 16 * i),
                                _mm256_cvtepi16_epi32(_mm256_castsi256_si128(acc[i])));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + q + 16 * i + 8),
                                _mm256_cvtepi16_epi32(_mm256_extracti128_si256(acc[i], 1)));
        }
    }
}
#endif

template <class T>
void mul_challenge(const Challenge& ch, const WrappedOf<T>& v, std::int32_t out[N]) {
#if defined(__x86_64__)
    if (use_avx2()) return mul_challenge_avx2(ch, v, out);
#endif
    mul_challenge_portable(ch, v, out);
}

// ---------------------------------------------------------------- sponges

// Four sponges of one kind over four inputs of one length (below one block),
// squeezed a block at a time with the four-way permutation.
class Sponge4 {
public:
    Sponge4(std::size_t rate, const std::uint8_t* const in[4], std::size_t inlen) : rate_(rate) {
        std::memset(s_, 0, sizeof s_);
        for (int j = 0; j < 4; ++j) {
            for (std::size_t b = 0; b < inlen; ++b) xor_byte(j, b, in[j][b]);
            xor_byte(j, inlen, 0x1f);
            xor_byte(j, rate - 1, 0x80);
        }
    }
    ~Sponge4() { wipe(s_, sizeof s_); }
    Sponge4(const Sponge4&) = delete;
    Sponge4& operator=(const Sponge4&) = delete;

    // One block of output for each of the four sponges.
    void squeeze_block(std::uint8_t* const out[4]) {
        keccak::permute_x4(s_);
        for (int j = 0; j < 4; ++j) {
            for (std::size_t i = 0; i < rate_ / 8; ++i) keccak::store_lane(out[j] + 8 * i, s_[4 * i + j]);
        }
    }

private:
    void xor_byte(int j, std::size_t pos, std::uint8_t v) {
        s_[4 * (pos / 8) + j] ^= static_cast<std::uint64_t>(v) << (8 * (pos % 8));
    }
    alignas(32) std::uint64_t s_[100];
    std::size_t rate_;
};

constexpr std::size_t kShake128Rate = 168;
constexpr std::size_t kShake256Rate = 136;

// RejNTTPoly: takes 3-byte candidates below q; returns the new count.
int take_uniform_portable(Poly& p, int ctr, const std::uint8_t* buf, std::size_t len) {
    for (std::size_t pos = 0; ctr < N && pos + 3 <= len; pos += 3) {
        const std::uint32_t t = buf[pos] | (static_cast<std::uint32_t>(buf[pos + 1]) << 8) |
                                (static_cast<std::uint32_t>(buf[pos + 2] & 0x7f) << 16);
        if (t < static_cast<std::uint32_t>(Q)) p.c[ctr++] = static_cast<std::int32_t>(t);
    }
    return ctr;
}

#if defined(__x86_64__)
// For each 8-bit mask of accepted candidates, the lanes that hold them, in
// order: the permutation that packs them to the front.
struct alignas(8) PackTable {
    std::uint8_t idx[256][8];
};
constexpr PackTable make_pack_table() {
    PackTable t{};
    for (int m = 0; m < 256; ++m) {
        int k = 0;
        for (int i = 0; i < 8; ++i)
            if ((m >> i) & 1) t.idx[m][k++] = static_cast<std::uint8_t>(i);
    }
    return t;
}
constexpr PackTable kPack = make_pack_table();

// Eight candidates from 24 bytes per step, packed with one permutation; the
// matrix is public, so the mask may index the table. The last candidates
// before the polynomial is full go through the portable code.
__attribute__((target("avx2,popcnt"))) int take_uniform_avx2(Poly& p, int ctr, const std::uint8_t* buf,
                                                             std::size_t len) {
    const __m256i spread = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1, 0, 1, 2, -1, 3, 4,
                                            5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m256i mask = _mm256_set1_epi32(0x7fffff);
    const __m256i q = _mm256_set1_epi32(Q);
    std::size_t pos = 0;
    for (; pos + 24 <= len && ctr <= N - 8; pos += 24) {
        const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + pos));
        const __m128i tail = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(buf + pos + 16));
        const __m128i hi = _mm_alignr_epi8(tail, lo, 12);
        __m256i v = _mm256_set_m128i(hi, lo);
        v = _mm256_and_si256(_mm256_shuffle_epi8(v, spread), mask);
        const int m = _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(q, v)));
        const __m256i idx = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(kPack.idx[m])));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p.c + ctr), _mm256_permutevar8x32_epi32(v, idx));
        ctr += _mm_popcnt_u32(static_cast<unsigned>(m));
    }
    return take_uniform_portable(p, ctr, buf + pos, len - pos);
}
#endif

int take_uniform(Poly& p, int ctr, const std::uint8_t* buf, std::size_t len) {
#if defined(__x86_64__)
    if (use_avx2()) return take_uniform_avx2(p, ctr, buf, len);
#endif
    return take_uniform_portable(p, ctr, buf, len);
}

// RejBoundedPoly for eta = 4: half-bytes below 9 give 4 - b. Runs at key
// generation only.
int take_eta(Poly& p, int ctr, const std::uint8_t* buf, std::size_t len) {
    for (std::size_t pos = 0; ctr < N && pos < len; ++pos) {
        const std::uint32_t z0 = buf[pos] & 15u;
        const std::uint32_t z1 = buf[pos] >> 4;
        if (z0 < 9) p.c[ctr++] = 4 - static_cast<std::int32_t>(z0);
        if (z1 < 9 && ctr < N) p.c[ctr++] = 4 - static_cast<std::int32_t>(z1);
    }
    return ctr;
}

using Taker = int (*)(Poly&, int, const std::uint8_t*, std::size_t);

// Samples up to four polynomials from four seeds of one length, four-way.
// Unused lanes repeat the first seed and are thrown away.
void sample4(std::size_t rate, Taker take, const std::uint8_t* const seeds[4], std::size_t seedlen, Poly* const out[4],
             int count) {
    alignas(32) std::uint8_t buf[4][kShake128Rate];
    std::uint8_t* outs[4] = {buf[0], buf[1], buf[2], buf[3]};
    const std::uint8_t* in[4];
    for (int j = 0; j < 4; ++j) in[j] = seeds[j < count ? j : 0];
    Sponge4 sp(rate, in, seedlen);
    int ctr[4] = {0, 0, 0, 0};
    bool done = false;
    while (!done) {
        sp.squeeze_block(outs);
        done = true;
        for (int j = 0; j < count; ++j) {
            ctr[j] = take(*out[j], ctr[j], buf[j], rate);
            if (ctr[j] < N) done = false;
        }
    }
    wipe(buf, sizeof buf);
}

// Samples targets[i] from seeds[i] for every i below total, four at a time.
template <std::size_t SeedLen>
void sample_each(std::size_t rate, Taker take, const std::uint8_t (*seeds)[SeedLen], Poly* const targets[],
                 int total) {
    for (int i = 0; i < total; i += 4) {
        const int count = total - i < 4 ? total - i : 4;
        const std::uint8_t* sd[4] = {};
        for (int j = 0; j < count; ++j) sd[j] = seeds[i + j];
        sample4(rate, take, sd, SeedLen, targets + i, count);
    }
}

// ExpandA: A[r][s] from rho || s || r, on the lanes of the four-way
// permutation. `extra` jobs (verification hashes the public key) run first,
// beside the samplers, so they cost no permutations of their own.
struct UniformTarget {
    Poly* p;
    int ctr = 0;
};
bool take_uniform_block(void* ctx, const std::uint8_t* block, std::size_t len) {
    auto* t = static_cast<UniformTarget*>(ctx);
    t->ctr = take_uniform(*t->p, t->ctr, block, len);
    return t->ctr == N;
}

void expand_a(const std::uint8_t rho[32], Poly a[K][L], const LaneJob* extra = nullptr, int nextra = 0) {
    std::uint8_t tails[K * L][2];
    UniformTarget targets[K * L];
    LaneJob jobs[K * L + 2];
    for (int i = 0; i < nextra; ++i) jobs[i] = extra[i];
    for (int r = 0; r < K; ++r) {
        for (int s = 0; s < L; ++s) {
            const int k = r * L + s;
            tails[k][0] = static_cast<std::uint8_t>(s);
            tails[k][1] = static_cast<std::uint8_t>(r);
            targets[k].p = &a[r][s];
            LaneJob& j = jobs[nextra + k];
            j.rate = kShake128Rate;
            j.pad = 0x1f;
            j.in[0] = std::span<const std::uint8_t>(rho, 32);
            j.in[1] = std::span<const std::uint8_t>(tails[k], 2);
            j.take = take_uniform_block;
            j.ctx = &targets[k];
        }
    }
    run_x4(jobs, static_cast<std::size_t>(nextra + K * L));
}

// ExpandS: s1[r] from rho' || r, s2[r] from rho' || (r + l), 2 bytes little-endian.
void expand_s(const std::uint8_t rhop[64], Poly s1[L], Poly s2[K]) {
    std::uint8_t seeds[K + L][66];
    Poly* targets[K + L];
    for (int r = 0; r < K + L; ++r) {
        std::memcpy(seeds[r], rhop, 64);
        seeds[r][64] = static_cast<std::uint8_t>(r);
        seeds[r][65] = 0;
        targets[r] = r < L ? &s1[r] : &s2[r - L];
    }
    sample_each(kShake256Rate, take_eta, seeds, targets, K + L);
    wipe(seeds, sizeof seeds);
}

// ExpandMask over a whole signature: iteration kappa / l takes the polynomials
// kappa .. kappa + l - 1 of one stream, y_i = gamma1 - (20-bit values of
// SHAKE256(rho'' || i), i as 2 bytes little-endian), so four consecutive ones
// are made at a time with the four-way permutation.
class MaskStream {
public:
    explicit MaskStream(const std::uint8_t rhopp[64]) { std::memcpy(seed_, rhopp, 64); }
    ~MaskStream() { wipe(this, sizeof *this); }
    MaskStream(const MaskStream&) = delete;
    MaskStream& operator=(const MaskStream&) = delete;

    void next(Poly& y) {
        if (have_ == 0) refill();
        y = buf_[4 - have_];
        --have_;
    }

private:
    void refill() {
        constexpr std::size_t kBlocks = (kPolyZBytes + kShake256Rate - 1) / kShake256Rate;
        alignas(32) std::uint8_t out[4][kBlocks * kShake256Rate];
        std::uint8_t seeds[4][66];
        for (int r = 0; r < 4; ++r) {
            std::memcpy(seeds[r], seed_, 64);
            seeds[r][64] = static_cast<std::uint8_t>((index_ + r) & 0xff);
            seeds[r][65] = static_cast<std::uint8_t>((index_ + r) >> 8);
        }
        const std::uint8_t* in[4] = {seeds[0], seeds[1], seeds[2], seeds[3]};
        Sponge4 sp(kShake256Rate, in, 66);
        for (std::size_t b = 0; b < kBlocks; ++b) {
            std::uint8_t* o[4] = {out[0] + b * kShake256Rate, out[1] + b * kShake256Rate,
                                  out[2] + b * kShake256Rate, out[3] + b * kShake256Rate};
            sp.squeeze_block(o);
        }
        for (int r = 0; r < 4; ++r) unpack_z(out[r], buf_[r]);
        wipe(out, sizeof out);
        wipe(seeds, sizeof seeds);
        index_ += 4;
        have_ = 4;
    }
    // Two 20-bit values in five bytes: gamma1 - value.
    static void unpack_z(const std::uint8_t* b, Poly& y) {
        for (int i = 0; i < N / 2; ++i, b += 5) {
            const std::uint32_t v0 = b[0] | (static_cast<std::uint32_t>(b[1]) << 8) |
                                     (static_cast<std::uint32_t>(b[2] & 0x0f) << 16);
            const std::uint32_t v1 = (b[2] >> 4) | (static_cast<std::uint32_t>(b[3]) << 4) |
                                     (static_cast<std::uint32_t>(b[4]) << 12);
            y.c[2 * i] = GAMMA1 - static_cast<std::int32_t>(v0);
            y.c[2 * i + 1] = GAMMA1 - static_cast<std::int32_t>(v1);
        }
    }
    Poly buf_[4];
    std::uint8_t seed_[64];
    int index_ = 0;
    int have_ = 0;
};

// SampleInBall: tau coefficients +-1 placed by the Fisher-Yates walk. The seed
// c~ is public, so the walk may branch on it.
void sample_in_ball(const std::uint8_t ctilde[CTILDE], Poly& c) {
    Shake256 h;
    h.absorb(ctilde, CTILDE);
    std::uint8_t buf[kShake256Rate];
    h.squeeze(buf, sizeof buf);
    std::uint64_t signs = 0;
    for (int i = 0; i < 8; ++i) signs |= static_cast<std::uint64_t>(buf[i]) << (8 * i);
    std::size_t pos = 8;
    std::memset(c.c, 0, sizeof c.c);
    for (int i = N - TAU; i < N; ++i) {
        unsigned j;
        do {
            if (pos == sizeof buf) {
                h.squeeze(buf, sizeof buf);
                pos = 0;
            }
            j = buf[pos++];
        } while (j > static_cast<unsigned>(i));
        c.c[i] = c.c[j];
        c.c[j] = 1 - 2 * static_cast<std::int32_t>(signs & 1);
        signs >>= 1;
    }
}

// ---------------------------------------------------------------- signing stages
//
// The per-coefficient steps of one signing attempt. Each returns a rejection
// mask (non-zero to reject) computed without branches; the caller decides.

// w from invntt, in (-q, q): to [0, q), and its high bits w1.
void stage_w_portable(Poly& w, Poly& w1) {
    for (int j = 0; j < N; ++j) {
        w.c[j] = caddq(w.c[j]);
        w1.c[j] = high_bits(w.c[j]);
    }
}
// z = y + c s1; rejects ||z|| >= gamma1 - beta.
std::uint32_t stage_z_portable(Poly& z, const Poly& y, const std::int32_t* cs1) {
    std::uint32_t reject = 0;
    for (int n = 0; n < N; ++n) {
        const std::int32_t v = y.c[n] + cs1[n];
        z.c[n] = v;
        reject |= outside(v, GAMMA1 - BETA);
    }
    return reject;
}
// r = w - c s2 in [0, q) and its high bits r1; rejects ||LowBits(r)|| >= gamma2 - beta.
std::uint32_t stage_r_portable(Poly& r, Poly& r1, const Poly& w, const std::int32_t* cs2) {
    std::uint32_t reject = 0;
    for (int n = 0; n < N; ++n) {
        const std::int32_t v = freeze(w.c[n] - cs2[n]);
        std::int32_t r0;
        r.c[n] = v;
        r1.c[n] = decompose(v, r0);
        reject |= outside(r0, GAMMA2 - BETA);
    }
    return reject;
}
// The hint MakeHint(-ct0, r + ct0), i.e. HighBits(r) != HighBits(r + ct0),
// counted into `ones`; rejects ||c t0|| >= gamma2.
std::uint32_t stage_h_portable(Poly& h, const Poly& r, const Poly& r1, const std::int32_t* ct0, std::int32_t& ones) {
    std::uint32_t reject = 0;
    for (int n = 0; n < N; ++n) {
        reject |= outside(ct0[n], GAMMA2);
        const std::int32_t diff = high_bits(freeze(r.c[n] + ct0[n])) ^ r1.c[n];
        const std::int32_t bit = static_cast<std::int32_t>(static_cast<std::uint32_t>(diff | -diff) >> 31);
        h.c[n] = bit;
        ones += bit;
    }
    return reject;
}

#if defined(__x86_64__)
OSTREL_AVX2_INLINE __m256i caddq8(__m256i a) {
    return _mm256_add_epi32(a, _mm256_and_si256(_mm256_srai_epi32(a, 31), _mm256_set1_epi32(Q)));
}
OSTREL_AVX2_INLINE __m256i decompose8(__m256i r, __m256i& r0) {
    __m256i r1 = _mm256_srai_epi32(_mm256_add_epi32(r, _mm256_set1_epi32(127)), 7);
    r1 = _mm256_add_epi32(_mm256_slli_epi32(r1, 10), r1);  // * 1025
    r1 = _mm256_srai_epi32(_mm256_add_epi32(r1, _mm256_set1_epi32(1 << 21)), 22);
    r1 = _mm256_and_si256(r1, _mm256_set1_epi32(15));
    // 2 gamma2 = 2^19 - 2^9
    __m256i low = _mm256_sub_epi32(r, _mm256_sub_epi32(_mm256_slli_epi32(r1, 19), _mm256_slli_epi32(r1, 9)));
    const __m256i wrap = _mm256_srai_epi32(_mm256_sub_epi32(_mm256_set1_epi32((Q - 1) / 2), low), 31);
    r0 = _mm256_sub_epi32(low, _mm256_and_si256(wrap, _mm256_set1_epi32(Q)));
    return r1;
}
OSTREL_AVX2_INLINE __m256i outside8(__m256i v, std::int32_t bound) {
    return _mm256_cmpgt_epi32(_mm256_abs_epi32(v), _mm256_set1_epi32(bound - 1));
}
OSTREL_AVX2_INLINE std::uint32_t mask_of(__m256i m) {
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(m));
}

__attribute__((target("avx2"))) void stage_w_avx2(Poly& w, Poly& w1) {
    for (int j = 0; j < N; j += 8) {
        const __m256i v = caddq8(load8(w.c + j));
        __m256i r0;
        store8(w.c + j, v);
        store8(w1.c + j, decompose8(v, r0));
    }
}
__attribute__((target("avx2"))) std::uint32_t stage_z_avx2(Poly& z, const Poly& y, const std::int32_t* cs1) {
    __m256i acc = _mm256_setzero_si256();
    for (int n = 0; n < N; n += 8) {
        const __m256i v = _mm256_add_epi32(load8(y.c + n), load8(cs1 + n));
        store8(z.c + n, v);
        acc = _mm256_or_si256(acc, outside8(v, GAMMA1 - BETA));
    }
    return mask_of(acc);
}
__attribute__((target("avx2"))) std::uint32_t stage_r_avx2(Poly& r, Poly& r1, const Poly& w, const std::int32_t* cs2) {
    __m256i acc = _mm256_setzero_si256();
    for (int n = 0; n < N; n += 8) {
        const __m256i v = caddq8(reduce32x8(_mm256_sub_epi32(load8(w.c + n), load8(cs2 + n))));
        __m256i r0;
        store8(r.c + n, v);
        store8(r1.c + n, decompose8(v, r0));
        acc = _mm256_or_si256(acc, outside8(r0, GAMMA2 - BETA));
    }
    return mask_of(acc);
}
__attribute__((target("avx2"))) std::uint32_t stage_h_avx2(Poly& h, const Poly& r, const Poly& r1, const std::int32_t* ct0,
                                                           std::int32_t& ones) {
    __m256i acc = _mm256_setzero_si256();
    __m256i count = _mm256_setzero_si256();
    const __m256i one = _mm256_set1_epi32(1);
    for (int n = 0; n < N; n += 8) {
        const __m256i c = load8(ct0 + n);
        acc = _mm256_or_si256(acc, outside8(c, GAMMA2));
        __m256i r0;
        const __m256i moved = decompose8(caddq8(reduce32x8(_mm256_add_epi32(load8(r.c + n), c))), r0);
        const __m256i bit = _mm256_andnot_si256(_mm256_cmpeq_epi32(moved, load8(r1.c + n)), one);
        store8(h.c + n, bit);
        count = _mm256_add_epi32(count, bit);
    }
    alignas(32) std::int32_t lanes[8];
    store8(lanes, count);
    for (int i = 0; i < 8; ++i) ones += lanes[i];
    return mask_of(acc);
}
#endif

void stage_w(Poly& w, Poly& w1) {
#if defined(__x86_64__)
    if (use_avx2()) return stage_w_avx2(w, w1);
#endif
    stage_w_portable(w, w1);
}
std::uint32_t stage_z(Poly& z, const Poly& y, const std::int32_t* cs1) {
#if defined(__x86_64__)
    if (use_avx2()) return stage_z_avx2(z, y, cs1);
#endif
    return stage_z_portable(z, y, cs1);
}
std::uint32_t stage_r(Poly& r, Poly& r1, const Poly& w, const std::int32_t* cs2) {
#if defined(__x86_64__)
    if (use_avx2()) return stage_r_avx2(r, r1, w, cs2);
#endif
    return stage_r_portable(r, r1, w, cs2);
}
std::uint32_t stage_h(Poly& h, const Poly& r, const Poly& r1, const std::int32_t* ct0, std::int32_t& ones) {
#if defined(__x86_64__)
    if (use_avx2()) return stage_h_avx2(h, r, r1, ct0, ones);
#endif
    return stage_h_portable(h, r, r1, ct0, ones);
}

// ---------------------------------------------------------------- encodings

void encode_pk(const std::uint8_t rho[32], const Poly t1[K], std::uint8_t pk[kPublicKeyBytes]) {
    std::memcpy(pk, rho, 32);
    for (int i = 0; i < K; ++i) {
        std::uint32_t v[N];
        for (int j = 0; j < N; ++j) v[j] = static_cast<std::uint32_t>(t1[i].c[j]);
        pack_bits(v, N, 10, pk + 32 + i * kPolyT1Bytes);
    }
}

// HintBitUnpack with every malformation rejected.
bool decode_hint(const std::uint8_t* y, Poly h[K]) {
    int index = 0;
    for (int i = 0; i < K; ++i) {
        std::memset(h[i].c, 0, sizeof h[i].c);
        const int limit = y[OMEGA + i];
        if (limit < index || limit > OMEGA) return false;
        const int first = index;
        while (index < limit) {
            if (index > first && y[index - 1] >= y[index]) return false;
            h[i].c[y[index]] = 1;
            ++index;
        }
    }
    for (int i = index; i < OMEGA; ++i)
        if (y[i] != 0) return false;
    return true;
}

void hash_mu(const std::uint8_t tr[64], std::span<const std::uint8_t> msg, std::span<const std::uint8_t> ctx,
             std::uint8_t mu[64]) {
    Shake256 h;
    h.absorb(tr, 64);
    const std::uint8_t head[2] = {0, static_cast<std::uint8_t>(ctx.size())};
    h.absorb(head, 2);
    h.absorb(ctx);
    h.absorb(msg);
    h.squeeze(mu, 64);
}

}  // namespace

// ---------------------------------------------------------------- the key

struct KeyData : LockedAllocation {
    std::uint8_t rho[32];
    std::uint8_t key[32];
    std::uint8_t tr[64];
    Wrapped16 s1[L];
    Wrapped16 s2[K];
    Wrapped t0[K];
    Poly a_hat[K][L];
};

void SigningKey::Deleter::operator()(KeyData* p) const noexcept {
    wipe(p, sizeof *p);
    delete p;
}

SigningKey::SigningKey() = default;
SigningKey::~SigningKey() = default;
SigningKey::SigningKey(SigningKey&&) noexcept = default;
SigningKey& SigningKey::operator=(SigningKey&&) noexcept = default;

struct Access {
    static KeyData* get(const SigningKey& k) { return k.d_.get(); }
    static KeyData* make(SigningKey& k) {
        if (!k.d_) k.d_.reset(new KeyData);
        return k.d_.get();
    }
};

void keygen_internal(const std::uint8_t xi[32], std::uint8_t pk[kPublicKeyBytes], SigningKey& sk) {
    KeyData& d = *Access::make(sk);
    SecretArray<128> seeds;
    {
        Shake256 h;
        h.absorb(xi, 32);
        const std::uint8_t kl[2] = {K, L};
        h.absorb(kl, 2);
        h.squeeze(seeds.data(), 128);
    }
    const std::uint8_t* rhop = seeds.data() + 32;
    std::memcpy(d.rho, seeds.data(), 32);
    std::memcpy(d.key, seeds.data() + 96, 32);

    expand_a(d.rho, d.a_hat);

    struct Work {
        Poly s1[L], s2[K], s1_hat[L], t, t0;
        ~Work() { wipe(this, sizeof *this); }
    };
    auto work = std::make_unique<Work>();
    Work& s = *work;
    expand_s(rhop, s.s1, s.s2);
    for (int j = 0; j < L; ++j) {
        d.s1[j].set(s.s1[j]);
        s.s1_hat[j] = s.s1[j];
        ntt(s.s1_hat[j]);
        reduce_poly(s.s1_hat[j]);
    }
    for (int i = 0; i < K; ++i) d.s2[i].set(s.s2[i]);

    Poly t1[K];
    for (int i = 0; i < K; ++i) {
        row_times_vector<L>(s.t, d.a_hat[i], s.s1_hat);
        invntt(s.t);
        for (int j = 0; j < N; ++j) {
            const std::int32_t r = freeze(s.t.c[j] + s.s2[i].c[j]);
            // Power2Round: r0 in (-2^12, 2^12].
            const std::int32_t r1 = (r + (1 << (D - 1)) - 1) >> D;
            t1[i].c[j] = r1;
            s.t0.c[j] = r - (r1 << D);
        }
        d.t0[i].set(s.t0);
    }
    encode_pk(d.rho, t1, pk);
    shake256(std::span<const std::uint8_t>(pk, kPublicKeyBytes), d.tr, 64);
}

void encode_secret_key(const SigningKey& sk, std::uint8_t out[kSecretKeyBytes]) {
    const KeyData* d = Access::get(sk);
    if (d == nullptr) {
        std::memset(out, 0, kSecretKeyBytes);
        return;
    }
    std::memcpy(out, d->rho, 32);
    std::memcpy(out + 32, d->key, 32);
    std::memcpy(out + 64, d->tr, 64);
    std::uint8_t* p = out + 128;
    for (int j = 0; j < L; ++j, p += kPolyEtaBytes) pack_offset(d->s1[j].plain(), ETA, 4, p);
    for (int i = 0; i < K; ++i, p += kPolyEtaBytes) pack_offset(d->s2[i].plain(), ETA, 4, p);
    for (int i = 0; i < K; ++i, p += kPolyT0Bytes) pack_offset(d->t0[i].plain(), 1 << (D - 1), 13, p);
}

namespace detail {

void set_portable_only(bool on) { g_portable_only.store(on, std::memory_order_relaxed); }

#ifdef OSTREL_CT_CHECK
// For the constant-time check: the whole key becomes "undefined" to memcheck.
void ct_mark_secret(const SigningKey& sk) {
    KeyData* d = Access::get(sk);
    VALGRIND_MAKE_MEM_UNDEFINED(d, sizeof *d);
}
#endif

bool sign_mu(const SigningKey& sk, const std::uint8_t mu[64], const std::uint8_t rnd[32], std::uint8_t sig[kSignatureBytes],
             std::string* why) {
    const KeyData* d = Access::get(sk);
    if (d == nullptr) {
        if (why) *why = "empty signing key";
        return false;
    }
    SecretArray<64> rhopp;
    {
        Shake256 h;
        h.absorb(d->key, 32);
        h.absorb(rnd, 32);
        h.absorb(mu, 64);
        h.squeeze(rhopp.data(), 64);
    }

    // Everything below that derives from the key is wiped on the way out.
    struct Work {
        Poly y[L], y_hat[L], z[L], w[K], w1[K], r[K], tmp, c, h[K];
        std::uint8_t w1_packed[K * kPolyW1Bytes];
        ~Work() { wipe(this, sizeof *this); }
    };
    auto work = std::make_unique<Work>();
    Work& s = *work;

    MaskStream mask(rhopp.data());
    for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
        for (int j = 0; j < L; ++j) {
            mask.next(s.y[j]);
            s.y_hat[j] = s.y[j];
            ntt(s.y_hat[j]);
        }
        for (int i = 0; i < K; ++i) {
            row_times_vector<L>(s.w[i], d->a_hat[i], s.y_hat);
            invntt(s.w[i]);
            stage_w(s.w[i], s.w1[i]);
            pack_w1(s.w1[i], s.w1_packed + i * kPolyW1Bytes);
        }
        std::uint8_t ctilde[CTILDE];
        {
            Shake256 h;
            h.absorb(mu, 64);
            h.absorb(s.w1_packed, sizeof s.w1_packed);
            h.squeeze(ctilde, CTILDE);
        }
        OSTREL_DECLASSIFY(ctilde, sizeof ctilde);
        sample_in_ball(ctilde, s.c);
        const Challenge ch(s.c);

        // z = y + c s1, rejected when ||z|| >= gamma1 - beta.
        std::uint32_t reject = 0;
        for (int j = 0; j < L; ++j) {
            mul_challenge(ch, d->s1[j], s.tmp.c);
            reject |= stage_z(s.z[j], s.y[j], s.tmp.c);
        }
        OSTREL_DECLASSIFY(&reject, sizeof reject);
        if (reject) continue;

        // r = w - c s2; rejected when ||LowBits(r)|| >= gamma2 - beta.
        for (int i = 0; i < K; ++i) {
            mul_challenge(ch, d->s2[i], s.tmp.c);
            reject |= stage_r(s.r[i], s.w1[i], s.w[i], s.tmp.c);  // w1 now holds HighBits(r)
        }
        OSTREL_DECLASSIFY(&reject, sizeof reject);
        if (reject) continue;

        // c t0: rejected when ||c t0|| >= gamma2 or the hint has more than omega ones.
        std::int32_t ones = 0;
        for (int i = 0; i < K; ++i) {
            mul_challenge(ch, d->t0[i], s.tmp.c);
            reject |= stage_h(s.h[i], s.r[i], s.w1[i], s.tmp.c, ones);
        }
        reject |= static_cast<std::uint32_t>((OMEGA - ones) >> 31);
        OSTREL_DECLASSIFY(&reject, sizeof reject);
        if (reject) continue;

        // Accepted: z and h are the public signature from here on.
        for (int j = 0; j < L; ++j) OSTREL_DECLASSIFY(s.z[j].c, sizeof s.z[j].c);
        for (int i = 0; i < K; ++i) OSTREL_DECLASSIFY(s.h[i].c, sizeof s.h[i].c);
        std::memcpy(sig, ctilde, CTILDE);
        for (int j = 0; j < L; ++j) pack_offset(s.z[j].c, GAMMA1, 20, sig + CTILDE + j * kPolyZBytes);
        std::uint8_t* hint = sig + CTILDE + L * kPolyZBytes;
        std::memset(hint, 0, OMEGA + K);
        int index = 0;
        for (int i = 0; i < K; ++i) {
            for (int n = 0; n < N; ++n)
                if (s.h[i].c[n]) hint[index++] = static_cast<std::uint8_t>(n);
            hint[OMEGA + i] = static_cast<std::uint8_t>(index);
        }
        return true;
    }
    if (why) *why = "signing gave up after " + std::to_string(kMaxAttempts) + " attempts";
    return false;
}

}  // namespace detail

bool sign(const SigningKey& sk, std::span<const std::uint8_t> msg, std::span<const std::uint8_t> ctx,
          const std::uint8_t rnd[32], std::uint8_t sig[kSignatureBytes], std::string* why) {
    if (ctx.size() > kMaxContextBytes) {
        if (why) *why = "context longer than 255 bytes";
        return false;
    }
    const KeyData* d = Access::get(sk);
    if (d == nullptr) {
        if (why) *why = "empty signing key";
        return false;
    }
    std::uint8_t mu[64];
    hash_mu(d->tr, msg, ctx, mu);
    const bool ok = detail::sign_mu(sk, mu, rnd, sig, why);
    wipe(mu, sizeof mu);
    return ok;
}

namespace {

// 20-bit z coefficients, gamma1 - value, two per five bytes; true when every
// one is below gamma1 - beta in absolute value.
bool unpack_z_checked(const std::uint8_t* b, Poly& z) {
    std::uint32_t bad = 0;
    for (int i = 0; i < N / 2; ++i, b += 5) {
        const std::uint32_t v0 = b[0] | (static_cast<std::uint32_t>(b[1]) << 8) |
                                 (static_cast<std::uint32_t>(b[2] & 0x0f) << 16);
        const std::uint32_t v1 = (b[2] >> 4) | (static_cast<std::uint32_t>(b[3]) << 4) |
                                 (static_cast<std::uint32_t>(b[4]) << 12);
        z.c[2 * i] = GAMMA1 - static_cast<std::int32_t>(v0);
        z.c[2 * i + 1] = GAMMA1 - static_cast<std::int32_t>(v1);
    }
    for (int n = 0; n < N; ++n) bad |= outside(z.c[n], GAMMA1 - BETA);
    return bad == 0;
}

// t1 * 2^d from its 10-bit encoding, four coefficients per five bytes.
void unpack_t1_shifted(const std::uint8_t* b, Poly& t) {
    for (int i = 0; i < N / 4; ++i, b += 5) {
        std::uint64_t w = 0;
        for (int k = 0; k < 5; ++k) w |= static_cast<std::uint64_t>(b[k]) << (8 * k);
        for (int k = 0; k < 4; ++k) t.c[4 * i + k] = static_cast<std::int32_t>(((w >> (10 * k)) & 0x3ff) << D);
    }
}

// w = A z - c t1 for one row, in the NTT domain, below q in absolute value.
void verify_row_portable(Poly& w, const Poly* a, const Poly* z, const Poly& c_hat, const Poly& t1) {
    for (int n = 0; n < N; ++n) {
        std::int64_t acc = 0;
        for (int j = 0; j < L; ++j) acc += static_cast<std::int64_t>(a[j].c[n]) * z[j].c[n];
        acc -= static_cast<std::int64_t>(c_hat.c[n]) * t1.c[n];
        w.c[n] = mont_reduce(acc);
    }
}
// UseHint on w (from invntt, in (-q, q)), then the 4-bit packing.
void use_hint_pack_portable(Poly& w, const Poly& h, std::uint8_t out[kPolyW1Bytes]) {
    for (int n = 0; n < N; ++n) {
        std::int32_t r0;
        std::int32_t r1 = decompose(caddq(w.c[n]), r0);
        if (h.c[n]) r1 = (r0 > 0 ? r1 + 1 : r1 - 1) & 15;
        w.c[n] = r1;
    }
    pack_w1(w, out);
}

#if defined(__x86_64__)
// The same sums as Montgomery products, reduced once: a congruent value, and
// after invntt the same w.
__attribute__((target("avx2"))) void verify_row_avx2(Poly& w, const Poly* a, const Poly* z, const Poly& c_hat,
                                                     const Poly& t1) {
    for (int i = 0; i < N; i += 8) {
        __m256i acc = _mm256_sub_epi32(mont_mul8(load8(a[0].c + i), load8(z[0].c + i)),
                                       mont_mul8(load8(c_hat.c + i), load8(t1.c + i)));
        for (int j = 1; j < L; ++j) acc = _mm256_add_epi32(acc, mont_mul8(load8(a[j].c + i), load8(z[j].c + i)));
        store8(w.c + i, reduce32x8(acc));
    }
}
__attribute__((target("avx2"))) void use_hint_pack_avx2(Poly& w, const Poly& h, std::uint8_t out[kPolyW1Bytes]) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i fifteen = _mm256_set1_epi32(15);
    for (int n = 0; n < N; n += 8) {
        __m256i r0;
        __m256i r1 = decompose8(caddq8(load8(w.c + n)), r0);
        // Where the hint is set: +1 when r0 > 0, else -1.
        const __m256i hint = _mm256_cmpgt_epi32(load8(h.c + n), zero);
        const __m256i up = _mm256_cmpgt_epi32(r0, zero);
        const __m256i step = _mm256_and_si256(hint, _mm256_or_si256(_mm256_srli_epi32(up, 31), _mm256_andnot_si256(up, hint)));
        // step is 1 (up), all-ones (-1, down) or 0.
        r1 = _mm256_and_si256(_mm256_add_epi32(r1, step), fifteen);
        store8(w.c + n, r1);
    }
    pack_w1(w, out);
}
#endif

void verify_row(Poly& w, const Poly* a, const Poly* z, const Poly& c_hat, const Poly& t1) {
#if defined(__x86_64__)
    if (use_avx2()) return verify_row_avx2(w, a, z, c_hat, t1);
#endif
    verify_row_portable(w, a, z, c_hat, t1);
}
void use_hint_pack(Poly& w, const Poly& h, std::uint8_t out[kPolyW1Bytes]) {
#if defined(__x86_64__)
    if (use_avx2()) return use_hint_pack_avx2(w, h, out);
#endif
    use_hint_pack_portable(w, h, out);
}

}  // namespace

bool verify(std::span<const std::uint8_t> pk, std::span<const std::uint8_t> msg, std::span<const std::uint8_t> ctx,
            std::span<const std::uint8_t> sig) {
    if (pk.size() != kPublicKeyBytes || sig.size() != kSignatureBytes || ctx.size() > kMaxContextBytes) return false;

    struct Work {
        Poly a_hat[K][L], z[L], h[K], t1[K], c_hat, w;
    };
    // Every field is written before it is read: no need to clear 50 KB first.
    std::unique_ptr<Work> work(new Work);
    Work& s = *work;

    const std::uint8_t* ctilde = sig.data();
    for (int j = 0; j < L; ++j)
        if (!unpack_z_checked(sig.data() + CTILDE + j * kPolyZBytes, s.z[j])) return false;
    if (!decode_hint(sig.data() + CTILDE + L * kPolyZBytes, s.h)) return false;

    // tr = H(pk) rides on the lanes of the matrix expansion.
    std::uint8_t tr[64], mu[64];
    LaneJob hash_pk;
    hash_pk.rate = kShake256Rate;
    hash_pk.pad = 0x1f;
    hash_pk.in[0] = pk;
    hash_pk.out = tr;
    hash_pk.outlen = sizeof tr;
    expand_a(pk.data(), s.a_hat, &hash_pk, 1);
    hash_mu(tr, msg, ctx, mu);

    for (int i = 0; i < K; ++i) {
        unpack_t1_shifted(pk.data() + 32 + i * kPolyT1Bytes, s.t1[i]);
        ntt(s.t1[i]);
    }
    for (int j = 0; j < L; ++j) ntt(s.z[j]);
    sample_in_ball(ctilde, s.c_hat);
    ntt(s.c_hat);

    std::uint8_t w1_packed[K * kPolyW1Bytes];
    for (int i = 0; i < K; ++i) {
        verify_row(s.w, s.a_hat[i], s.z, s.c_hat, s.t1[i]);
        invntt(s.w);
        use_hint_pack(s.w, s.h[i], w1_packed + i * kPolyW1Bytes);
    }
    std::uint8_t check[CTILDE];
    Shake256 h;
    h.absorb(mu, 64);
    h.absorb(w1_packed, sizeof w1_packed);
    h.squeeze(check, CTILDE);
    std::uint8_t diff = 0;
    for (int i = 0; i < CTILDE; ++i) diff |= static_cast<std::uint8_t>(check[i] ^ ctilde[i]);
    return diff == 0;
}

}  // namespace ostrel::mldsa
