// ML-KEM-768 from FIPS 203.
//
// Arithmetic: coefficients are int16 modulo q = 3329, multiplied in
// Montgomery form (R = 2^16) and reduced with Barrett's method. Sums are
// left unreduced while the int16 range allows (forward NTT, the
// matrix-vector products accumulated in int32). Everything that touches a
// secret is straight-line arithmetic: no branch and no table index depends
// on it. Rejection sampling of the matrix reads only rho, which is public.
#include "ml_kem.h"

#include <atomic>
#include <cstring>

#include "keccak.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define OSTREL_MLKEM_AVX2 1
#include <immintrin.h>
#else
#define OSTREL_MLKEM_AVX2 0
#endif

#if defined(__has_include)
#if __has_include(<valgrind/memcheck.h>)
#include <valgrind/memcheck.h>
// rho leaves in the clear inside ek; under memcheck it is marked known so
// the constant-time run can follow keygen from secret d.
#define OSTREL_PUBLIC(p, n) VALGRIND_MAKE_MEM_DEFINED((p), (n))
#endif
#endif
#ifndef OSTREL_PUBLIC
#define OSTREL_PUBLIC(p, n) ((void)0)
#endif

namespace ostrel::mlkem {

namespace {

constexpr int kQ = 3329;
constexpr int kK = 3;
constexpr std::size_t kPolyBytes = 384;  // 256 coefficients of 12 bits
constexpr std::size_t kPolyVecBytes = kK * kPolyBytes;
constexpr std::size_t kDu = 10, kDv = 4;
constexpr std::size_t kC1Bytes = kK * 32 * kDu;  // 960
constexpr std::size_t kC2Bytes = 32 * kDv;       // 128
static_assert(kC1Bytes + kC2Bytes == kCiphertextBytes);

// q^-1 mod 2^16.
constexpr std::uint32_t kQinv = 62209;
static_assert((kQinv * static_cast<std::uint32_t>(kQ)) % 65536u == 1);

constexpr int pow_mod(int b, int e) {
    long r = 1, x = b % kQ;
    while (e > 0) {
        if (e & 1) r = r * x % kQ;
        x = x * x % kQ;
        e >>= 1;
    }
    return static_cast<int>(r);
}
constexpr int bitrev7(int i) {
    int r = 0;
    for (int b = 0; b < 7; ++b) r |= ((i >> b) & 1) << (6 - b);
    return r;
}
constexpr int kR = 65536 % kQ;  // 2^16 mod q
// x * 2^16 mod q as the representative in (-q/2, q/2].
constexpr std::int16_t to_mont_const(int x) {
    long v = static_cast<long>(x) * kR % kQ;
    if (v > kQ / 2) v -= kQ;
    return static_cast<std::int16_t>(v);
}

struct Tables {
    std::int16_t zetas[128];   // zeta^BitRev7(i), Montgomery form
    std::int16_t gammas[128];  // zeta^(2 BitRev7(i) + 1), Montgomery form
};
constexpr Tables make_tables() {
    Tables t{};
    for (int i = 0; i < 128; ++i) {
        t.zetas[i] = to_mont_const(pow_mod(17, bitrev7(i)));
        t.gammas[i] = to_mont_const(pow_mod(17, 2 * bitrev7(i) + 1));
    }
    return t;
}
constexpr Tables kTables = make_tables();

// R^2 / 128 mod q: undoes the Montgomery factor of the products and the 128
// of the inverse transform in one multiplication.
constexpr std::int16_t kInvNttScale = to_mont_const(static_cast<int>(
    static_cast<long>(kR) * pow_mod(128, kQ - 2) % kQ));
// R^2 mod q, to bring a Montgomery product back to the plain domain.
constexpr std::int16_t kR2 = to_mont_const(kR);

// a * 2^-16 mod q in (-q, q), for |a| < q * 2^15.
constexpr std::int16_t mont_reduce(std::int32_t a) {
    auto t = static_cast<std::int16_t>(static_cast<std::uint32_t>(a) * kQinv);
    return static_cast<std::int16_t>((a - static_cast<std::int32_t>(t) * kQ) >> 16);
}
constexpr std::int16_t fqmul(std::int16_t a, std::int16_t b) {
    return mont_reduce(static_cast<std::int32_t>(a) * b);
}
// a mod q in [-(q-1)/2, (q-1)/2].
constexpr std::int16_t barrett(std::int16_t a) {
    constexpr std::int32_t v = ((1 << 26) + kQ / 2) / kQ;
    std::int32_t t = (v * a + (1 << 25)) >> 26;
    return static_cast<std::int16_t>(a - t * kQ);
}
// a mod q in [0, q).
constexpr std::int16_t freeze(std::int16_t a) {
    std::int16_t r = barrett(a);
    return static_cast<std::int16_t>(r + ((r >> 15) & kQ));
}
// Both reductions hold what they promise on every int16.
constexpr bool reductions_exact() {
    for (int a = -32768; a < 32768; ++a) {
        const int r = barrett(static_cast<std::int16_t>(a)), f = freeze(static_cast<std::int16_t>(a));
        if (r < -(kQ - 1) / 2 || r > (kQ - 1) / 2 || (a - r) % kQ != 0) return false;
        if (f < 0 || f >= kQ || (a - f) % kQ != 0) return false;
    }
    return true;
}
static_assert(reductions_exact());

// One layer of butterflies with a length known to the compiler, so that the
// inner loop is a plain array loop it can vectorise.
template <int Len>
void ntt_layer(std::int16_t f[256]) {
    for (int start = 0, k = 128 / Len; start < 256; start += 2 * Len, ++k) {
        const std::int16_t z = kTables.zetas[k];
        std::int16_t* lo = f + start;
        std::int16_t* hi = f + start + Len;
        for (int j = 0; j < Len; ++j) {
            const std::int16_t t = fqmul(z, hi[j]);
            hi[j] = static_cast<std::int16_t>(lo[j] - t);
            lo[j] = static_cast<std::int16_t>(lo[j] + t);
        }
    }
}
template <int Len>
void inv_ntt_layer(std::int16_t f[256]) {
    for (int start = 0, k = 256 / Len - 1; start < 256; start += 2 * Len, --k) {
        const std::int16_t z = kTables.zetas[k];
        std::int16_t* lo = f + start;
        std::int16_t* hi = f + start + Len;
        for (int j = 0; j < Len; ++j) {
            const std::int16_t t = lo[j];
            lo[j] = barrett(static_cast<std::int16_t>(t + hi[j]));
            hi[j] = fqmul(z, static_cast<std::int16_t>(hi[j] - t));
        }
    }
}

// Algorithm 9 of FIPS 203: layers of length 128 down to 2, zetas in
// bit-reversed order from index 1.
void ntt_scalar(std::int16_t f[256]) {
    ntt_layer<128>(f);
    ntt_layer<64>(f);
    ntt_layer<32>(f);
    ntt_layer<16>(f);
    ntt_layer<8>(f);
    ntt_layer<4>(f);
    ntt_layer<2>(f);
    for (int j = 0; j < 256; ++j) f[j] = barrett(f[j]);
}

// Algorithm 10: layers of length 2 up to 128, zetas from index 127 down.
void inv_ntt_scalar(std::int16_t f[256]) {
    inv_ntt_layer<2>(f);
    inv_ntt_layer<4>(f);
    inv_ntt_layer<8>(f);
    inv_ntt_layer<16>(f);
    inv_ntt_layer<32>(f);
    inv_ntt_layer<64>(f);
    inv_ntt_layer<128>(f);
    for (int j = 0; j < 256; ++j) f[j] = fqmul(f[j], kInvNttScale);
}

// out = sum over j of a[j] * b[j] in the NTT domain, times 2^-16, with one
// reduction per output coefficient. Inputs below q in absolute value.
void basemul_acc_scalar(std::int16_t out[256], const std::int16_t* const a[3], const std::int16_t* const b[3]) {
    for (int i = 0; i < 128; ++i) {
        const std::int16_t g = kTables.gammas[i];
        std::int32_t c0 = 0, c1 = 0;
        for (int j = 0; j < kK; ++j) {
            const std::int32_t a0 = a[j][2 * i], a1 = a[j][2 * i + 1];
            const std::int32_t b0 = b[j][2 * i], b1 = b[j][2 * i + 1];
            c0 += a0 * b0 + a1 * fqmul(static_cast<std::int16_t>(b1), g);
            c1 += a0 * b1 + a1 * b0;
        }
        out[2 * i] = mont_reduce(c0);
        out[2 * i + 1] = mont_reduce(c1);
    }
}

#if OSTREL_MLKEM_AVX2
// The same three operations on 16 coefficients per register, with the
// same reductions at the same places, so both paths give identical values.

#define AVX2_FN __attribute__((target("avx2"))) inline

constexpr std::int16_t times_qinv(std::int16_t z) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<std::uint16_t>(z) * kQinv));
}

