// Sealing and opening a 32768-byte slot against a bare libsodium Argon2id
// derivation with the same parameters, measured in the same run: the slot's
// own work (state JSON, random fill, cipher, hex, reading back) shows as the
// ratio over the derivation. Also the JSON write and read of a full state.
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>

#include "records.h"
#include "vaultfile.h"

namespace {

using namespace ostrel;

const char kPassword[] = "a long enough password";
double interleaved_seal = 0, interleaved_open = 0;

// A state with full record lists, trimmed to fit its slot.
RiverState full_state() {
    RiverState s;
    s.label = "My vault";
    s.entropy = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
    s.river = "0x1234567890abcdef1234567890abcdef12345678";
    s.chain_len = 2048;
    s.wots_height = 10;
    s.created = 1700000000;
    for (int k = 0; k < 120; ++k) {
        HistRec h{static_cast<std::uint64_t>(k), 1700000000u + k, 1,
                  "Send 1.5 USDC on Ostrel Testnet to 0x1234567890abcdef1234567890abcdef12345678", "fast",
                  "0x1234567890abcdef1234567890abcdef12345678",
                  "0x" + std::string(64, 'a'), true};
        s.history.push_back(h);
    }
    for (int k = 0; k < 40; ++k) {
        AgentRec a;
        a.address = "0x" + std::string(38, 'b') + std::to_string(10 + k);
        a.name = "agent";
        a.token = "0x" + std::string(40, 'c');
        a.daily_cap = "1000000";
        a.total_cap = "5000000";
        a.recipient = "0x" + std::string(40, '0');
        a.nonce = k;
        a.status = "active";
        a.left_today = "100";
        a.left_total = "400";
        s.agents.push_back(a);
    }
    for (int k = 0; k < 50; ++k) s.contacts.push_back({"contact " + std::to_string(k), "0x" + std::string(40, 'd')});
    trim_history_to_fit(s, kSlotSize);
    return s;
}

void BM_bare_argon2id(benchmark::State& st) {
    if (sodium_init() < 0) st.SkipWithError("sodium");
    unsigned char salt[16], key[32];
    randombytes_buf(salt, sizeof salt);
    for (auto _ : st) {
        if (crypto_pwhash(key, 32, kPassword, sizeof kPassword - 1, salt, kArgonPasses,
                          std::size_t{kArgonMemoryKib} * 1024, crypto_pwhash_ALG_ARGON2ID13) != 0)
            st.SkipWithError("argon2id");
        benchmark::DoNotOptimize(key);
    }
}
BENCHMARK(BM_bare_argon2id)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_seal_slot(benchmark::State& st) {
    const RiverState s = full_state();
    for (auto _ : st) {
        auto slot = seal_slot(kPassword, &s, kSlotSize);
        if (!slot.ok()) st.SkipWithError("seal");
        benchmark::DoNotOptimize(slot);
    }
}
BENCHMARK(BM_seal_slot)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_open_slot(benchmark::State& st) {
    const RiverState s = full_state();
    const Slot slot = seal_slot(kPassword, &s, kSlotSize).value();
    for (auto _ : st) {
        auto opened = open_slot(kPassword, slot);
        if (!opened) st.SkipWithError("open");
        benchmark::DoNotOptimize(opened);
    }
}
BENCHMARK(BM_open_slot)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The three interleaved in one loop, so that load from elsewhere on the
// machine falls on all of them alike; the counters are the ratios.
void BM_interleaved_ratio(benchmark::State& st) {
    if (sodium_init() < 0) st.SkipWithError("sodium");
    const RiverState s = full_state();
    const Slot slot = seal_slot(kPassword, &s, kSlotSize).value();
    unsigned char salt[16], key[32];
    randombytes_buf(salt, sizeof salt);
    using clock = std::chrono::steady_clock;
    double bare = 0, seal = 0, open = 0;
    for (auto _ : st) {
        auto t0 = clock::now();
        if (crypto_pwhash(key, 32, kPassword, sizeof kPassword - 1, salt, kArgonPasses,
                          std::size_t{kArgonMemoryKib} * 1024, crypto_pwhash_ALG_ARGON2ID13) != 0)
            st.SkipWithError("argon2id");
        auto t1 = clock::now();
        auto sealed = seal_slot(kPassword, &s, kSlotSize);
        auto t2 = clock::now();
        auto opened = open_slot(kPassword, slot);
        auto t3 = clock::now();
        benchmark::DoNotOptimize(key);
        benchmark::DoNotOptimize(sealed);
        benchmark::DoNotOptimize(opened);
        bare += std::chrono::duration<double>(t1 - t0).count();
        seal += std::chrono::duration<double>(t2 - t1).count();
        open += std::chrono::duration<double>(t3 - t2).count();
    }
    st.counters["seal_over_bare"] = seal / bare;
    st.counters["open_over_bare"] = open / bare;
    interleaved_seal = seal / bare;
    interleaved_open = open / bare;
}
BENCHMARK(BM_interleaved_ratio)->Unit(benchmark::kMillisecond)->Iterations(20);

// Unlocking, for a password of slot 0, of slot 1 and a wrong one, against
// one bare Argon2id, all interleaved (each iteration runs them in a rotated
// order). Unlocking derives both slots' keys side by side, so each case
// should cost about one derivation, and the three the same. Two bare
// derivations side by side on two threads are measured too: what running two
// at once costs this machine, below which unlocking cannot go.
double unlock_ratio[4] = {0, 0, 0, 0};
void BM_unlock_interleaved(benchmark::State& st) {
    if (sodium_init() < 0) st.SkipWithError("sodium");
    const RiverState a = full_state();
    RiverState b = full_state();
    b.label = "other";
    const RiverFile file = create_river_file("first password", a, DuressPair{"second password", &b}).value();
    const std::string pw0 = unlock_river_file(file, "first password")->slot == 0 ? "first password" : "second password";
    const std::string pw1 = pw0 == "first password" ? "second password" : "first password";
    const std::string passwords[3] = {pw0, pw1, "not a password of this vault"};
    auto bare = [&] {
        unsigned char salt[16], key[32];
        randombytes_buf(salt, sizeof salt);
        if (crypto_pwhash(key, 32, kPassword, sizeof kPassword - 1, salt, kArgonPasses,
                          std::size_t{kArgonMemoryKib} * 1024, crypto_pwhash_ALG_ARGON2ID13) != 0)
            st.SkipWithError("argon2id");
        benchmark::DoNotOptimize(key);
    };
    using clock = std::chrono::steady_clock;
    constexpr int kCases = 5;  // slot 0, slot 1, wrong, two bare side by side, one bare
    double t[kCases] = {0, 0, 0, 0, 0};
    int round = 0;
    for (auto _ : st) {
        for (int j = 0; j < kCases; ++j) {
            const int c = (round + j) % kCases;
            auto t0 = clock::now();
            if (c == 4) {
                bare();
            } else if (c == 3) {
                std::thread other(bare);
                bare();
                other.join();
            } else {
                auto opened = unlock_river_file(file, passwords[c]);
                if (opened.ok() != (c < 2) || (c < 2 && opened->slot != c)) st.SkipWithError("unlock");
                benchmark::DoNotOptimize(opened);
            }
            t[c] += std::chrono::duration<double>(clock::now() - t0).count();
        }
        ++round;
    }
    const char* names[4] = {"slot0_over_bare", "slot1_over_bare", "wrong_over_bare", "two_bare_over_bare"};
    for (int c = 0; c < 4; ++c) {
        unlock_ratio[c] = t[c] / t[4];
        st.counters[names[c]] = unlock_ratio[c];
    }
}
BENCHMARK(BM_unlock_interleaved)->Unit(benchmark::kMillisecond)->Iterations(16);

void BM_state_json_write(benchmark::State& st) {
    const RiverState s = full_state();
    for (auto _ : st) {
        auto js = serialize_river_state(s);
        benchmark::DoNotOptimize(js);
    }
    st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations()) * serialize_river_state(s).value().size());
}
BENCHMARK(BM_state_json_write);

