// What the request path releases holds no password and no recovery words:
// every block handed back to the heap while a request runs is searched for
// them. (Without AddressSanitizer, which keeps its own heap.)
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "seed.h"
#include "test_support.h"

#if defined(__SANITIZE_ADDRESS__)
#define OSTREL_PLAIN_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define OSTREL_PLAIN_HEAP 1
#endif
#endif

namespace {

std::atomic<bool> g_armed{false};
std::atomic<int> g_hits{0};
char g_needle[64];
std::size_t g_needle_len = 0;

}  // namespace

#ifndef OSTREL_PLAIN_HEAP
namespace {
// Looks for the needle in a block about to be released.
void inspect(void* p) {
    if (!g_armed.load(std::memory_order_relaxed) || p == nullptr || g_needle_len == 0) return;
    const std::size_t n = malloc_usable_size(p);
    if (memmem(p, n, g_needle, g_needle_len) != nullptr) g_hits.fetch_add(1);
}

}  // namespace

// The replacements below pair malloc with free themselves.
#pragma GCC diagnostic ignored "-Wpragmas"
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
// Zeroed on allocation, so that what a released block holds was written
// while it was in use, never left over from an earlier owner.
void* operator new(std::size_t n) {
    if (void* p = std::calloc(1, n == 0 ? 1 : n)) {
        std::memset(p, 0, malloc_usable_size(p));
        return p;
    }
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return ::operator new(n); }
void operator delete(void* p) noexcept {
    inspect(p);
    std::free(p);
}
void operator delete[](void* p) noexcept { ::operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { ::operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { ::operator delete(p); }
#endif

namespace ostrel {
namespace {
using namespace ostrel::testing;

// Runs one request with the needle armed; returns how many released blocks
// held it.
int leaks_of(App& app, const std::string& message, std::string_view needle, std::string* answer = nullptr) {
    std::memcpy(g_needle, needle.data(), needle.size());
    g_needle_len = needle.size();
    g_hits = 0;
    PagelessHost host;
    g_armed = true;
    {
        const RequestAnswer a = dispatch_request(app, host, message);
        if (answer) {
            g_armed = false;
            *answer = (a.reply.ok ? "1" : "0") + a.reply.value;
            g_armed = true;
        }
    }
    g_armed = false;
    return g_hits.load();
}

class RequestWipe : public ::testing::Test {
protected:
    void SetUp() override {
#ifdef OSTREL_PLAIN_HEAP
        GTEST_SKIP() << "the sanitizer keeps its own heap";
#endif
    }
    TempHome home;
};

TEST_F(RequestWipe, TypedPasswordsAreNotLeftBehind) {
    App app;
    const std::string pw = "Pw-marker-7f3a9c1e55";
    EXPECT_EQ(leaks_of(app, R"({"cmd":"unlock","args":{"password":")" + pw + "\"}}", pw), 0);
    EXPECT_EQ(leaks_of(app, R"({"cmd":"create","args":{"password":")" + pw + R"(","mode":0,"label":""}})", pw), 0);
    // Short passwords live in a string's own buffer: the same holds.
    EXPECT_EQ(leaks_of(app, R"({"cmd":"unlock","args":{"password":"Pw-short"}})", "Pw-short"), 0);
    // Repeated keys: the value the last one replaces is wiped too.
    EXPECT_EQ(leaks_of(app, R"({"cmd":"unlock","args":{"password":")" + pw + R"("},"args":{}})", pw), 0);
    // The check sees a leak when there is one.
    g_needle_len = pw.size();
    std::memcpy(g_needle, pw.data(), pw.size());
    g_hits = 0;
    g_armed = true;
    { std::string plain = pw + pw; }
    g_armed = false;
    EXPECT_GE(g_hits.load(), 1);
}

TEST_F(RequestWipe, AnsweredWordsAreNotLeftBehind) {
    App app;
    const SecretArray<32> entropy = fixed_entropy(21);
    open_test_session(app, entropy, fresh_state(entropy), "a long enough password");
    const SecretString words = entropy_to_words(entropy.bytes);
    const std::string_view needle(words.data(), 40);
    std::string answer;
    EXPECT_EQ(leaks_of(app, R"({"cmd":"reveal_words","args":{"password":"a long enough password"}})", needle, &answer),
              0);
    EXPECT_EQ(answer, "1\"" + std::string(words.data(), words.size()) + "\"");
    EXPECT_EQ(leaks_of(app, R"({"cmd":"backup_shares","args":{"password":"a long enough password"}})",
                       "a long enough password"),
              0);
    wipe_string(answer);
}

}  // namespace
}  // namespace ostrel