// Per-lane twiddles of the three innermost layers, which run after a 16x16
// transpose: lane i then holds coefficient 16 i + row.
struct alignas(32) LaneTable {
    std::int16_t z[16];
    std::int16_t zq[16];
};
struct VecTables {
    LaneTable fwd8, fwd4[2], fwd2[4];
    LaneTable inv8, inv4[2], inv2[4];
    LaneTable gamma[16];  // odd lanes: gamma of the pair, for block b
};
constexpr LaneTable lane_table(auto index_of_lane) {
    LaneTable t{};
    for (int i = 0; i < 16; ++i) {
        t.z[i] = index_of_lane(i);
        t.zq[i] = times_qinv(t.z[i]);
    }
    return t;
}
constexpr VecTables make_vec_tables() {
    VecTables v{};
    const auto& z = kTables.zetas;
    v.fwd8 = lane_table([&](int i) { return z[16 + i]; });
    v.inv8 = lane_table([&](int i) { return z[31 - i]; });
    for (int h = 0; h < 2; ++h) {
        v.fwd4[h] = lane_table([&](int i) { return z[32 + 2 * i + h]; });
        v.inv4[h] = lane_table([&](int i) { return z[63 - 2 * i - h]; });
    }
    for (int r = 0; r < 4; ++r) {
        v.fwd2[r] = lane_table([&](int i) { return z[64 + 4 * i + r]; });
        v.inv2[r] = lane_table([&](int i) { return z[127 - 4 * i - r]; });
    }
    for (int b = 0; b < 16; ++b)
        v.gamma[b] = lane_table([&](int i) { return (i & 1) ? kTables.gammas[8 * b + i / 2] : std::int16_t{0}; });
    return v;
}
constexpr VecTables kVec = make_vec_tables();

AVX2_FN __m256i v_set(std::int16_t x) { return _mm256_set1_epi16(x); }
AVX2_FN __m256i v_load(const std::int16_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
AVX2_FN void v_store(std::int16_t* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }

AVX2_FN __m256i v_fqmul(__m256i a, __m256i z, __m256i zq) {
    const __m256i lo = _mm256_mullo_epi16(a, zq);
    const __m256i hi = _mm256_mulhi_epi16(a, z);
    return _mm256_sub_epi16(hi, _mm256_mulhi_epi16(lo, v_set(kQ)));
}
AVX2_FN __m256i v_barrett(__m256i a) {
    constexpr std::int16_t v = ((1 << 26) + kQ / 2) / kQ;
    __m256i t = _mm256_mulhi_epi16(a, v_set(v));
    t = _mm256_srai_epi16(_mm256_add_epi16(t, v_set(512)), 10);
    return _mm256_sub_epi16(a, _mm256_mullo_epi16(t, v_set(kQ)));
}
AVX2_FN void v_fwd(__m256i& a, __m256i& b, __m256i z, __m256i zq) {
    const __m256i t = v_fqmul(b, z, zq);
    b = _mm256_sub_epi16(a, t);
    a = _mm256_add_epi16(a, t);
}
AVX2_FN void v_inv(__m256i& a, __m256i& b, __m256i z, __m256i zq) {
    const __m256i t = a;
    a = v_barrett(_mm256_add_epi16(t, b));
    b = v_fqmul(_mm256_sub_epi16(b, t), z, zq);
}
AVX2_FN void v_fwd_const(__m256i& a, __m256i& b, std::int16_t z) { v_fwd(a, b, v_set(z), v_set(times_qinv(z))); }
AVX2_FN void v_inv_const(__m256i& a, __m256i& b, std::int16_t z) { v_inv(a, b, v_set(z), v_set(times_qinv(z))); }
AVX2_FN void v_fwd_lane(__m256i& a, __m256i& b, const LaneTable& t) {
    v_fwd(a, b, _mm256_load_si256(reinterpret_cast<const __m256i*>(t.z)),
          _mm256_load_si256(reinterpret_cast<const __m256i*>(t.zq)));
}
AVX2_FN void v_inv_lane(__m256i& a, __m256i& b, const LaneTable& t) {
    v_inv(a, b, _mm256_load_si256(reinterpret_cast<const __m256i*>(t.z)),
          _mm256_load_si256(reinterpret_cast<const __m256i*>(t.zq)));
}

// 16x16 transpose of int16: two in-lane 8x8 transposes (unpack 16, 32, 64)
// and a swap of 128-bit halves.
AVX2_FN void transpose8_in_lanes(__m256i* x) {
    __m256i a[8], b[8];
    for (int i = 0; i < 4; ++i) {
        a[2 * i] = _mm256_unpacklo_epi16(x[2 * i], x[2 * i + 1]);
        a[2 * i + 1] = _mm256_unpackhi_epi16(x[2 * i], x[2 * i + 1]);
    }
    b[0] = _mm256_unpacklo_epi32(a[0], a[2]);
    b[1] = _mm256_unpackhi_epi32(a[0], a[2]);
    b[2] = _mm256_unpacklo_epi32(a[1], a[3]);
    b[3] = _mm256_unpackhi_epi32(a[1], a[3]);
    b[4] = _mm256_unpacklo_epi32(a[4], a[6]);
    b[5] = _mm256_unpackhi_epi32(a[4], a[6]);
    b[6] = _mm256_unpacklo_epi32(a[5], a[7]);
    b[7] = _mm256_unpackhi_epi32(a[5], a[7]);
    for (int i = 0; i < 4; ++i) {
        x[2 * i] = _mm256_unpacklo_epi64(b[i], b[i + 4]);
        x[2 * i + 1] = _mm256_unpackhi_epi64(b[i], b[i + 4]);
    }
}
AVX2_FN void transpose16(__m256i* v) {
    transpose8_in_lanes(v);
    transpose8_in_lanes(v + 8);
    __m256i out[16];
    for (int i = 0; i < 8; ++i) {
        out[i] = _mm256_permute2x128_si256(v[i], v[i + 8], 0x20);
        out[i + 8] = _mm256_permute2x128_si256(v[i], v[i + 8], 0x31);
    }
    for (int i = 0; i < 16; ++i) v[i] = out[i];
}

__attribute__((target("avx2"))) void ntt_avx2(std::int16_t f[256]) {
    const auto& z = kTables.zetas;
    __m256i v[16];
    for (int i = 0; i < 16; ++i) v[i] = v_load(f + 16 * i);
    for (int i = 0; i < 8; ++i) v_fwd_const(v[i], v[i + 8], z[1]);
    for (int g = 0; g < 2; ++g)
        for (int i = 0; i < 4; ++i) v_fwd_const(v[8 * g + i], v[8 * g + i + 4], z[2 + g]);
    for (int g = 0; g < 4; ++g)
        for (int i = 0; i < 2; ++i) v_fwd_const(v[4 * g + i], v[4 * g + i + 2], z[4 + g]);
    for (int g = 0; g < 8; ++g) v_fwd_const(v[2 * g], v[2 * g + 1], z[8 + g]);
    transpose16(v);
    for (int c = 0; c < 8; ++c) v_fwd_lane(v[c], v[c + 8], kVec.fwd8);
    for (int h = 0; h < 2; ++h)
        for (int c = 0; c < 4; ++c) v_fwd_lane(v[8 * h + c], v[8 * h + c + 4], kVec.fwd4[h]);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 2; ++c) v_fwd_lane(v[4 * r + c], v[4 * r + c + 2], kVec.fwd2[r]);
    transpose16(v);
    for (int i = 0; i < 16; ++i) v_store(f + 16 * i, v_barrett(v[i]));
}