void BM_state_json_read(benchmark::State& st) {
    const auto js = serialize_river_state(full_state()).value();
    const std::string_view text(js.data(), js.size());
    for (auto _ : st) {
        auto s = deserialize_river_state(text);
        benchmark::DoNotOptimize(s);
    }
    st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations()) * js.size());
}
BENCHMARK(BM_state_json_read);

// Remembers each benchmark's time per iteration for the ratios printed last.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& r : runs) times[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto& t = reporter.times;
    auto bare = t.find("BM_bare_argon2id/min_time:2.000");
    if (bare != t.end()) {
        for (const char* name : {"BM_seal_slot/min_time:2.000", "BM_open_slot/min_time:2.000"}) {
            auto it = t.find(name);
            if (it != t.end())
                std::printf("%s / bare Argon2id: %.3fx (goal <= 1.1x)\n", name, it->second / bare->second);
        }
    }
    if (interleaved_seal > 0)
        std::printf("interleaved: seal_slot %.3fx, open_slot %.3fx of a bare Argon2id derivation (goal <= 1.1x)\n",
                    interleaved_seal, interleaved_open);
    if (unlock_ratio[0] > 0) {
        const double lo = std::min({unlock_ratio[0], unlock_ratio[1], unlock_ratio[2]});
        const double hi = std::max({unlock_ratio[0], unlock_ratio[1], unlock_ratio[2]});
        std::printf("interleaved: unlock_river_file slot 0 %.3fx, slot 1 %.3fx, wrong password %.3fx of a bare "
                    "Argon2id (goal <= 1.15x); spread %.1f%% (goal <= 3%%); two bare side by side %.3fx\n",
                    unlock_ratio[0], unlock_ratio[1], unlock_ratio[2], 100.0 * (hi / lo - 1.0), unlock_ratio[3]);
    }
    benchmark::Shutdown();
    return 0;
}
