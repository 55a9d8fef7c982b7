#include <gtest/gtest.h>
#include <pthread.h>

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