__attribute__((target("avx2"))) void inv_ntt_avx2(std::int16_t f[256]) {
    const auto& z = kTables.zetas;
    __m256i v[16];
    for (int i = 0; i < 16; ++i) v[i] = v_load(f + 16 * i);
    transpose16(v);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 2; ++c) v_inv_lane(v[4 * r + c], v[4 * r + c + 2], kVec.inv2[r]);
    for (int h = 0; h < 2; ++h)
        for (int c = 0; c < 4; ++c) v_inv_lane(v[8 * h + c], v[8 * h + c + 4], kVec.inv4[h]);
    for (int c = 0; c < 8; ++c) v_inv_lane(v[c], v[c + 8], kVec.inv8);
    transpose16(v);
    for (int g = 0; g < 8; ++g) v_inv_const(v[2 * g], v[2 * g + 1], z[15 - g]);
    for (int g = 0; g < 4; ++g)
        for (int i = 0; i < 2; ++i) v_inv_const(v[4 * g + i], v[4 * g + i + 2], z[7 - g]);
    for (int g = 0; g < 2; ++g)
        for (int i = 0; i < 4; ++i) v_inv_const(v[8 * g + i], v[8 * g + i + 4], z[3 - g]);
    for (int i = 0; i < 8; ++i) v_inv_const(v[i], v[i + 8], z[1]);
    const __m256i s = v_set(kInvNttScale), sq = v_set(times_qinv(kInvNttScale));
    for (int i = 0; i < 16; ++i) v_store(f + 16 * i, v_fqmul(v[i], s, sq));
}

// Montgomery reduction of int32 lanes; the result sits sign-extended in each.
AVX2_FN __m256i v_mont_reduce32(__m256i c) {
    __m256i t = _mm256_mullo_epi32(c, _mm256_set1_epi32(static_cast<int>(kQinv)));
    t = _mm256_srai_epi32(_mm256_slli_epi32(t, 16), 16);
    return _mm256_srai_epi32(_mm256_sub_epi32(c, _mm256_mullo_epi32(t, _mm256_set1_epi32(kQ))), 16);
}

__attribute__((target("avx2"))) void basemul_acc_avx2(std::int16_t out[256], const std::int16_t* const a[3],
                                                     const std::int16_t* const b[3]) {
    for (int blk = 0; blk < 16; ++blk) {
        const __m256i g = _mm256_load_si256(reinterpret_cast<const __m256i*>(kVec.gamma[blk].z));
        const __m256i gq = _mm256_load_si256(reinterpret_cast<const __m256i*>(kVec.gamma[blk].zq));
        __m256i c0 = _mm256_setzero_si256(), c1 = _mm256_setzero_si256();
        for (int j = 0; j < kK; ++j) {
            const __m256i x = v_load(a[j] + 16 * blk);
            const __m256i y = v_load(b[j] + 16 * blk);
            // Even lanes b0, odd lanes b1 * gamma: madd gives a0 b0 + a1 b1 gamma.
            const __m256i yg = _mm256_blend_epi16(y, v_fqmul(y, g, gq), 0xAA);
            c0 = _mm256_add_epi32(c0, _mm256_madd_epi16(x, yg));
            // Pairs swapped: madd gives a0 b1 + a1 b0.
            const __m256i ys = _mm256_or_si256(_mm256_slli_epi32(y, 16), _mm256_srli_epi32(y, 16));
            c1 = _mm256_add_epi32(c1, _mm256_madd_epi16(x, ys));
        }
        const __m256i r0 = v_mont_reduce32(c0), r1 = v_mont_reduce32(c1);
        const __m256i r = _mm256_or_si256(_mm256_and_si256(r0, _mm256_set1_epi32(0xffff)), _mm256_slli_epi32(r1, 16));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 16 * blk), r);
    }
}
#endif

bool cpu_has_avx2() {
#if OSTREL_MLKEM_AVX2
    return keccak::have_avx2();
#else
    return false;
#endif
}

std::atomic<bool> g_avx2{cpu_has_avx2()};

void ntt(std::int16_t f[256]) {
#if OSTREL_MLKEM_AVX2
    if (g_avx2.load(std::memory_order_relaxed)) return ntt_avx2(f);
#endif
    ntt_scalar(f);
}
void inv_ntt(std::int16_t f[256]) {
#if OSTREL_MLKEM_AVX2
    if (g_avx2.load(std::memory_order_relaxed)) return inv_ntt_avx2(f);
#endif
    inv_ntt_scalar(f);
}
void basemul_acc(std::int16_t out[256], const std::int16_t* const a[3], const std::int16_t* const b[3]) {
#if OSTREL_MLKEM_AVX2
    if (g_avx2.load(std::memory_order_relaxed)) return basemul_acc_avx2(out, a, b);
#endif
    basemul_acc_scalar(out, a, b);
}

// Compress_d of x in [0, q): round(2^d x / q) mod 2^d, computed as
// floor((2^(d+1) x + q) / 2q) by a multiplication that is exact on this range.
constexpr std::uint32_t compress(std::uint32_t x, unsigned d) {
    constexpr std::uint64_t kM = ((std::uint64_t{1} << 48) + 2 * kQ - 1) / (2 * kQ);
    std::uint64_t n = (static_cast<std::uint64_t>(x) << (d + 1)) + kQ;
    return static_cast<std::uint32_t>((n * kM) >> 48) & ((1u << d) - 1);
}
constexpr std::uint32_t decompress(std::uint32_t y, unsigned d) {
    return (y * kQ + (1u << (d - 1))) >> d;
}
constexpr bool compress_exact(unsigned d) {
    for (std::uint32_t x = 0; x < kQ; ++x)
        if (compress(x, d) != ((x << (d + 1)) + kQ) / (2 * kQ) % (1u << d)) return false;
    return true;
}
static_assert(compress_exact(1) && compress_exact(kDv) && compress_exact(kDu));

