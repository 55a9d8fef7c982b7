// Keccak-f[1600] throughput: single permutations (reference and fast), the
// four-way permutation on each path, and the short hashes the signing code
// leans on.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "keccak.h"

namespace {

// Ways states of 25 lanes permuted over and over; the rate counts single
// permutations.
template <int Ways>
void permute_loop(benchmark::State& st, void (*permute)(std::uint64_t*)) {
    // Only lane 0 starts as 1 and the rest are zero. The state is never reset, so each call
    // permutes the output of the one before and the calls form a dependent chain.
    std::uint64_t s[25 * Ways] = {1};
    for (auto _ : st) {
        permute(s);
        benchmark::DoNotOptimize(s);
    }
    // One call counts as Ways permutations: 1000 iterations with Ways = 4 are reported as 4000,
    // which makes the one-way and four-way rates directly comparable.
    st.counters["perm/s"] =
        benchmark::Counter(Ways * static_cast<double>(st.iterations()), benchmark::Counter::kIsRate);
}

void BM_PermuteReference(benchmark::State& st) { permute_loop<1>(st, ostrel::keccak::permute_scalar); }
BENCHMARK(BM_PermuteReference);

void BM_Permute(benchmark::State& st) { permute_loop<1>(st, ostrel::keccak::permute); }
BENCHMARK(BM_Permute);

void BM_PermutePortable(benchmark::State& st) { permute_loop<1>(st, ostrel::keccak::permute_portable); }
BENCHMARK(BM_PermutePortable);

void BM_PermuteX4Scalar(benchmark::State& st) { permute_loop<4>(st, ostrel::keccak::permute_x4_scalar); }
BENCHMARK(BM_PermuteX4Scalar);

void BM_PermuteX4(benchmark::State& st) {
    permute_loop<4>(st, ostrel::keccak::permute_x4);
    // The label is worked out here from the CPU checks, not reported by permute_x4, so the order
    // of these tests has to follow the order in which permute_x4 picks its path.
    st.SetLabel(ostrel::keccak::have_avx512vl() ? "avx512vl" : ostrel::keccak::have_avx2() ? "avx2" : "scalar fallback");
}
BENCHMARK(BM_PermuteX4);

void BM_PermuteX4Avx2(benchmark::State& st) {
    // This benchmark names one path directly, so the CPU is tested first and the function returns
    // before the loop, leaving the AVX2 code uncalled where it cannot run.
    if (!ostrel::keccak::have_avx2()) return st.SkipWithError("no AVX2");
    permute_loop<4>(st, ostrel::keccak::permute_x4_avx2);
}
BENCHMARK(BM_PermuteX4Avx2);

void BM_PermuteX4Avx512(benchmark::State& st) {
    if (!ostrel::keccak::have_avx512vl()) return st.SkipWithError("no AVX-512VL");
    permute_loop<4>(st, ostrel::keccak::permute_x4_avx512);
}
BENCHMARK(BM_PermuteX4Avx512);

void BM_Keccak256(benchmark::State& st) {
    // Both registered lengths, 32 and 64 bytes, fit in one 136-byte Keccak-256 block, so each hash
    // costs a single permutation.
    std::vector<std::uint8_t> in(static_cast<std::size_t>(st.range(0)), 0x5a);
    for (auto _ : st) benchmark::DoNotOptimize(ostrel::keccak256(in));
    st.counters["hash/s"] = benchmark::Counter(static_cast<double>(st.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Keccak256)->Arg(32)->Arg(64);

void BM_Keccak256X4(benchmark::State& st) {
    const auto n = static_cast<std::size_t>(st.range(0));
    std::vector<std::uint8_t> in(4 * n, 0x5a), out(4 * 32);
    // The four messages lie back to back in one buffer: for n = 64 they start at 0, 64, 128 and
    // 192. Digests are 32 bytes apart whatever n is.
    const std::uint8_t* ins[4] = {&in[0], &in[n], &in[2 * n], &in[3 * n]};
    std::uint8_t* outs[4] = {&out[0], &out[32], &out[64], &out[96]};
    for (auto _ : st) {
        ostrel::keccak256_x4(ins, n, outs);
        benchmark::DoNotOptimize(out.data());
    }
    // Each call yields four digests, hence the factor 4.0 that sets this rate beside BM_Keccak256.
    st.counters["hash/s"] =
        benchmark::Counter(4.0 * static_cast<double>(st.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Keccak256X4)->Arg(32)->Arg(64);

void BM_Shake256_64to32(benchmark::State& st) {
    std::vector<std::uint8_t> in(64, 0x33), out(32);
    for (auto _ : st) {
        ostrel::shake256(in, out.data(), out.size());
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_Shake256_64to32);

}  // namespace

BENCHMARK_MAIN();
