/*
 * Compares what the provider unpacks with the files the build packed, then tries the edges of
 * lookup, decoding, hashing and the policy text. Expected bytes come from two places: page() reads
 * the folder laid out for packing, disk() the source tree. Both give an empty text for a file they
 * cannot open, so a missing file shows up as a mismatch.
 */
#include "page_files.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

using ostrel::PageFileProvider;

std::string disk(const std::string& rel) {
    std::ifstream in(std::string(OSTREL_SOURCE_DIR) + "/" + rel, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The page as the build laid it out for packing.
std::string page(const std::string& path) {
    std::ifstream in(std::string(OSTREL_PAGE_DIR) + path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Building from the iterator pair keeps zero bytes, so pictures and fonts are compared over their
// full length.
std::string as_text(const std::vector<std::uint8_t>& v) { return {v.begin(), v.end()}; }

const PageFileProvider& provider() {
    static PageFileProvider p(ostrel::embedded_page_files());
    return p;
}

TEST(PageFiles, EveryFileOfUiIsStoredAndUnpacksToItsBytes) {
    const char* files[] = {"/index.html", "/app.js", "/style.css", "/mark.png", "/art/welcome.png",
                           "/art/side.png", "/art/b-tower.png", "/vendor/qrcode.js", "/vendor/jsQR.js",
                           "/fonts/DMMono-400.woff2", "/fonts/DMMono-500.woff2", "/fonts/Inter-var.woff2"};
    for (const char* path : files) {
        auto got = provider().get_page_file(path);
        ASSERT_TRUE(got) << path;
        EXPECT_EQ(as_text(*got), page(path)) << path;
    }
    // Twelve entries are compared by content above; the count covers the rest, so adding or
    // removing a page file means changing this number.
    EXPECT_EQ(provider().size(), 22u);
}

TEST(PageFiles, LookupIsExactPathOnly) {
    // Nothing is normalised before the lookup: letter case, doubled slashes, dot segments and a
    // query each make a different path, and a folder has no entry of its own.
    const char* misses[] = {"index.html", "/INDEX.HTML", "/Index.html", "/index.html ", "//index.html",
                            "/index.htm", "/index.html/", "", "/", "/art", "/vendor/jsqr.js",
                            "/./index.html", "/art/../index.html", "/index.html?x=1"};
    for (const char* path : misses) EXPECT_FALSE(provider().get_page_file(path)) << path;
    // A path carrying a NUL must not match the prefix before it.
    EXPECT_FALSE(provider().get_page_file(std::string_view("/index.html\0x", 13)));
}

TEST(PageFiles, ScriptHashesAreTheHostsForEveryPage) {
    auto idx = provider().script_hashes("/index.html");
    ASSERT_EQ(idx.size(), 1u);
    EXPECT_EQ(idx[0], ostrel::script_hash_source(disk("desktop/host_api.js")));
    // Eight characters of opening quote and "sha256-", 44 of base64 and the closing quote make 53.
    EXPECT_EQ(idx[0].size(), 53u);
    EXPECT_EQ(provider().script_hashes("/no-such-page.html"), idx);
}

TEST(PageFiles, ScriptHashSourceForm) {
    // SHA-256 of the empty text, in the policy's source form.
    EXPECT_EQ(ostrel::script_hash_source(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
}

TEST(PageFiles, BrokenStreamsGiveNothing) {
    // Takes the stream while still packed. Each case below then damages its own copy, so one does
    // not affect the next.
    auto packed = [] {
        const auto* f = provider().find("/app.js");
        return std::vector<std::uint8_t>(f->packed, f->packed + f->packed_size);
    }();
    ASSERT_TRUE(ostrel::unpack_brotli(packed));
    auto cut = packed;
    cut.resize(cut.size() / 2);
    EXPECT_FALSE(ostrel::unpack_brotli(cut));
    auto extra = packed;
    // The decoder reports success at the end of the stream and leaves this byte unread; the
    // leftover input alone makes the result a failure.
    extra.push_back(0);
    EXPECT_FALSE(ostrel::unpack_brotli(extra));
    auto flipped = packed;
    // A Brotli stream has no checksum of its own, so a changed byte may still decode. The test
    // therefore accepts either no result or one that differs from the real file.
    flipped[flipped.size() / 3] ^= 0x5a;
    auto got = ostrel::unpack_brotli(flipped);
    if (got) {
        EXPECT_NE(as_text(*got), page("/app.js"));
    }
    // No input is a stream that ends early, so it gives nothing and not an empty file.
    EXPECT_FALSE(ostrel::unpack_brotli({}));
}

TEST(PageFiles, PolicyHasSevenDirectivesInOrder) {
    auto csp = ostrel::content_security_policy("ipc://localhost", {"'sha256-A'", "'sha256-B'"});
    EXPECT_EQ(csp,
              "default-src 'self'; img-src 'self' data: blob:; style-src 'self' 'unsafe-inline'; "
              "media-src 'self' blob: mediastream:; connect-src ipc: ipc://localhost; "
              "script-src 'self' 'sha256-A' 'sha256-B'; font-src 'self'");
    EXPECT_NE(ostrel::content_security_policy("http://127.0.0.1:1", {})
                  .find("connect-src ipc: http://127.0.0.1:1; script-src 'self'; font-src 'self'"),
              std::string::npos);
}

TEST(PageFiles, ContentTypes) {
    struct Case { const char* path; const char* type; } cases[] = {
        {"/index.html", "text/html; charset=utf-8"}, {"/style.css", "text/css; charset=utf-8"},
        {"/app.js", "text/javascript; charset=utf-8"}, {"/mark.png", "image/png"},
        {"/fonts/Inter-var.woff2", "font/woff2"}, {"/x.bin", "application/octet-stream"}};
    for (auto& c : cases) EXPECT_EQ(ostrel::page_content_type(c.path), c.type) << c.path;
}

}  // namespace