// ByteEncode_D of 256 values below 2^D, little-endian bit order, in groups
// of coefficients that fill whole bytes of one 64-bit word.
template <unsigned D>
void byte_encode(const std::int16_t* f, std::uint8_t* out) {
    constexpr unsigned kPer = (D == 10 || D == 12) ? 4 : 64 / D;  // coefficients per word
    constexpr unsigned kBytes = kPer * D / 8;
    static_assert(kPer * D % 8 == 0 && kBytes <= 8);
    for (unsigned g = 0; g < 256 / kPer; ++g) {
        std::uint64_t acc = 0;
        for (unsigned k = 0; k < kPer; ++k)
            acc |= static_cast<std::uint64_t>(static_cast<std::uint16_t>(f[g * kPer + k])) << (k * D);
        for (unsigned b = 0; b < kBytes; ++b) out[g * kBytes + b] = static_cast<std::uint8_t>(acc >> (8 * b));
    }
}
// ByteDecode_D; for D = 12 the value is taken modulo q, as the standard has it.
template <unsigned D>
void byte_decode(const std::uint8_t* in, std::int16_t* f) {
    constexpr unsigned kPer = (D == 10 || D == 12) ? 4 : 64 / D;
    constexpr unsigned kBytes = kPer * D / 8;
    constexpr std::uint64_t kMask = (std::uint64_t{1} << D) - 1;
    for (unsigned g = 0; g < 256 / kPer; ++g) {
        std::uint64_t acc = 0;
        for (unsigned b = 0; b < kBytes; ++b) acc |= static_cast<std::uint64_t>(in[g * kBytes + b]) << (8 * b);
        for (unsigned k = 0; k < kPer; ++k) {
            auto v = static_cast<std::int32_t>((acc >> (k * D)) & kMask);
            if constexpr (D == 12) {
                v -= kQ;
                v += (v >> 31) & kQ;
            }
            f[g * kPer + k] = static_cast<std::int16_t>(v);
        }
    }
}

// SamplePolyCBD_2 from 128 bytes: each coefficient is (b0 + b1) - (b2 + b3)
// of its four bits.
void cbd2_scalar(const std::uint8_t buf[128], std::int16_t f[256]) {
    for (int w = 0; w < 32; ++w) {
        std::uint32_t t = static_cast<std::uint32_t>(buf[4 * w]) | static_cast<std::uint32_t>(buf[4 * w + 1]) << 8 |
                          static_cast<std::uint32_t>(buf[4 * w + 2]) << 16 |
                          static_cast<std::uint32_t>(buf[4 * w + 3]) << 24;
        std::uint32_t s = (t & 0x55555555u) + ((t >> 1) & 0x55555555u);
        for (int j = 0; j < 8; ++j) {
            auto x = static_cast<std::int16_t>((s >> (4 * j)) & 3);
            auto y = static_cast<std::int16_t>((s >> (4 * j + 2)) & 3);
            f[8 * w + j] = static_cast<std::int16_t>(x - y);
        }
    }
}

// u = Compress_du(u + e1), in place.
void finish_u_scalar(std::int16_t a[256], const std::int16_t e[256]) {
    for (int n = 0; n < 256; ++n) {
        const auto u = freeze(static_cast<std::int16_t>(a[n] + e[n]));
        a[n] = static_cast<std::int16_t>(compress(static_cast<std::uint32_t>(u), kDu));
    }
}
// v = Compress_dv(v + e2 + Decompress_1(m)), in place. Decompress_1 of a
// message bit b is b * (q + 1) / 2.
void finish_v_scalar(std::int16_t a[256], const std::int16_t e[256], const std::uint8_t m[32]) {
    for (int n = 0; n < 256; ++n) {
        const auto bit = static_cast<std::int16_t>((m[n / 8] >> (n % 8)) & 1);
        const auto mu = static_cast<std::int16_t>(-bit & ((kQ + 1) / 2));
        const auto v = freeze(static_cast<std::int16_t>(a[n] + e[n] + mu));
        a[n] = static_cast<std::int16_t>(compress(static_cast<std::uint32_t>(v), kDv));
    }
}
// Decompress_D in place.
template <unsigned D>
void decompress_poly_scalar(std::int16_t f[256]) {
    for (int n = 0; n < 256; ++n) f[n] = static_cast<std::int16_t>(decompress(static_cast<std::uint32_t>(f[n]), D));
}
// m = ByteEncode_1(Compress_1(v - w)), v already decompressed.
void message_scalar(const std::int16_t v[256], const std::int16_t w[256], std::uint8_t m[32]) {
    std::memset(m, 0, 32);
    for (int n = 0; n < 256; ++n) {
        const auto x = freeze(static_cast<std::int16_t>(v[n] - w[n]));
        m[n / 8] = static_cast<std::uint8_t>(m[n / 8] | compress(static_cast<std::uint32_t>(x), 1) << (n % 8));
    }
}

