#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/resource.h>

#include <cstdio>
#include <fstream>
#include <new>

#include "test_support.h"

namespace ostrel {
namespace {
using namespace ostrel::testing;

class FakeHostApp : public HostApp {
public:
    void register_state(App& a) override {
        app = &a;
        order += "r";
    }
    void install_handler(CommandHandler h) override {
        handler = h;
        order += "i";
    }
    bool build_context() override {
        order += "b";
        pthread_attr_t attr;
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            pthread_attr_getstacksize(&attr, &stack);
            pthread_attr_destroy(&attr);
        }
        if (throw_in_context) throw std::runtime_error("broken table");
        return context_ok;
    }
    int build_and_run(std::string& error) override {
        order += "l";
        // The loop: one command through the installed handler.
        PagelessHost host;
        auto r = handler(*app, host, "status", nlohmann::json::object());
        answered = r && r->ok;
        error = build_error;
        return build_error.empty() ? 0 : 3;
    }

    App* app = nullptr;
    CommandHandler handler = nullptr;
    std::string order;
    std::size_t stack = 0;
    bool context_ok = true;
    bool throw_in_context = false;
    bool answered = false;
    std::string build_error;
};

// Before any secret exists the process is closed to the user's other
// processes: not dumpable (no ptrace attach, no /proc/<pid>/mem, no core
// file) and with no room for a core file.
TEST(Run, TheProcessCannotBeDumpedOrTraced) {
    TempHome home;
    FakeHostApp host;
    EXPECT_EQ(run(host), 0);
    EXPECT_EQ(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 0);
    struct rlimit core {};
    ASSERT_EQ(::getrlimit(RLIMIT_CORE, &core), 0);
    EXPECT_EQ(core.rlim_cur, 0u);
    EXPECT_EQ(core.rlim_max, 0u);
}

TEST(Run, StartsInOrderWithTheContextOnAnEightMegabyteThread) {
    TempHome home;
    FakeHostApp host;
    EXPECT_EQ(run(host), 0);
    EXPECT_EQ(host.order, "ribl");
    EXPECT_EQ(host.stack, 8u * 1024 * 1024);
    EXPECT_TRUE(host.answered);
}

TEST(Run, FailedContextEndsWithStatus101) {
    TempHome home;
    FakeHostApp quiet;
    quiet.context_ok = false;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(run(quiet), 101);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "the generated application context failed during creation\n");
    EXPECT_EQ(quiet.order, "rib");
    FakeHostApp throwing;
    throwing.throw_in_context = true;
    EXPECT_EQ(run(throwing), 101);
}

TEST(Run, HostBuildErrorIsReported) {
    TempHome home;
    FakeHostApp host;
    host.build_error = "no display";
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(run(host), 3);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "error while running Ostrel River: no display\n");
}

TEST(Run, SecondProgramStopsBeforeTheWindow) {
    TempHome home;
    App holder;
    ASSERT_FALSE(holder.instance.claim().has_value());
    FakeHostApp host;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(run(host), 1);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find(kInstanceBusy), std::string::npos);
    EXPECT_EQ(host.order, "");
}

}  // namespace
}  // namespace ostrel

namespace ostrel {
namespace {
using namespace ostrel::testing;

// The session's own storage after it was released: its entropy and the key
// set's two master seeds read as zeros.
TEST(SessionDrop, WipesEntropyAndMasterSeeds) {
    const SecretArray<32> entropy = fixed_entropy(40);
    alignas(Session) unsigned char storage[sizeof(Session)];
    Session* s = new (storage) Session();
    {
        auto opened = open_session(entropy, fresh_state(entropy), "0123456789", 1, false);
        s->entropy = opened->entropy;
        s->keys = std::move(opened->keys);
    }
    const auto offset = [&](const void* p) {
        return static_cast<std::size_t>(static_cast<const unsigned char*>(p) - storage);
    };
    const std::size_t at_entropy = offset(s->entropy.data());
    const std::size_t at_chain = offset(s->keys.chain_seed.data());
    const std::size_t at_wots = offset(s->keys.wots_seed.data());
    ASSERT_NE(s->keys.chain_seed.bytes, (std::array<std::uint8_t, 32>{}));
    s->~Session();
    const auto zero = [&](std::size_t at) {
        for (std::size_t i = 0; i < 32; ++i)
            if (storage[at + i] != 0) return false;
        return true;
    };
    EXPECT_TRUE(zero(at_entropy));
    EXPECT_TRUE(zero(at_chain));
    EXPECT_TRUE(zero(at_wots));
}

}  // namespace
}  // namespace ostrel

namespace ostrel {
namespace {
using namespace ostrel::testing;

// The kernel's own account of the mapping holding `p`: locked into memory
// ("lo") and left out of core dumps ("dd").
bool kernel_says_locked(const void* p) {
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    std::ifstream in("/proc/self/smaps");
    std::string line;
    bool inside = false;
    while (std::getline(in, line)) {
        unsigned long lo = 0, hi = 0;
        // Mapping lines start "start-end perms"; the other lines "Name:".
        if (line.find(':') > line.find(' ') && std::sscanf(line.c_str(), "%lx-%lx ", &lo, &hi) == 2) {
            inside = at >= lo && at < hi;
            continue;
        }
        if (inside && line.rfind("VmFlags:", 0) == 0)
            return line.find(" lo") != std::string::npos && line.find(" dd") != std::string::npos;
    }
    return false;
}

// The open session, the password it keeps and the expanded private keys lie
// in memory that is never swapped out and never dumped.
TEST(SessionMemory, SecretsOfTheOpenVaultAreLocked) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "secrets stay on the sanitizer's heap";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    GTEST_SKIP() << "secrets stay on the sanitizer's heap";
#endif
#endif
    App app;
    const SecretArray<32> entropy = fixed_entropy(7);
    open_test_session(app, entropy, fresh_state(entropy), "a long enough password");
    const Session& s = *app.session;
    for (const void* p : {static_cast<const void*>(&s), static_cast<const void*>(s.password.data()),
                          static_cast<const void*>(s.keys.ml_kem.get()), static_cast<const void*>(s.entropy.data()),
                          static_cast<const void*>(s.state.entropy.data())}) {
        EXPECT_TRUE(secret_memory_locked(p)) << p;
        EXPECT_TRUE(kernel_says_locked(p)) << p;
    }
    const int plain = 0;  // the check can tell
    EXPECT_FALSE(kernel_says_locked(&plain));
    EXPECT_FALSE(secret_memory_locked(&plain));
}

}  // namespace
}  // namespace ostrel
