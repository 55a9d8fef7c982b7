// The commands as a user feels them: each runs through the dispatcher on a
// real vault file in a scratch HOME. Next to each time, `argon2_share` is the
// part of it spent in Argon2id (the command's count of key derivations times
// a bare derivation measured in the same run). Genesis and rotation run on
// one thread and on the default number of worker threads; the check before
// release is also timed alone, since it is small beside a derivation.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "abi.h"
#include "action_json.h"
#include "app.h"
#include "dispatch.h"
#include "hash.h"
#include "hashsig.h"
#include "host.h"
#include "keys.h"
#include "ml_kem.h"
#include "qr.h"
#include "session.h"
#include "storage.h"
#include "vaultfile.h"
#include "workers.h"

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

const nlohmann::json kRevoke = {{"kind", "revoke"}, {"agent", kContract}};

template <class B>
void sign_in_mode(benchmark::State& state, std::uint8_t mode, B&& between) {
    World& w = world();
    w.app.session->state.mode = mode;
    w.app.session->state.pending.clear();
    // The epoch's one-time-key tree is kept from the first strict signature
    // of a session on; that one is signed here, untimed.
    if (mode == 1) w.call("sign", {{"action", kRevoke}});
    // One derivation: the save reseals the slot.
    measure(
        state, [] { return 1.0; }, between, [&] { w.call("sign", {{"action", kRevoke}}); });
}

void BM_sign_fast(benchmark::State& state) { sign_in_mode(state, 0, nothing); }
void BM_sign_strict(benchmark::State& state) { sign_in_mode(state, 1, nothing); }
void BM_sign_nist(benchmark::State& state) { sign_in_mode(state, 2, nothing); }
// The first strict signature of a session, which builds the epoch's tree.
void BM_sign_strict_first(benchmark::State& state) {
    World& w = world();
    sign_in_mode(state, 1, [&] { w.app.session->epoch_tree.reset(); });
}

// Holds the worker limit of a run (the benchmark's argument: 1, or 0 for
// the program's default) and puts the default back.
struct Threads {
    explicit Threads(benchmark::State& state) {
        ostrel::workers::set_limit(static_cast<unsigned>(state.range(0)));
        state.SetLabel(std::to_string(ostrel::workers::limit()) + " threads");
    }
    ~Threads() { ostrel::workers::set_limit(0); }
};

// A first genesis of the session: the epoch's tree is built as well.
void BM_genesis(benchmark::State& state) {
    World& w = world();
    const Threads threads(state);
    measure(
        state, [] { return 0.0; }, [&] { w.app.session->epoch_tree.reset(); }, [&] { w.call("genesis"); });
}

void BM_rotate(benchmark::State& state) {
    World& w = world();
    const Threads threads(state);
    w.app.session->state.mode = 0;
    // Each rotation waits for the companion; clear the mark between calls.
    measure(
        state, [] { return 1.0; }, [&] { w.app.session->state.pending.clear(); }, [&] { w.call("rotate"); });
    w.app.session->state.pending.clear();
}

// What the check before release adds to each command: the checks of a
// signed action of each mode (fast, strict, NIST), of a rotation (NIST with
// its SLH-DSA signature), and genesis' two verifications.
void BM_release_check(benchmark::State& state) {
    World& w = world();
    ostrel::Session& s = *w.app.session;
    const auto what = state.range(0);
    ostrel::RiverState st = ostrel::clone_river_state(s.state);
    st.mode = what == 3 ? 2 : static_cast<std::uint8_t>(what);
    st.pending.clear();
    auto action = ostrel::deserialize_action(kRevoke);
    auto sa = ostrel::sign_action(s.keys, st, st.chain_id, *action, &s.epoch_tree);
    if (!sa) std::abort();
    const ostrel::Hash32 digest = *ostrel::parse_bytes32(sa->action_hash);
    if (what == 3) sa->slh_sig = ostrel::hex_0x(ostrel::slh_dsa_sign(s.keys, digest));
    const auto dsa = *ostrel::ml_dsa_sign(s.keys, digest);
    const auto slh = ostrel::slh_dsa_sign(s.keys, digest);
    const char* labels[] = {"sign, fast", "sign, strict", "sign, NIST", "rotate", "genesis"};
    state.SetLabel(labels[what]);
    for (auto _ : state) {
        bool good = what == 4 ? ostrel::ml_dsa_verify(s.keys, digest, dsa) && ostrel::slh_dsa_verify(s.keys, digest, slh)
                              : ostrel::signed_action_checks_out(s.keys, *sa, st.epoch, st.chain_len, st.wots_height,
                                                                 s.epoch_tree ? &*s.epoch_tree : nullptr);
        if (!good) std::abort();
    }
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
BENCHMARK(BM_sign_strict_first)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_sign_nist)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_genesis)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_rotate)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_release_check)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);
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