#if OSTREL_MLKEM_AVX2
AVX2_FN __m256i v_freeze(__m256i a) {
    const __m256i r = v_barrett(a);
    return _mm256_add_epi16(r, _mm256_and_si256(_mm256_srai_epi16(r, 15), v_set(kQ)));
}
// Compress_D for D = 1 and 4 in 16-bit lanes: floor(((x << D) + 1664) / q)
// mod 2^D, the division as a multiplication that is exact below 2^16.
constexpr std::uint32_t kDiv16 = 40318;  // ceil(2^27 / q)
constexpr bool compress16_exact(unsigned d) {
    for (std::uint32_t x = 0; x < kQ; ++x) {
        const std::uint32_t n = (x << d) + (kQ - 1) / 2;
        if (n >= 65536 || ((n * kDiv16) >> 27) % (1u << d) != compress(x, d)) return false;
    }
    return true;
}
static_assert(compress16_exact(1) && compress16_exact(kDv));
template <unsigned D>
AVX2_FN __m256i v_compress_small(__m256i x) {
    const __m256i n = _mm256_add_epi16(_mm256_slli_epi16(x, D), v_set((kQ - 1) / 2));
    const __m256i c = _mm256_srli_epi16(_mm256_mulhi_epu16(n, v_set(static_cast<std::int16_t>(kDiv16))), 11);
    return _mm256_and_si256(c, v_set((1 << D) - 1));
}
// Compress_10 in 32-bit lanes: floor(((x << 10) + 1664) * M / 2^43), exact
// for x below q.
constexpr std::uint64_t kDiv32 = ((std::uint64_t{1} << 43) + kQ - 1) / kQ;
constexpr bool compress32_exact() {
    for (std::uint64_t x = 0; x < kQ; ++x)
        if ((((x << 10) + (kQ - 1) / 2) * kDiv32 >> 43) % 1024 != compress(static_cast<std::uint32_t>(x), 10))
            return false;
    return kDiv32 < (std::uint64_t{1} << 32);
}
static_assert(compress32_exact());
AVX2_FN __m256i v_div_q_32(__m256i x32) {
    const __m256i m = _mm256_set1_epi64x(static_cast<long long>(kDiv32));
    const __m256i n = _mm256_add_epi32(_mm256_slli_epi32(x32, 10), _mm256_set1_epi32((kQ - 1) / 2));
    const __m256i even = _mm256_srli_epi64(_mm256_mul_epu32(n, m), 43);
    const __m256i odd = _mm256_srli_epi64(_mm256_mul_epu32(_mm256_srli_epi64(n, 32), m), 43);
    return _mm256_and_si256(_mm256_or_si256(even, _mm256_slli_epi64(odd, 32)), _mm256_set1_epi32(1023));
}
AVX2_FN __m256i v_compress10(__m256i x) {
    const __m256i lo = v_div_q_32(_mm256_cvtepi16_epi32(_mm256_castsi256_si128(x)));
    const __m256i hi = v_div_q_32(_mm256_cvtepi16_epi32(_mm256_extracti128_si256(x, 1)));
    return _mm256_permute4x64_epi64(_mm256_packs_epi32(lo, hi), 0xD8);
}
__attribute__((target("avx2"))) void finish_u_avx2(std::int16_t a[256], const std::int16_t e[256]) {
    for (int b = 0; b < 16; ++b)
        v_store(a + 16 * b, v_compress10(v_freeze(_mm256_add_epi16(v_load(a + 16 * b), v_load(e + 16 * b)))));
}
__attribute__((target("avx2"))) void finish_v_avx2(std::int16_t a[256], const std::int16_t e[256],
                                                  const std::uint8_t m[32]) {
    const __m256i bit = _mm256_setr_epi16(1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096, 8192, 16384,
                                          static_cast<std::int16_t>(-32768));
    for (int b = 0; b < 16; ++b) {
        const auto bits = static_cast<std::int16_t>(m[2 * b] | m[2 * b + 1] << 8);
        const __m256i set = _mm256_cmpeq_epi16(_mm256_and_si256(v_set(bits), bit), bit);
        const __m256i mu = _mm256_and_si256(set, v_set((kQ + 1) / 2));
        const __m256i v = _mm256_add_epi16(_mm256_add_epi16(v_load(a + 16 * b), v_load(e + 16 * b)), mu);
        v_store(a + 16 * b, v_compress_small<kDv>(v_freeze(v)));
    }
}
// Decompress_D as a rounding multiply: ((y << (15 - D)) * q + 2^14) >> 15.
template <unsigned D>
__attribute__((target("avx2"))) void decompress_poly_avx2(std::int16_t f[256]) {
    for (int b = 0; b < 16; ++b)
        v_store(f + 16 * b, _mm256_mulhrs_epi16(_mm256_slli_epi16(v_load(f + 16 * b), 15 - D), v_set(kQ)));
}
__attribute__((target("avx2"))) void message_avx2(const std::int16_t v[256], const std::int16_t w[256],
                                                 std::uint8_t m[32]) {
    for (int b = 0; b < 16; b += 2) {
        __m256i c[2];
        for (int h = 0; h < 2; ++h) {
            const __m256i x = v_freeze(_mm256_sub_epi16(v_load(v + 16 * (b + h)), v_load(w + 16 * (b + h))));
            c[h] = _mm256_sub_epi16(_mm256_setzero_si256(), v_compress_small<1>(x));
        }
        const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packs_epi16(c[0], c[1]), 0xD8);
        const auto word = static_cast<std::uint32_t>(_mm256_movemask_epi8(bytes));
        for (int k = 0; k < 4; ++k) m[2 * b + k] = static_cast<std::uint8_t>(word >> (8 * k));
    }
}
// CBD_2 sixteen input bytes at a time: per byte, two nibbles of two bit
// pairs each, after summing neighbouring bits.
__attribute__((target("avx2"))) void cbd2_avx2(const std::uint8_t buf[128], std::int16_t f[256]) {
    const __m128i m55 = _mm_set1_epi8(0x55), m0f = _mm_set1_epi8(0x0f), m03 = _mm_set1_epi8(0x03);
    for (int c = 0; c < 8; ++c) {
        const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + 16 * c));
        const __m128i s = _mm_add_epi8(_mm_and_si128(t, m55), _mm_and_si128(_mm_srli_epi16(t, 1), m55));
        const __m128i lo = _mm_and_si128(s, m0f), hi = _mm_and_si128(_mm_srli_epi16(s, 4), m0f);
        const __m128i lc = _mm_sub_epi8(_mm_and_si128(lo, m03), _mm_and_si128(_mm_srli_epi16(lo, 2), m03));
        const __m128i hc = _mm_sub_epi8(_mm_and_si128(hi, m03), _mm_and_si128(_mm_srli_epi16(hi, 2), m03));
        v_store(f + 32 * c, _mm256_cvtepi8_epi16(_mm_unpacklo_epi8(lc, hc)));
        v_store(f + 32 * c + 16, _mm256_cvtepi8_epi16(_mm_unpackhi_epi8(lc, hc)));
    }
}
#endif

#if OSTREL_MLKEM_AVX2
// ByteEncode_12 sixteen coefficients (below 2^12) at a time: pairs joined
// into 24-bit words, whose three low bytes are then packed together.
__attribute__((target("avx2"))) void encode12_avx2(const std::int16_t* f, std::uint8_t* out) {
    const __m256i join = _mm256_set1_epi32(0x10000001);  // a + b * 2^12
    const __m256i pick = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0, 1, 2, 4, 5, 6, 8,
                                          9, 10, 12, 13, 14, -1, -1, -1, -1);
    for (int b = 0; b < 16; ++b, out += 24) {
        const __m256i w = _mm256_shuffle_epi8(_mm256_madd_epi16(v_load(f + 16 * b), join), pick);
        alignas(32) std::uint8_t tmp[32];
        _mm256_store_si256(reinterpret_cast<__m256i*>(tmp), w);
        std::memcpy(out, tmp, 12);
        std::memcpy(out + 12, tmp + 16, 12);
    }
}
// ByteDecode_12 sixteen coefficients at a time, each taken modulo q.
__attribute__((target("avx2"))) void decode12_avx2(const std::uint8_t* in, std::int16_t* f) {
    const __m256i spread = _mm256_setr_epi8(0, 1, 1, 2, 3, 4, 4, 5, 6, 7, 7, 8, 9, 10, 10, 11, 0, 1, 1, 2, 3, 4, 4, 5,
                                            6, 7, 7, 8, 9, 10, 10, 11);
    const __m256i low12 = v_set(0x0fff), q = v_set(kQ);
    for (int b = 0; b < 16; ++b, in += 24) {
        const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
        const __m128i tail = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + 16));
        __m256i v = _mm256_shuffle_epi8(_mm256_set_m128i(_mm_alignr_epi8(tail, lo, 12), lo), spread);
        v = _mm256_blend_epi16(_mm256_and_si256(v, low12), _mm256_srli_epi16(v, 4), 0xAA);
        v = _mm256_sub_epi16(v, q);
        v = _mm256_add_epi16(v, _mm256_and_si256(_mm256_srai_epi16(v, 15), q));
        v_store(f + 16 * b, v);
    }
}
#endif

void encode12(const std::int16_t* f, std::uint8_t* out) {
#if OSTREL_MLKEM_AVX2
    if (g_avx2.load(std::memory_order_relaxed)) return encode12_avx2(f, out);
#endif
    byte_encode<12>(f, out);
}
void decode12(const std::uint8_t* in, std::int16_t* f) {
#if OSTREL_MLKEM_AVX2
    if (g_avx2.load(std::memory_order_relaxed)) return decode12_avx2(in, f);
#endif
    byte_decode<12>(in, f);
}

void finish_u(std::int16_t a[256], const std::int16_t e[256]) {
#if OSTREL_MLKEM_AVX2
    if (g_avx2.load(std::memory_order_relaxed)) return finish_u_avx2(a, e);
#endif
    finish_u_scalar(a, e);
}
void finish_v(std::int16_t a[256], const std::int16_t e[256], const std::uint8_t m[32]) {
#if OSTREL_MLKEM_AVX2
    if (g_avx2.load(std::memory_order_relaxed)) return finish_v_avx2(a, e, m);
#endif
    finish_v_scalar(a, e, m);
}
template <unsigned D>
void decompress_poly(std::int16_t f[256]) {
#if OSTREL_MLKEM_AVX2
    if (g_avx2.load(std::memory_order_relaxed)) return decompress_poly_avx2<D>(f);
#endif
    decompress_poly_scalar<D>(f);
}
void message(const std::int16_t v[256], const std::int16_t w[256], std::uint8_t m[32]) {
#if OSTREL_MLKEM_AVX2
    if (g_avx2.load(std::memory_order_relaxed)) return message_avx2(v, w, m);
#endif
    message_scalar(v, w, m);
}
void cbd2(const std::uint8_t buf[128], std::int16_t f[256]) {
#if OSTREL_MLKEM_AVX2
    if (g_avx2.load(std::memory_order_relaxed)) return cbd2_avx2(buf, f);
#endif
    cbd2_scalar(buf, f);
}

