// ML-KEM-768: key generation, encapsulation and decapsulation (expanded key,
// and the standard's dk bytes).
#include <benchmark/benchmark.h>

#include <cstring>

#include "ml_kem.h"

using namespace ostrel;

namespace {

// Fixed inputs with a matching key pair, ciphertext and shared secret, so every benchmark starts
// from the same valid data.
struct Fixture {
    std::uint8_t d[32], z[32], m[32];
    std::uint8_t ek[mlkem::kEncapsKeyBytes], dk[mlkem::kDecapsKeyBytes];
    std::uint8_t ct[mlkem::kCiphertextBytes], ss[32];
    Fixture() {
        for (int i = 0; i < 32; ++i) {
            d[i] = static_cast<std::uint8_t>(i);
            z[i] = static_cast<std::uint8_t>(100 + i);
            m[i] = static_cast<std::uint8_t>(200 + i);
        }
        // The order matters: encapsulation reads the ek that key generation has just written.
        mlkem::keygen_internal(d, z, ek, dk);
        mlkem::encaps_internal(ek, m, ct, ss);
    }
};

void BM_MlKem768_Keygen(benchmark::State& st) {
    Fixture f;
    for (auto _ : st) {
        mlkem::keygen_internal(f.d, f.z, f.ek, f.dk);
        benchmark::DoNotOptimize(f.dk);
    }
}
BENCHMARK(BM_MlKem768_Keygen);

// Key generation into the expanded form the key set keeps.
void BM_MlKem768_KeygenExpanded(benchmark::State& st) {
    Fixture f;
    for (auto _ : st) {
        // The key is built and destroyed within the iteration, so its destructor is timed too.
        mlkem::DecapsKey key(f.d, f.z);
        benchmark::DoNotOptimize(&key);
    }
}
BENCHMARK(BM_MlKem768_KeygenExpanded);

void BM_MlKem768_Encaps(benchmark::State& st) {
    Fixture f;
    for (auto _ : st) {
        // With m fixed, every iteration writes the same ciphertext and secret again.
        mlkem::encaps_internal(f.ek, f.m, f.ct, f.ss);
        benchmark::DoNotOptimize(f.ss);
    }
}
BENCHMARK(BM_MlKem768_Encaps);

void BM_MlKem768_Decaps(benchmark::State& st) {
    Fixture f;
    // Expanded once before the loop, so only decapsulation is timed.
    const mlkem::DecapsKey key(f.d, f.z);
    for (auto _ : st) {
        key.decaps(f.ct, f.ss);
        benchmark::DoNotOptimize(f.ss);
    }
}
BENCHMARK(BM_MlKem768_Decaps);

// The portable arithmetic, for comparison with the AVX2 default.
void BM_MlKem768_DecapsPortable(benchmark::State& st) {
    // The switch outlives this call, so it must be turned back on or later benchmarks would run
    // the portable code. It is set before the nested benchmark builds its fixture and key, so
    // those steps run under it as well.
    mlkem::use_avx2(false);
    BM_MlKem768_Decaps(st);
    mlkem::use_avx2(true);
}
BENCHMARK(BM_MlKem768_DecapsPortable);

void BM_MlKem768_DecapsFromBytes(benchmark::State& st) {
    Fixture f;
    for (auto _ : st) {
        // Starts from the dk bytes on every iteration, so any unpacking of them is part of the
        // time, unlike in BM_MlKem768_Decaps.
        mlkem::decaps(f.dk, f.ct, f.ss);
        benchmark::DoNotOptimize(f.ss);
    }
}
BENCHMARK(BM_MlKem768_DecapsFromBytes);

}  // namespace

BENCHMARK_MAIN();
