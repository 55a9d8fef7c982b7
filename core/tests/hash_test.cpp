#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hash.h"
#include "test_util.h"

namespace {

using ostrel::ByteView;
using test_util::Bytes;
using test_util::hex;

// Expected values computed with Python: hashlib.shake_256(b"ostrel/" + tag +
// b"\0" + b"".join(len(p).to_bytes(4, "big") + p for p in parts)).
TEST(TaggedHash, KnownAnswers) {
    Bytes secret(32);
    for (int i = 0; i < 32; ++i) secret[i] = static_cast<std::uint8_t>(i);
    EXPECT_EQ(hex(ostrel::tagged_hash("sync", {secret}, 32)),
              "e263f75e9f82d7f830eb6c296d618bfa8f0b5aa0f8c7bdcd15bc84633872477d");

    // The longest output, a whole squeeze block.
    Bytes seed(64, 0);
    EXPECT_EQ(hex(ostrel::tagged_hash("ml-kem-768", {seed}, 136)),
              "6c1b9dd3324c2cc0022a0d40244fc0d93422e4d7421a6c06792c51daa7ee6184de603ded739376986714b6cb448e5d18"
              "ca3e5c4fcf98392015148a126e7c2eceb5adef5daea876ec428bea8a28534ae5693fcd5545a624a859daf2554f1326c5"
              "b57a32555bc77fabd23b27e168d32359b3a80cabd514363160e4f46de372fe815c58f3614558e397");

    // Twelve fields of lengths 0..11 (field i is i bytes of value i); field 0
    // is empty and still contributes its length.
    std::vector<Bytes> fields;
    std::array<ByteView, 12> views;
    for (int i = 0; i < 12; ++i) fields.emplace_back(i, static_cast<std::uint8_t>(i));
    for (int i = 0; i < 12; ++i) views[i] = fields[i];
    auto g = ostrel::genesis_hash(views);
    EXPECT_EQ(hex(g), "c148ed8ecc6fc042aadfbc2fce9e93bb01ce7358f058724c21fae6d43ac55ca7");
}

TEST(TaggedHash, PartsAreLengthFramed) {
    const Bytes ab = {1, 2}, a = {1}, b = {2}, empty;
    auto whole = ostrel::tagged_hash("t", {ab}, 32);
    auto split = ostrel::tagged_hash("t", {a, b}, 32);
    EXPECT_NE(whole, split);
    // An empty part is four zero length bytes, so it is not the same as no part.
    auto with_empty = ostrel::tagged_hash("t", {ab, empty}, 32);
    EXPECT_NE(whole, with_empty);
    Bytes manual = {'o', 's', 't', 'r', 'e', 'l', '/', 't', 0, 0, 0, 0, 2, 1, 2, 0, 0, 0, 0};
    Bytes want(32);
    ostrel::shake256(manual, want.data(), want.size());
    EXPECT_EQ(hex(with_empty), hex(want));
    // Shorter outputs are prefixes of the same squeeze.
    auto short_out = ostrel::tagged_hash("t", {ab}, 5);
    EXPECT_EQ(hex(short_out), hex(whole).substr(0, 10));
    // The tag separates domains.
    EXPECT_NE(ostrel::tagged_hash("u", {ab}, 32), whole);
}

}  // namespace