// Appends coefficients below q read from buf (three bytes give two 12-bit
// candidates) until 256 are there; returns the new count.
int rej_uniform_scalar(std::int16_t* a, int have, const std::uint8_t* buf, std::size_t len) {
    std::size_t p = 0;
    // While 16 more candidates cannot overrun, store each and advance only
    // past the accepted ones: no hard-to-predict branch per candidate.
    for (; p + 24 <= len && have <= 256 - 16; p += 24)
        for (std::size_t k = p; k < p + 24; k += 3) {
            const int d1 = buf[k] | ((buf[k + 1] & 0x0f) << 8);
            const int d2 = (buf[k + 1] >> 4) | (buf[k + 2] << 4);
            a[have] = static_cast<std::int16_t>(d1);
            have += d1 < kQ;
            a[have] = static_cast<std::int16_t>(d2);
            have += d2 < kQ;
        }
    for (; p + 3 <= len && have < 256; p += 3) {
        const int d1 = buf[p] | ((buf[p + 1] & 0x0f) << 8);
        const int d2 = (buf[p + 1] >> 4) | (buf[p + 2] << 4);
        if (d1 < kQ) a[have++] = static_cast<std::int16_t>(d1);
        if (d2 < kQ && have < 256) a[have++] = static_cast<std::int16_t>(d2);
    }
    return have;
}

#if OSTREL_MLKEM_AVX2
// For each 8-bit mask of accepted candidates, the byte shuffle that packs
// their int16 lanes to the front, in order.
struct alignas(16) PackTable {
    std::uint8_t idx[256][16];
};
constexpr PackTable make_pack_table() {
    PackTable t{};
    for (int m = 0; m < 256; ++m) {
        int k = 0;
        for (int i = 0; i < 8; ++i)
            if ((m >> i) & 1) {
                t.idx[m][2 * k] = static_cast<std::uint8_t>(2 * i);
                t.idx[m][2 * k + 1] = static_cast<std::uint8_t>(2 * i + 1);
                ++k;
            }
        for (; k < 8; ++k) t.idx[m][2 * k] = t.idx[m][2 * k + 1] = 0x80;
    }
    return t;
}
constexpr PackTable kPack = make_pack_table();

// Sixteen candidates from 24 bytes per step, eight per 128-bit half, each
// half packed with one shuffle. Only rho, which is public, reaches here, so
// the masks may index the table.
__attribute__((target("avx2,popcnt"))) int rej_uniform_avx2(std::int16_t* a, int have, const std::uint8_t* buf,
                                                            std::size_t len) {
    // Candidate 2i from bytes 3i, 3i+1; candidate 2i+1 from bytes 3i+1, 3i+2.
    const __m256i spread = _mm256_setr_epi8(0, 1, 1, 2, 3, 4, 4, 5, 6, 7, 7, 8, 9, 10, 10, 11, 0, 1, 1, 2, 3, 4, 4, 5,
                                            6, 7, 7, 8, 9, 10, 10, 11);
    const __m256i low12 = _mm256_set1_epi16(0x0fff);
    const __m256i q = _mm256_set1_epi16(kQ);
    std::size_t p = 0;
    for (; p + 24 <= len && have <= 256 - 16; p += 24) {
        const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + p));
        const __m128i tail = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(buf + p + 16));
        __m256i v = _mm256_shuffle_epi8(_mm256_set_m128i(_mm_alignr_epi8(tail, lo, 12), lo), spread);
        v = _mm256_blend_epi16(_mm256_and_si256(v, low12), _mm256_srli_epi16(v, 4), 0xAA);
        const __m256i ok = _mm256_cmpgt_epi16(q, v);
        const auto bits = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_packs_epi16(ok, _mm256_setzero_si256())));
        const unsigned m0 = bits & 0xff, m1 = (bits >> 16) & 0xff;
        const __m128i v0 = _mm_shuffle_epi8(_mm256_castsi256_si128(v),
                                            _mm_load_si128(reinterpret_cast<const __m128i*>(kPack.idx[m0])));
        const __m128i v1 = _mm_shuffle_epi8(_mm256_extracti128_si256(v, 1),
                                            _mm_load_si128(reinterpret_cast<const __m128i*>(kPack.idx[m1])));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(a + have), v0);
        have += _mm_popcnt_u32(m0);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(a + have), v1);
        have += _mm_popcnt_u32(m1);
    }
    return rej_uniform_scalar(a, have, buf + p, len - p);
}
#endif

int rej_uniform(std::int16_t* a, int have, const std::uint8_t* buf, std::size_t len) {
#if OSTREL_MLKEM_AVX2
    if (g_avx2.load(std::memory_order_relaxed)) return rej_uniform_avx2(a, have, buf, len);
#endif
    return rej_uniform_scalar(a, have, buf, len);
}

constexpr std::size_t kShake128Rate = 168;

// SampleNTT(rho || x || y): one lane job per matrix entry.
struct NttTarget {
    std::int16_t* out;
    int have = 0;
};
bool take_ntt_block(void* ctx, const std::uint8_t* block, std::size_t len) {
    auto* t = static_cast<NttTarget*>(ctx);
    t->have = rej_uniform(t->out, t->have, block, len);
    return t->have == 256;
}

// The lane jobs of A: a_t[i][j] = A-hat[j][i] = SampleNTT(rho || i || j).
// rho is copied into the set (it is marked public there for the
// constant-time run), and the jobs point into the set.
struct MatrixJobs {
    std::uint8_t rho[32];
    std::uint8_t xy[9][2];
    NttTarget targets[9];
    void fill(const std::uint8_t rho_in[32], std::int16_t a_t[3][3][256], LaneJob* jobs) {
        std::memcpy(rho, rho_in, 32);
        OSTREL_PUBLIC(rho, 32);
        for (int i = 0; i < kK; ++i)
            for (int j = 0; j < kK; ++j) {
                const int k = 3 * i + j;
                xy[k][0] = static_cast<std::uint8_t>(i);
                xy[k][1] = static_cast<std::uint8_t>(j);
                targets[k].out = a_t[i][j];
                LaneJob& job = jobs[k];
                job.rate = kShake128Rate;
                job.pad = 0x1f;
                job.in[0] = std::span<const std::uint8_t>(rho, 32);
                job.in[1] = std::span<const std::uint8_t>(xy[k], 2);
                job.take = take_ntt_block;
                job.ctx = &targets[k];
            }
    }
};

// PRF_2(seed, first + i) for i below count (at most 7) as lane jobs, into
// 128-byte blocks for CBD_2.
struct NoiseJobs {
    std::uint8_t in[7][33];
    std::uint8_t out[7][128];
    int count = 0;
    ~NoiseJobs() {
        wipe(in, sizeof in);
        wipe(out, sizeof out);
    }
    void fill(const std::uint8_t seed[32], std::uint8_t first, int n, LaneJob* jobs) {
        count = n;
        for (int l = 0; l < n; ++l) {
            std::memcpy(in[l], seed, 32);
            in[l][32] = static_cast<std::uint8_t>(first + l);
            LaneJob& job = jobs[l];
            job.rate = 136;
            job.pad = 0x1f;
            job.in[0] = std::span<const std::uint8_t>(in[l], 33);
            job.out = out[l];
            job.outlen = 128;
        }
    }
    void finish(std::int16_t (*polys[])[256]) const {
        for (int l = 0; l < count; ++l) cbd2(out[l], *polys[l]);
    }
};

