// SLH-DSA-SHAKE-128s: key generation, signing of a 32-byte digest with the
// vault's context and opt_rand = PK.seed, and verification. Signing and key
// generation are also timed on each engine, on one thread, so the four-way
// gain shows; the *Threads runs time the four-way engine on 1, 2, 4 and 8
// threads, so the gain of spreading the trees over cores shows.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>

#include "keccak.h"
#include "slh_dsa.h"
#include "workers.h"

namespace {

using namespace ostrel::slhdsa;

const std::uint8_t kCtx[] = {'o', 's', 't', 'r', 'e', 'l', '/', 'v', '1'};

struct Key {
    std::array<std::uint8_t, 64> sk;
    std::array<std::uint8_t, 32> pk;
};

Key key(Engine e = Engine::Auto) {
    std::uint8_t seed[48];
    for (int i = 0; i < 48; ++i) seed[i] = static_cast<std::uint8_t>(7 * i + 1);
    Key k;
    keygen_internal(seed, seed + 16, seed + 32, k.sk.data(), k.pk.data(), e);
    return k;
}

const char* engine_label(Engine e) {
    using namespace ostrel::keccak;
    const bool vector = have_avx512vl() || have_avx2();
    if (e == Engine::Scalar) return "scalar";
    if (e == Engine::FourWay)
        return have_avx512vl() ? "four-way avx512vl" : have_avx2() ? "four-way avx2" : "four-way scalar fallback";
    return vector ? "auto: four-way" : "auto: scalar";
}

// Holds the worker limit for one benchmark and puts the default back.
struct Threads {
    explicit Threads(unsigned n) { ostrel::workers::set_limit(n); }
    ~Threads() { ostrel::workers::set_limit(0); }
};

void BM_SlhKeygen(benchmark::State& st) {
    const auto e = static_cast<Engine>(st.range(0));
    const Threads one(1);
    for (auto _ : st) benchmark::DoNotOptimize(key(e));
    st.SetLabel(engine_label(e));
}
BENCHMARK(BM_SlhKeygen)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void sign_loop(benchmark::State& st, Engine e) {
    const Key k = key();
    std::uint8_t m_prime[2 + sizeof kCtx + 32] = {0, sizeof kCtx};
    for (std::size_t i = 0; i < sizeof kCtx; ++i) m_prime[2 + i] = kCtx[i];
    std::array<std::uint8_t, kSignatureBytes> sig;
    for (auto _ : st) {
        sign_internal(k.sk.data(), m_prime, k.pk.data(), sig.data(), e);
        benchmark::DoNotOptimize(sig);
        ++m_prime[sizeof m_prime - 1];
    }
}

void BM_SlhSign(benchmark::State& st) {
    const auto e = static_cast<Engine>(st.range(0));
    const Threads one(1);
    sign_loop(st, e);
    st.SetLabel(engine_label(e));
}
BENCHMARK(BM_SlhSign)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_SlhSignThreads(benchmark::State& st) {
    const Threads n(static_cast<unsigned>(st.range(0)));
    sign_loop(st, Engine::FourWay);
}
BENCHMARK(BM_SlhSignThreads)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SlhKeygenThreads(benchmark::State& st) {
    const Threads n(static_cast<unsigned>(st.range(0)));
    for (auto _ : st) benchmark::DoNotOptimize(key(Engine::FourWay));
}
BENCHMARK(BM_SlhKeygenThreads)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SlhVerify(benchmark::State& st) {
    const Key k = key();
    std::uint8_t digest[32] = {};
    std::array<std::uint8_t, kSignatureBytes> sig;
    sign(k.sk.data(), digest, kCtx, k.pk.data(), sig.data());
    for (auto _ : st) benchmark::DoNotOptimize(verify(k.pk.data(), digest, kCtx, sig));
}
BENCHMARK(BM_SlhVerify)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
