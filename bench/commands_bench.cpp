// The commands as a user feels them: each runs through the dispatcher on a
// real vault file in a scratch HOME. Next to each time, `argon2_share` is the
// part of it spent in Argon2id (the command's count of key derivations times
// a bare derivation measured in the same run).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "abi.h"
#include "app.h"
#include "dispatch.h"
#include "hash.h"
#include "host.h"
#include "keys.h"
#include "ml_kem.h"
#include "qr.h"
#include "session.h"
#include "vaultfile.h"

namespace {

using ostrel::App;

class BenchHost : public ostrel::Host {
public:
    std::optional<std::string> print_page() override { return std::string("no page"); }
};

constexpr const char* kPassword = "bench password 1";
const std::string kContract = "0x1111111111111111111111111111111111111111";

struct World {
    App app;
    BenchHost host;

    ostrel::Reply call(const std::string& name, const nlohmann::json& args = nlohmann::json::object()) {
        auto r = ostrel::dispatch_command(app, host, name, args);
        if (!r || !r->ok) {
            std::fprintf(stderr, "%s failed: %s\n", name.c_str(), r ? r->value.c_str() : "unknown");
            std::abort();
        }
        return *r;
    }
};

// The scratch HOME of the run, removed when the run ends.
std::string& scratch_home() {
    static std::string path;
    return path;
}

World& world() {
    static World* w = [] {
        char tmpl[] = "/tmp/ostrel-bench-XXXXXX";
        if (::mkdtemp(tmpl) == nullptr) std::abort();
        scratch_home() = tmpl;
        ::setenv("HOME", tmpl, 1);
        ::unsetenv("XDG_DATA_HOME");
        auto* made = new World;
        made->call("new_seed");
        made->call("create", {{"password", kPassword}, {"mode", 0}, {"label", "Bench"}});
        made->call("set_contract", {{"address", kContract}});
        return made;
    }();
    return *w;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Times `body` per iteration and, with the clock paused, one bare derivation
// with the vault's parameters right after it, so that both see the same load.
// `derivations` is how many the command ran; `between` runs untimed before
// each call.
template <class F, class D, class B>
void measure(benchmark::State& state, D&& derivations, B&& between, F&& body) {
    const std::uint8_t salt[16] = {1};
    double command = 0;
    double argon2 = 0;
    for (auto _ : state) {
        state.PauseTiming();
        between();
        state.ResumeTiming();
        auto t0 = std::chrono::steady_clock::now();
        body();
        command += seconds_since(t0);
        state.PauseTiming();
        t0 = std::chrono::steady_clock::now();
        auto key = ostrel::derive_slot_key(kPassword, salt);
        benchmark::DoNotOptimize(key);
        argon2 += derivations() * seconds_since(t0);
        state.ResumeTiming();
    }
    state.counters["argon2_share"] = command > 0 ? argon2 / command : 0;
}

void nothing() {}

void BM_unlock(benchmark::State& state) {
    World& w = world();
    // Slot 0 opens with one derivation; the real state in slot 1 takes two.
    measure(
        state, [&] { return w.app.session->slot == 0 ? 1.0 : 2.0; }, nothing,
        [&] { w.call("unlock", {{"password", kPassword}}); });
}

void sign_in_mode(benchmark::State& state, std::uint8_t mode) {
    World& w = world();
    w.app.session->state.mode = mode;
    w.app.session->state.pending.clear();
    const nlohmann::json action = {{"kind", "revoke"}, {"agent", kContract}};
    // One derivation: the save reseals the slot.
    measure(
        state, [] { return 1.0; }, nothing, [&] { w.call("sign", {{"action", action}}); });
}

void BM_sign_fast(benchmark::State& state) { sign_in_mode(state, 0); }
void BM_sign_strict(benchmark::State& state) { sign_in_mode(state, 1); }
void BM_sign_nist(benchmark::State& state) { sign_in_mode(state, 2); }

void BM_genesis(benchmark::State& state) {
    World& w = world();
    measure(
        state, [] { return 0.0; }, nothing, [&] { w.call("genesis"); });
}

void BM_rotate(benchmark::State& state) {
    World& w = world();
    w.app.session->state.mode = 0;
    // Each rotation waits for the companion; clear the mark between calls.
    measure(
        state, [] { return 1.0; }, [&] { w.app.session->state.pending.clear(); }, [&] { w.call("rotate"); });
    w.app.session->state.pending.clear();
}

// A status report as the companion seals it to the vault's encapsulation
// key, for the vault's current counters, with a few agents and executed
// actions; returned as its frames.
std::vector<std::string> sealed_status_frames(const ostrel::Session& s) {
    nlohmann::json r = {{"river", kContract},           {"nonce", s.state.nonce},
                        {"chain_used", s.state.chain_used}, {"next_leaf", s.state.next_leaf},
                        {"mode", s.state.mode},         {"epoch", s.state.epoch}};
    r["executed"] = nlohmann::json::array();
    for (std::uint64_t n = 0; n < 8; ++n) r["executed"].push_back({{"nonce", n}, {"ok", true}, {"tx", "0x" + std::string(64, 'a')}});
    r["agents"] = nlohmann::json::array();
    for (int i = 0; i < 4; ++i) {
        r["agents"].push_back({{"agent", "0x" + std::string(39, 'c') + std::to_string(i)},
                               {"token", "0x" + std::string(40, 'e')},
                               {"daily_cap", "1000000"},
                               {"total_cap", "50000000"},
                               {"left_today", "250000"},
                               {"left_total", "42000000"}});
    }
    const std::string text = r.dump();

    std::uint8_t m[32];
    std::fill(std::begin(m), std::end(m), std::uint8_t{7});
    std::array<std::uint8_t, ostrel::mlkem::kCiphertextBytes> ct{};
    std::array<std::uint8_t, ostrel::mlkem::kSharedSecretBytes> ss{};
    ostrel::mlkem::encaps_internal(ostrel::ml_kem_encaps_key(s.keys).data(), m, ct.data(), ss.data());
    ostrel::SecretBytes key = ostrel::tagged_hash("sync", {ostrel::ByteView(ss)}, 32);
    std::array<std::uint8_t, 24> nonce{};
    nonce.fill(9);
    ostrel::SecretBytes buffer(text.size());
    std::copy(text.begin(), text.end(), buffer.begin());
    static constexpr std::string_view kAd = "ostrel/sync";
    if (!ostrel::aead_seal(std::span<const std::uint8_t, 32>(key.data(), 32), nonce,
                           std::span(reinterpret_cast<const std::uint8_t*>(kAd.data()), kAd.size()), buffer)
             .ok())
        std::abort();
    const std::string payload =
        nlohmann::json{{"type", "sync-kem"},
                       {"ct", ostrel::hex_0x(ct)},
                       {"nonce", ostrel::hex_0x(nonce)},
                       {"sealed", ostrel::hex_0x(std::span<const std::uint8_t>(buffer.data(), buffer.size()))}}
            .dump();
    return ostrel::encode_frames(std::span(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()));
}

void BM_apply_frames_sealed(benchmark::State& state) {
    World& w = world();
    const nlohmann::json frames = sealed_status_frames(*w.app.session);
    state.counters["frames"] = static_cast<double>(frames.size());
    // Applying derives no key; the save reseals the slot with one.
    measure(
        state, [] { return 1.0; }, nothing, [&] { w.call("apply_frames", {{"framesIn", frames}}); });
}

BENCHMARK(BM_unlock)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_sign_fast)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_sign_strict)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_sign_nist)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_genesis)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_rotate)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_apply_frames_sealed)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (!scratch_home().empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(scratch_home(), ignored);
    }
    return 0;
}