struct PolyVec {
    std::int16_t p[3][256];
};

// K-PKE.Encrypt with t-hat and the transposed matrix already expanded, and
// the PRF blocks of its noise (nonces 0 to 6) already squeezed.
void pke_encrypt(const std::int16_t t_hat[3][256], const std::int16_t a_t[3][3][256], const std::uint8_t m[32],
                 const NoiseJobs& prf, std::uint8_t ct[kCiphertextBytes]) {
    PolyVec y, e1;
    std::int16_t e2[256];
    std::int16_t (*noise[7])[256] = {&y.p[0], &y.p[1], &y.p[2], &e1.p[0], &e1.p[1], &e1.p[2], &e2};
    prf.finish(noise);
    for (auto& p : y.p) ntt(p);

    const std::int16_t* yv[3] = {y.p[0], y.p[1], y.p[2]};
    std::int16_t acc[256];
    for (int i = 0; i < kK; ++i) {
        const std::int16_t* row[3] = {a_t[i][0], a_t[i][1], a_t[i][2]};
        basemul_acc(acc, row, yv);
        inv_ntt(acc);
        finish_u(acc, e1.p[i]);
        byte_encode<kDu>(acc, ct + i * 32 * kDu);
    }

    const std::int16_t* tv[3] = {t_hat[0], t_hat[1], t_hat[2]};
    basemul_acc(acc, tv, yv);
    inv_ntt(acc);
    finish_v(acc, e2, m);
    byte_encode<kDv>(acc, ct + kC1Bytes);

    wipe(&y, sizeof y);
    wipe(&e1, sizeof e1);
    wipe(e2, sizeof e2);
    wipe(acc, sizeof acc);
}

void pke_encrypt(const std::int16_t t_hat[3][256], const std::int16_t a_t[3][3][256], const std::uint8_t m[32],
                 const std::uint8_t r[32], std::uint8_t ct[kCiphertextBytes]) {
    NoiseJobs prf;
    LaneJob jobs[7];
    prf.fill(r, 0, 7, jobs);
    run_x4(jobs, 7);
    pke_encrypt(t_hat, a_t, m, prf, ct);
}

// K-PKE.Decrypt: the 32-byte message of ct under s-hat.
void pke_decrypt(const std::int16_t s_hat[3][256], const std::uint8_t ct[kCiphertextBytes], std::uint8_t m[32]) {
    PolyVec u;
    for (int i = 0; i < kK; ++i) {
        byte_decode<kDu>(ct + i * 32 * kDu, u.p[i]);
        decompress_poly<kDu>(u.p[i]);
        ntt(u.p[i]);
    }
    std::int16_t w[256], v[256];
    const std::int16_t* sv[3] = {s_hat[0], s_hat[1], s_hat[2]};
    const std::int16_t* uv[3] = {u.p[0], u.p[1], u.p[2]};
    basemul_acc(w, sv, uv);
    inv_ntt(w);
    byte_decode<kDv>(ct + kC1Bytes, v);
    decompress_poly<kDv>(v);
    message(v, w, m);
    wipe(w, sizeof w);
    wipe(v, sizeof v);
}

// Keeps the optimiser from turning the select mask back into a branch.
inline std::uint32_t value_barrier(std::uint32_t x) {
#if defined(__GNUC__)
    __asm__("" : "+r"(x));
#endif
    return x;
}

// The implicit rejection: K' when the re-encryption matches ct, else K-bar,
// chosen without a branch.
void select_secret(const std::uint8_t ct[kCiphertextBytes], const std::uint8_t ct2[kCiphertextBytes],
                   const std::uint8_t kr[64], const std::uint8_t kbar[32], std::uint8_t ss[32]) {
    std::uint32_t diff = 0;
    for (std::size_t i = 0; i < kCiphertextBytes; ++i) diff |= static_cast<std::uint32_t>(ct[i] ^ ct2[i]);
    // 0xff when the ciphertexts differ, else 0.
    const std::uint32_t ne = value_barrier((diff | (0u - diff)) >> 31);
    const auto mask = static_cast<std::uint8_t>(0u - ne);
    for (int i = 0; i < 32; ++i) ss[i] = static_cast<std::uint8_t>(kr[i] ^ (mask & (kr[i] ^ kbar[i])));
}

// m' || H(ek), then K' || r' = G(m' || H(ek)).
void decrypt_and_derive(const std::int16_t s_hat[3][256], const std::uint8_t h[32],
                        const std::uint8_t ct[kCiphertextBytes], std::uint8_t mh[64], std::uint8_t kr[64]) {
    pke_decrypt(s_hat, ct, mh);
    std::memcpy(mh + 32, h, 32);
    Sha3_512 g;
    g.absorb(mh, 64);
    g.squeeze(kr, 64);
}

// J(z || ct) as a lane job into kbar.
void j_job(const std::uint8_t z[32], const std::uint8_t ct[kCiphertextBytes], std::uint8_t kbar[32], LaneJob& job) {
    job.rate = 136;
    job.pad = 0x1f;
    job.in[0] = std::span<const std::uint8_t>(z, 32);
    job.in[1] = std::span<const std::uint8_t>(ct, kCiphertextBytes);
    job.out = kbar;
    job.outlen = 32;
}

void decaps_core(const std::int16_t s_hat[3][256], const std::int16_t t_hat[3][256],
                 const std::int16_t a_t[3][3][256], const std::uint8_t h[32], const std::uint8_t z[32],
                 const std::uint8_t ct[kCiphertextBytes], std::uint8_t ss[32]) {
    std::uint8_t mh[64];  // m' || H(ek)
    std::uint8_t kr[64];  // K' || r'
    decrypt_and_derive(s_hat, h, ct, mh, kr);
    // J alone would hold one lane for nine permutations while the noise
    // needs two four-way calls: it runs on the one-state permutation.
    std::uint8_t kbar[32];
    {
        Shake256 j;
        j.absorb(z, 32);
        j.absorb(ct, kCiphertextBytes);
        j.squeeze(kbar, 32);
    }
    std::uint8_t ct2[kCiphertextBytes];
    pke_encrypt(t_hat, a_t, mh, kr + 32, ct2);
    select_secret(ct, ct2, kr, kbar, ss);

    wipe(mh, sizeof mh);
    wipe(kr, sizeof kr);
    wipe(kbar, sizeof kbar);
    wipe(ct2, sizeof ct2);
}

#if OSTREL_MLKEM_AVX2
#undef AVX2_FN
#endif

}  // namespace

bool use_avx2(bool want) {
#if OSTREL_MLKEM_AVX2
    g_avx2.store(want && cpu_has_avx2());
#else
    (void)want;
#endif
    return g_avx2.load();
}

