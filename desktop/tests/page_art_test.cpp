// The pictures and fonts of the page table are of the kinds and sizes the
// page is laid out for: two-colour 1-bit palette plates and banners in their
// own colours, the 128 x 128 RGBA mark, and WOFF2 fonts.
#include "page_files.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace {

using ostrel::PageFileProvider;

// Filled by read_png. depth and colour hold the raw header values, bits per sample and PNG colour
// type. The palette is a set, so the order of its entries does not matter in a comparison.
struct Png {
    std::uint32_t width = 0, height = 0;
    int depth = 0, colour = 0;
    std::set<std::string> palette;  // "#rrggbb"
    bool transparency = false;
};

// PNG numbers have their high byte first: 00 00 01 30 is 304. Each byte is widened before the
// shift, because a plain byte promotes to int and 0x80 shifted by 24 does not fit there. The
// caller makes sure that four bytes are present.
std::uint32_t be32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return std::uint32_t(b[at]) << 24 | std::uint32_t(b[at + 1]) << 16 | std::uint32_t(b[at + 2]) << 8 | b[at + 3];
}

// Reads the header, palette and transparency chunks; false for anything that
// is not a whole PNG chunk sequence.
bool read_png(const std::vector<std::uint8_t>& b, Png& png) {
    static const std::uint8_t sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (b.size() < 8 || !std::equal(sig, sig + 8, b.begin())) return false;
    bool ended = false;
    // A chunk is a four-byte length, a four-byte type, the data and a four-byte checksum, so 12
    // bytes are the least that can hold one. The first starts at 8, behind the signature.
    for (std::size_t at = 8; at + 12 <= b.size();) {
        const std::uint32_t n = be32(b, at);
        const std::string type(b.begin() + at + 4, b.begin() + at + 8);
        // A chunk that claims more data than is left fails here, which keeps at from stepping
        // beyond the end.
        if (at + 12 + n > b.size()) return false;
        const std::size_t data = at + 8;
        if (type == "IHDR") {
            png.width = be32(b, data);
            png.height = be32(b, data + 4);
            png.depth = b[data + 8];
            png.colour = b[data + 9];
        } else if (type == "PLTE") {
            for (std::size_t i = 0; i + 3 <= n; i += 3) {
                // Seven characters and the terminating zero fill this exactly: the bytes 4c 7f d0
                // become "#4c7fd0".
                char hex[8];
                std::snprintf(hex, sizeof hex, "#%02x%02x%02x", b[data + i], b[data + i + 1], b[data + i + 2]);
                png.palette.insert(hex);
            }
        } else if (type == "tRNS") {
            png.transparency = true;
        } else if (type == "IEND") {
            ended = true;
        }
        // Steps over the checksum without reading it. A two-colour palette has n = 6, so its chunk
        // takes 18 bytes.
        at += 12 + n;
    }
    // A file cut off between two chunks passes the length checks but has no IEND, so ended stays
    // false. A width of zero also covers a file without a header chunk.
    return ended && png.width > 0;
}

const PageFileProvider& provider() {
    static PageFileProvider p(ostrel::embedded_page_files());
    return p;
}

TEST(PageArt, PlatesBannersAndMark) {
    const std::set<std::string> plate{"#ffffff", "#4c7fd0"}, banner{"#d4e2f6", "#2a4f8f"}, side{"#6e95d6", "#132a55"};
    struct Case {
        const char* path;
        std::uint32_t w, h;
        const std::set<std::string>* colours;
    } cases[] = {
        {"/art/welcome.png", 304, 352, &plate},  {"/art/tablet.png", 272, 346, &plate},
        {"/art/keys-tall.png", 292, 346, &plate}, {"/art/gate-tall.png", 312, 346, &plate},
        {"/art/unlock.png", 290, 492, &plate},   {"/art/side.png", 100, 200, &side},
        {"/art/b-river.png", 480, 125, &banner}, {"/art/b-keys.png", 480, 125, &banner},
        {"/art/b-gate.png", 480, 125, &banner},  {"/art/b-airgap.png", 480, 125, &banner},
        {"/art/b-chain.png", 480, 125, &banner}, {"/art/b-legion.png", 480, 125, &banner},
        {"/art/b-tower.png", 480, 125, &banner},
    };
    for (const auto& c : cases) {
        auto bytes = provider().get_page_file(c.path);
        ASSERT_TRUE(bytes) << c.path;
        Png png;
        ASSERT_TRUE(read_png(*bytes, png)) << c.path;
        EXPECT_EQ(png.width, c.w) << c.path;
        EXPECT_EQ(png.height, c.h) << c.path;
        // One bit a pixel with a palette allows two colours at most, and the set comparison below
        // then asks for exactly the expected pair.
        EXPECT_EQ(png.depth, 1) << c.path;
        EXPECT_EQ(png.colour, 3) << c.path;  // palette
        EXPECT_EQ(png.palette, *c.colours) << c.path;
        EXPECT_FALSE(png.transparency) << c.path;
    }
    auto mark = provider().get_page_file("/mark.png");
    ASSERT_TRUE(mark);
    Png png;
    ASSERT_TRUE(read_png(*mark, png));
    EXPECT_EQ(png.width, 128u);
    EXPECT_EQ(png.height, 128u);
    EXPECT_EQ(png.depth, 8);
    EXPECT_EQ(png.colour, 6);  // RGBA
}

TEST(PageArt, FontsAreWoff2) {
    for (const char* path : {"/fonts/DMMono-400.woff2", "/fonts/DMMono-500.woff2", "/fonts/Inter-var.woff2"}) {
        auto bytes = provider().get_page_file(path);
        ASSERT_TRUE(bytes) << path;
        // The length must be known before the first four bytes are taken, since stepping an
        // iterator past the end is undefined.
        ASSERT_GE(bytes->size(), 4u);
        EXPECT_EQ(std::string(bytes->begin(), bytes->begin() + 4), "wOF2") << path;
    }
}

}  // namespace
