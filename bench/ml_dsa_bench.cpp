// ML-DSA-65: key generation (including the expanded signing key), signing a
// 32-byte digest with the vault's context and rnd zero, and verification.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>

#include "ml_dsa.h"

namespace {

using namespace ostrel;

const std::uint8_t kCtx[9] = {'o', 's', 't', 'r', 'e', 'l', '/', 'v', '1'};

std::array<std::uint8_t, 32> seed_of(int i) {
    std::array<std::uint8_t, 32> s{};
    for (std::size_t j = 0; j < s.size(); ++j) s[j] = static_cast<std::uint8_t>(i * 131 + j * 7);
    return s;
}

void BM_MlDsa65_Keygen(benchmark::State& state) {
    const auto xi = seed_of(1);
    std::array<std::uint8_t, mldsa::kPublicKeyBytes> pk{};
    for (auto _ : state) {
        mldsa::SigningKey sk;
        mldsa::keygen_internal(xi.data(), pk.data(), sk);
        benchmark::DoNotOptimize(pk);
    }
}
BENCHMARK(BM_MlDsa65_Keygen);

const mldsa::SigningKey& sign_key() {
    static const mldsa::SigningKey key = [] {
        const auto xi = seed_of(2);
        std::array<std::uint8_t, mldsa::kPublicKeyBytes> pk{};
        mldsa::SigningKey sk;
        mldsa::keygen_internal(xi.data(), pk.data(), sk);
        return sk;
    }();
    return key;
}

// The number of rejection rounds varies with the digest, so every signature
// is over another digest.
std::uint32_t g_digest_counter = 0;
void sign_next() {
    const std::array<std::uint8_t, 32> rnd{};
    std::array<std::uint8_t, mldsa::kSignatureBytes> sig{};
    std::array<std::uint8_t, 32> digest{};
    const std::uint32_t n = ++g_digest_counter;
    for (int i = 0; i < 4; ++i) digest[i] = static_cast<std::uint8_t>(n >> (8 * i));
    const bool ok = mldsa::sign(sign_key(), digest, kCtx, rnd.data(), sig.data());
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(sig);
}

// Mean time of a signature over many digests.
void BM_MlDsa65_Sign(benchmark::State& state) {
    sign_key();
    for (auto _ : state) sign_next();
}
BENCHMARK(BM_MlDsa65_Sign);

// One signature per repetition: the median of these is the per-signature
// median.
void BM_MlDsa65_SignOne(benchmark::State& state) {
    sign_key();
    for (auto _ : state) sign_next();
}
BENCHMARK(BM_MlDsa65_SignOne)->Iterations(1)->Repetitions(1001)->ReportAggregatesOnly(true);

// The same with the AVX2 code turned off, for machines without it.
void BM_MlDsa65_SignOnePortable(benchmark::State& state) {
    sign_key();
    mldsa::detail::set_portable_only(true);
    for (auto _ : state) sign_next();
    mldsa::detail::set_portable_only(false);
}
BENCHMARK(BM_MlDsa65_SignOnePortable)->Iterations(1)->Repetitions(501)->ReportAggregatesOnly(true);

void BM_MlDsa65_Verify(benchmark::State& state) {
    const auto xi = seed_of(3);
    std::array<std::uint8_t, mldsa::kPublicKeyBytes> pk{};
    mldsa::SigningKey sk;
    mldsa::keygen_internal(xi.data(), pk.data(), sk);
    const std::array<std::uint8_t, 32> rnd{}, digest{};
    std::array<std::uint8_t, mldsa::kSignatureBytes> sig{};
    mldsa::sign(sk, digest, kCtx, rnd.data(), sig.data());
    for (auto _ : state) {
        const bool ok = mldsa::verify(pk, digest, kCtx, sig);
        benchmark::DoNotOptimize(ok);
    }
}
BENCHMARK(BM_MlDsa65_Verify);

}  // namespace

BENCHMARK_MAIN();