DecapsKey::DecapsKey(const std::uint8_t d[32], const std::uint8_t z[32]) {
    std::memcpy(d_, d, 32);
    std::memcpy(z_, z, 32);
    std::uint8_t rs[64];  // rho || sigma = G(d || k)
    {
        Sha3_512 g;
        const std::uint8_t k = kK;
        g.absorb(d, 32);
        g.absorb(&k, 1);
        g.squeeze(rs, 64);
    }
    // A and the noise of s and e share the lanes of the four-way permutation.
    PolyVec s, e;
    std::int16_t (*noise[6])[256] = {&s.p[0], &s.p[1], &s.p[2], &e.p[0], &e.p[1], &e.p[2]};
    {
        MatrixJobs mj;
        NoiseJobs prf;
        LaneJob jobs[15];
        mj.fill(rs, a_t_, jobs);
        prf.fill(rs + 32, 0, 6, jobs + 9);
        run_x4(jobs, 15);
        prf.finish(noise);
    }
    for (int i = 0; i < kK; ++i) {
        ntt(s.p[i]);
        ntt(e.p[i]);
        for (int n = 0; n < 256; ++n) s_hat_[i][n] = freeze(s.p[i][n]);
    }
    for (int i = 0; i < kK; ++i) {
        // t-hat[i] = sum_j A-hat[i][j] s-hat[j], and A-hat[i][j] = a_t[j][i].
        const std::int16_t* col[3] = {a_t_[0][i], a_t_[1][i], a_t_[2][i]};
        const std::int16_t* sv[3] = {s_hat_[0], s_hat_[1], s_hat_[2]};
        basemul_acc(t_hat_[i], col, sv);
        for (int n = 0; n < 256; ++n)
            t_hat_[i][n] = freeze(static_cast<std::int16_t>(fqmul(t_hat_[i][n], kR2) + e.p[i][n]));
        encode12(t_hat_[i], ek_.data() + i * kPolyBytes);
    }
    std::memcpy(ek_.data() + kPolyVecBytes, rs, 32);
    const auto hek = sha3_256(ek_);
    std::memcpy(h_, hek.data(), 32);

    wipe(rs, sizeof rs);
    wipe(&s, sizeof s);
    wipe(&e, sizeof e);
}

DecapsKey::~DecapsKey() {
    wipe(s_hat_, sizeof s_hat_);
    wipe(z_, sizeof z_);
    wipe(d_, sizeof d_);
}

void DecapsKey::encode(std::uint8_t dk[kDecapsKeyBytes]) const {
    for (int i = 0; i < kK; ++i) encode12(s_hat_[i], dk + i * kPolyBytes);
    std::memcpy(dk + kPolyVecBytes, ek_.data(), kEncapsKeyBytes);
    std::memcpy(dk + kPolyVecBytes + kEncapsKeyBytes, h_, 32);
    std::memcpy(dk + kPolyVecBytes + kEncapsKeyBytes + 32, z_, 32);
}

void DecapsKey::decaps(const std::uint8_t ct[kCiphertextBytes], std::uint8_t ss[kSharedSecretBytes]) const {
    decaps_core(s_hat_, t_hat_, a_t_, h_, z_, ct, ss);
}

Result<SecretArray<kSharedSecretBytes>> DecapsKey::decaps(std::span<const std::uint8_t> ct) const {
    if (ct.size() != kCiphertextBytes) return CoreError::library(kWrongCiphertextLength);
    SecretArray<kSharedSecretBytes> ss;
    decaps(ct.data(), ss.data());
    return ss;
}

void keygen_internal(const std::uint8_t d[32], const std::uint8_t z[32], std::uint8_t ek[kEncapsKeyBytes],
                     std::uint8_t dk[kDecapsKeyBytes]) {
    const DecapsKey key(d, z);
    std::memcpy(ek, key.encaps_key().data(), kEncapsKeyBytes);
    key.encode(dk);
}

bool encaps_key_valid(const std::uint8_t* ek, std::size_t len) {
    if (ek == nullptr || len != kEncapsKeyBytes) return false;
    // Every 12-bit value must already be below q.
    for (std::size_t p = 0; p < kPolyVecBytes; p += 3) {
        const int d1 = ek[p] | ((ek[p + 1] & 0x0f) << 8);
        const int d2 = (ek[p + 1] >> 4) | (ek[p + 2] << 4);
        if (d1 >= kQ || d2 >= kQ) return false;
    }
    return true;
}

bool decaps_key_valid(const std::uint8_t* dk, std::size_t len) {
    if (dk == nullptr || len != kDecapsKeyBytes) return false;
    const auto h = sha3_256(std::span<const std::uint8_t>(dk + kPolyVecBytes, kEncapsKeyBytes));
    // H(ek) is public; a plain comparison is fine.
    return std::memcmp(h.data(), dk + kPolyVecBytes + kEncapsKeyBytes, 32) == 0;
}

void encaps_internal(const std::uint8_t ek[kEncapsKeyBytes], const std::uint8_t m[32], std::uint8_t ct[kCiphertextBytes],
                     std::uint8_t ss[kSharedSecretBytes]) {
    PolyVec t_hat;
    for (int i = 0; i < kK; ++i) decode12(ek + i * kPolyBytes, t_hat.p[i]);
    std::int16_t a_t[3][3][256];
    std::uint8_t mh[64];  // m || H(ek)
    std::memcpy(mh, m, 32);
    {
        // H(ek) runs beside the samplers of A, on their lanes.
        MatrixJobs mj;
        LaneJob jobs[10];
        jobs[0].rate = 136;
        jobs[0].pad = 0x06;
        jobs[0].in[0] = std::span<const std::uint8_t>(ek, kEncapsKeyBytes);
        jobs[0].out = mh + 32;
        jobs[0].outlen = 32;
        mj.fill(ek + kPolyVecBytes, a_t, jobs + 1);
        run_x4(jobs, 10);
    }
    std::uint8_t kr[64];
    {
        Sha3_512 g;
        g.absorb(mh, 64);
        g.squeeze(kr, 64);
    }
    pke_encrypt(t_hat.p, a_t, m, kr + 32, ct);
    std::memcpy(ss, kr, 32);
    wipe(mh, sizeof mh);
    wipe(kr, sizeof kr);
}

void decaps(const std::uint8_t dk[kDecapsKeyBytes], const std::uint8_t ct[kCiphertextBytes],
            std::uint8_t ss[kSharedSecretBytes]) {
    PolyVec s_hat, t_hat;
    const std::uint8_t* ek = dk + kPolyVecBytes;
    for (int i = 0; i < kK; ++i) {
        decode12(dk + i * kPolyBytes, s_hat.p[i]);
        decode12(ek + i * kPolyBytes, t_hat.p[i]);
    }
    const std::uint8_t* h = ek + kEncapsKeyBytes;
    const std::uint8_t* z = h + 32;
    std::uint8_t mh[64];  // m' || H(ek)
    std::uint8_t kr[64];  // K' || r'
    decrypt_and_derive(s_hat.p, h, ct, mh, kr);
    wipe(&s_hat, sizeof s_hat);

    // J, the samplers of A and the noise of the re-encryption share the
    // lanes of the four-way permutation; J, the longest, goes first.
    std::int16_t a_t[3][3][256];
    std::uint8_t kbar[32];
    NoiseJobs prf;
    {
        MatrixJobs mj;
        LaneJob jobs[17];
        j_job(z, ct, kbar, jobs[0]);
        mj.fill(ek + kPolyVecBytes, a_t, jobs + 1);
        prf.fill(kr + 32, 0, 7, jobs + 10);
        run_x4(jobs, 17);
    }
    std::uint8_t ct2[kCiphertextBytes];
    pke_encrypt(t_hat.p, a_t, mh, prf, ct2);
    select_secret(ct, ct2, kr, kbar, ss);

    wipe(mh, sizeof mh);
    wipe(kr, sizeof kr);
    wipe(kbar, sizeof kbar);
    wipe(ct2, sizeof ct2);
}

}  // namespace ostrel::mlkem
