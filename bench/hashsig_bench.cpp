// Hash-chain and one-time-key costs, beside the raw four-way permutation for
// the same number of permutations, so the overhead of the leaf builder shows
// as a ratio.
#include <benchmark/benchmark.h>

#include "hashsig.h"
#include "keys.h"
#include "workers.h"

namespace {

using namespace ostrel;

Hash32 bench_seed() {
    Hash32 s;
    for (int i = 0; i < 32; ++i) s[i] = static_cast<std::uint8_t>(i * 29 + 3);
    return s;
}

// Per leaf: 67 chain secrets, 67 x 15 steps and 16 blocks for the leaf hash.
constexpr std::int64_t kPermutationsPerLeaf = 67 + 67 * 15 + 16;

// On one thread (argument 1: the run to set beside the raw permutations) and
// on the default number of worker threads (argument 0).
void BM_wots_keys_h10(benchmark::State& state) {
    const Hash32 seed = bench_seed();
    workers::set_limit(static_cast<unsigned>(state.range(0)));
    state.SetLabel(std::to_string(workers::limit()) + " threads");
    for (auto _ : state) {
        WotsKeys k = wots_keys(seed, 10);
        benchmark::DoNotOptimize(k.leaves.data());
    }
    workers::set_limit(0);
    state.counters["permutations"] = static_cast<double>(1024 * kPermutationsPerLeaf);
}
BENCHMARK(BM_wots_keys_h10)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

// The same 1024 x 1088 permutations, four at a time, with nothing else.
void BM_permute_x4_same_count(benchmark::State& state) {
    alignas(32) std::uint64_t lanes[100] = {};
    for (auto _ : state) {
        for (std::int64_t n = 0; n < 1024 * kPermutationsPerLeaf / 4; ++n) keccak::permute_x4(lanes);
        benchmark::DoNotOptimize(lanes);
    }
}
BENCHMARK(BM_permute_x4_same_count)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_chain_element_2048(benchmark::State& state) {
    HashChain c;
    c.seed.bytes = bench_seed();
    c.len = 2048;
    for (auto _ : state) benchmark::DoNotOptimize(chain_element(c, 0));
}
BENCHMARK(BM_chain_element_2048)->Unit(benchmark::kMicrosecond);

const KeySet& bench_keys() {
    static const KeySet k = [] {
        std::array<std::uint8_t, 64> s;
        for (int i = 0; i < 64; ++i) s[i] = static_cast<std::uint8_t>(i * 7 + 1);
        return derive_keys(s);
    }();
    return k;
}

// A new vault's counters: a 2048-link chain, 1024 one-time keys, nothing
// used yet (the most expensive fast signature: 2048 hashes down the chain).
void BM_sign_action(benchmark::State& state) {
    const std::uint8_t mode = static_cast<std::uint8_t>(state.range(0));
    const KeySet& keys = bench_keys();
    const std::string river = "0x00000000000000000000000000000000c0ffee01";
    for (auto _ : state) {
        SignCounters c;
        c.mode = mode;
        c.chain_len = 2048;
        c.wots_height = 10;
        auto r = sign_action(keys, river, c, 1,
                             Transfer{std::string(kNativeToken), "0x2222222222222222222222222222222222222222", 1});
        if (!r.ok()) state.SkipWithError(r.error().text.c_str());
        benchmark::DoNotOptimize(r);
    }
    state.SetLabel(mode == 0 ? "fast" : mode == 1 ? "strict" : "nist");
}
BENCHMARK(BM_sign_action)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// Strict signing with the epoch's tree kept from an earlier signature, as an
// open session does, and then the check of what it signed.
void BM_sign_action_strict_kept_tree(benchmark::State& state) {
    const KeySet& keys = bench_keys();
    const std::string river = "0x00000000000000000000000000000000c0ffee01";
    std::optional<WotsTree> kept = wots_tree(keys, 0, 10);
    const bool check = state.range(0) != 0;
    for (auto _ : state) {
        SignCounters c;
        c.mode = 1;
        c.chain_len = 2048;
        c.wots_height = 10;
        auto r = sign_action(keys, river, c, 1,
                             Transfer{std::string(kNativeToken), "0x2222222222222222222222222222222222222222", 1},
                             &kept);
        if (!r.ok() || (check && !signed_action_checks_out(keys, *r, 0, 2048, 10, &*kept)))
            state.SkipWithError("signing failed");
        benchmark::DoNotOptimize(r);
    }
    state.SetLabel(check ? "signed and checked" : "signed");
}
BENCHMARK(BM_sign_action_strict_kept_tree)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
