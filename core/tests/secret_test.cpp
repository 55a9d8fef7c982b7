// Secret memory: aligned blocks that are zero once released and reused
// after that, and containers that use it.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "secret.h"

namespace ostrel {
namespace {

TEST(SecretMemory, ReleasedBlocksAreZeroAndAligned) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "secrets stay on the sanitizer's heap";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    GTEST_SKIP() << "secrets stay on the sanitizer's heap";
#endif
#endif
    std::vector<std::pair<std::uint8_t*, std::size_t>> blocks;
    for (std::size_t n : {1u, 15u, 16u, 17u, 100u, 1000u, 4096u, 4097u, 20000u}) {
        auto* p = static_cast<std::uint8_t*>(secret_alloc(n));
        ASSERT_EQ(reinterpret_cast<std::uintptr_t>(p) % 16, 0u) << n;
        for (std::size_t i = 0; i < n; ++i) p[i] = 0xA5;
        blocks.emplace_back(p, n);
    }
    for (auto [p, n] : blocks) {
        secret_free(p, n);
        // Blocks stay mapped for reuse; a small one's first word links its
        // free list.
        const std::size_t from = n > 4096 ? 0 : sizeof(void*);
        for (std::size_t i = from; i < n; ++i) ASSERT_EQ(p[i], 0) << n << " at " << i;
    }
    // A released large block comes back, still zero, for the next one of its
    // page size.
    auto* big = static_cast<std::uint8_t*>(secret_alloc(20000));
    EXPECT_EQ(big, blocks.back().first);
    for (std::size_t i = 0; i < 20000; ++i) ASSERT_EQ(big[i], 0) << i;
    secret_free(big, 20000);
    // A released block of a size is the next one given out.
    void* a = secret_alloc(48);
    secret_free(a, 48);
    void* b = secret_alloc(40);
    EXPECT_EQ(a, b);
    secret_free(b, 40);
}

TEST(SecretMemory, ContainersGrowAndKeepTheirContent) {
    SecretString s;
    for (int i = 0; i < 10000; ++i) s.push_back(static_cast<char>('a' + i % 26));
    EXPECT_EQ(s.size(), 10000u);
    EXPECT_EQ(s[9999], static_cast<char>('a' + 9999 % 26));
    SecretBytes v(5000, 7);
    v.resize(3);
    v.shrink_to_fit();
    EXPECT_EQ(v, (SecretBytes{7, 7, 7}));
}

}  // namespace
}  // namespace ostrel
