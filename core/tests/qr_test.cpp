/*
 * Tests the path from a payload to the text frames carried by QR codes and back. encode_frames
 * cuts the payload into pieces, writes them in base32 and puts position, count and the payload's
 * CRC in front; split_frame takes such a frame apart, and decode_all joins the chunks and decodes
 * them. The base32 and CRC-32 steps are first checked alone against known answers, then through
 * whole frames. Random payloads come from fixed generator seeds, so a failure repeats.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "qr.h"
#include "test_util.h"

namespace {

using test_util::Bytes;
using test_util::random_bytes;

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

struct Frame { std::string pos, count, crc, chunk; };
// Cuts at the first four slashes and takes the rest as the chunk: "OL1/1/2/CBF43926/MY" gives "1",
// "2", "CBF43926" and "MY". The text must contain those four slashes. The prefix is checked here,
// so each test that splits a frame checks it too.
Frame split_frame(const std::string& f) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (int k = 0; k < 4; ++k) {
        std::size_t slash = f.find('/', start);
        parts.push_back(f.substr(start, slash - start));
        start = slash + 1;
    }
    EXPECT_EQ(parts[0], "OL1");
    return {parts[1], parts[2], parts[3], f.substr(start)};
}

// Frames back to the payload the way the collector does it.
Bytes decode_all(const std::vector<std::string>& frames) {
    // Slots are optional because a collector may still lack some frames. Here each one is filled,
    // in the order the frames were made.
    std::vector<std::optional<std::string>> slots;
    for (const auto& f : frames) slots.push_back(split_frame(f).chunk);
    auto r = ostrel::decode_joined_frames(ostrel::join_frame_chunks(slots));
    EXPECT_TRUE(r.ok());
    return r.ok() ? *r : Bytes{};
}

TEST(Qr, Crc32AndBase32KnownAnswers) {
    // The digits "123456789" are the customary check input for CRC-32, and this is its published
    // result.
    EXPECT_EQ(ostrel::crc32_ieee(bytes_of("123456789")), 0xCBF43926u);
    EXPECT_EQ(ostrel::crc32_ieee({}), 0u);
    struct Case { std::string in, out; };
    // Base32 without "=" padding. "f" has 8 bits, which need two 5-bit characters with 2 bits left
    // over, hence "MY".
    for (const Case& c : std::vector<Case>{{"", ""}, {"f", "MY"}, {"fo", "MZXQ"}, {"foo", "MZXW6"},
                                           {"foob", "MZXW6YQ"}, {"fooba", "MZXW6YTB"}, {"foobar", "MZXW6YTBOI"}}) {
        EXPECT_EQ(ostrel::base32_encode(bytes_of(c.in)), c.out);
        auto back = ostrel::base32_decode(c.out);
        ASSERT_TRUE(back.has_value()) << c.out;
        EXPECT_EQ(*back, bytes_of(c.in));
    }
    std::mt19937_64 rng(9);
    for (std::size_t n = 0; n < 64; ++n) {
        Bytes b = random_bytes(rng, n);
        std::string t = ostrel::base32_encode(b);
        // 8n / 5 rounded up: for n = 3 it is 28 / 5 = 5, the length of "MZXW6".
        EXPECT_EQ(t.size(), (8 * n + 4) / 5);
        EXPECT_EQ(ostrel::base32_decode(t), b);
    }
}

TEST(Qr, StrictBase32Refusals) {
    // Besides lower case, padding and characters outside the alphabet, some lengths are
    // impossible. One character carries 5 bits, less than a byte; three carry 15, one byte that
    // two characters already hold; six carry 30, three bytes that fit in five. Nine leaves one
    // over after a full group of eight. Set unused bits are refused so that a payload has exactly
    // one spelling.
    for (std::string bad : {"mzxw6ytb", "MZXW6ytb", "MY======", "MZXW6===", "MY=", "0AAAAAAA", "1AAAAAAA", "8AAAAAAA",
                            "9AAAAAAA", "MZXW6YT/", "MZXW 6YT", "A", "ABC", "ABCDEF", "ABCDEFGHA",
                            "MZ",        // 'f' with a non-zero unused bit
                            "MZXR",      // "fo" with a set unused bit
                            "MZXW7",     // "foo" with the last unused bit set
                            "MZXW6YR"}) {  // "foob" with unused bits set
        EXPECT_FALSE(ostrel::base32_decode(bad).has_value()) << bad;
        // The joined form must refuse the same strings, with one fixed text whatever the cause.
        auto r = ostrel::decode_joined_frames(bad);
        ASSERT_FALSE(r.ok()) << bad;
        EXPECT_EQ(r.error().kind, ostrel::ErrorKind::Message);
        EXPECT_EQ(r.error().text, "frames do not decode");
    }
    EXPECT_EQ(ostrel::bad_frame_error().text, "bad frame");
    EXPECT_EQ(ostrel::bad_frame_error().kind, ostrel::ErrorKind::Message);
}

TEST(Qr, FrameCountsAndChunkSizes) {
    std::mt19937_64 rng(10);
    EXPECT_TRUE(ostrel::encode_frames({}).empty());

    struct Case { std::size_t payload; std::vector<std::size_t> chunks; };
    // A frame takes up to 300 payload bytes, which is 2400 bits or 480 characters. 301 bytes leave
    // one byte for a second frame, so 2 characters; 1000 leave 100 bytes, so 160. As 300 is a
    // multiple of 5, full chunks have no unused bits and can simply be joined before decoding.
    const std::vector<Case> cases = {
        {1, {2}}, {300, {480}}, {301, {480, 2}}, {600, {480, 480}}, {601, {480, 480, 2}}, {1000, {480, 480, 480, 160}},
    };
    for (const Case& c : cases) {
        const Bytes payload = random_bytes(rng, c.payload);
        const auto frames = ostrel::encode_frames(payload);
        ASSERT_EQ(frames.size(), c.chunks.size()) << c.payload;
        // Eight hex digits and the terminating null.
        char crc[9];
        std::snprintf(crc, sizeof crc, "%08X", ostrel::crc32_ieee(payload));
        for (std::size_t i = 0; i < frames.size(); ++i) {
            const Frame f = split_frame(frames[i]);
            EXPECT_EQ(f.pos, std::to_string(i + 1));
            EXPECT_EQ(f.count, std::to_string(frames.size()));
            EXPECT_EQ(f.crc, crc);
            EXPECT_EQ(f.chunk.size(), c.chunks[i]) << c.payload << " frame " << i + 1;
            // A slash inside the chunk would clash with the field separator; lower case and "="
            // would not survive the strict decoder.
            EXPECT_EQ(f.chunk.find_first_of("abcdefghijklmnopqrstuvwxyz/="), std::string::npos);
        }
        EXPECT_EQ(decode_all(frames), payload) << c.payload;
    }
}

// The CRC field is always eight upper-case digits, zero-padded.
TEST(Qr, CrcFieldIsPaddedUpperCase) {
    // Searches for a CRC below 0x10000000, which needs a leading zero, and for one with a letter
    // digit. The loop ends once both were seen, and the last check fails if 1000 payloads did not
    // produce them.
    bool small = false, letters = false;
    for (std::uint32_t k = 0; k < 1000 && !(small && letters); ++k) {
        // The low and high byte of k make the payloads distinct.
        const Bytes payload = {static_cast<std::uint8_t>(k), static_cast<std::uint8_t>(k >> 8), 'x'};
        const std::uint32_t crc = ostrel::crc32_ieee(payload);
        const Frame f = split_frame(ostrel::encode_frames(payload).at(0));
        ASSERT_EQ(f.crc.size(), 8u);
        EXPECT_EQ(std::stoul(f.crc, nullptr, 16), crc);
        EXPECT_EQ(f.crc.find_first_not_of("0123456789ABCDEF"), std::string::npos) << f.crc;
        if (crc < 0x10000000u) {
            small = true;
            EXPECT_EQ(f.crc[0], '0');
        }
        if (f.crc.find_first_of("ABCDEF") != std::string::npos) letters = true;
    }
    EXPECT_TRUE(small && letters);
}

TEST(Qr, FramesOfOnePayloadDifferOnlyInPositionAndChunk) {
    std::mt19937_64 rng(12);
    const Bytes payload = random_bytes(rng, 1500);
    const auto frames = ostrel::encode_frames(payload);
    // 1500 / 300 gives exactly five full frames, with no empty sixth.
    ASSERT_EQ(frames.size(), 5u);
    const Frame first = split_frame(frames[0]);
    for (const auto& text : frames) {
        const Frame f = split_frame(text);
        // Count and CRC describe the whole payload, so they must agree across frames; this is what
        // lets frames of different payloads be told apart.
        EXPECT_EQ(f.count, first.count);
        EXPECT_EQ(f.crc, first.crc);
    }
    EXPECT_EQ(decode_all(frames), payload);
}

}  // namespace
