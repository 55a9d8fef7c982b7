/*
 * Turns a payload into numbered text frames and puts scanned frames back together. Going out, the
 * bytes become unpadded base32, which is cut into chunks that each carry their position, the frame
 * count and a CRC-32 of the whole payload. Coming back, read_frame checks one frame's header, and
 * collect_frames files chunks by position in any order. Once every slot is filled it joins,
 * decodes and compares the CRC, so damage inside a chunk is noticed only at that point.
 */
#include "qr.h"

#include <zlib.h>

#include <cassert>
#include <cstdio>

#include "bytes.h"
#include "text.h"

namespace ostrel {

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

// Letters give 0 to 25 and the digits 2 to 7 give 26 to 31. Lower case and the padding sign "="
// give -1, so the decoder refuses them.
int symbol_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= '2' && c <= '7') return c - '2' + 26;
    return -1;
}
}  // namespace

std::uint32_t crc32_ieee(std::span<const std::uint8_t> bytes) {
    uLong crc = crc32(0L, Z_NULL, 0);
    // zlib takes the length as uInt; feed very long inputs in pieces.
    const std::uint8_t* p = bytes.data();
    std::size_t n = bytes.size();
    while (n > 0) {
        const uInt take = n > 0x40000000u ? 0x40000000u : static_cast<uInt>(n);
        crc = crc32(crc, p, take);
        p += take;
        n -= take;
    }
    return static_cast<std::uint32_t>(crc);
}

// Writes no padding signs. The byte 0xFF gives 31 ("7") and leaves three one bits, which are
// shifted up by two to 28 ("4"), so the result is "74".
std::string base32_encode(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve((bytes.size() * 8 + 4) / 5);
    std::uint32_t acc = 0;
    int bits = 0;
    for (std::uint8_t b : bytes) {
        acc = (acc << 8) | b;
        bits += 8;
        while (bits >= 5) {
            bits -= 5;
            out += kAlphabet[(acc >> bits) & 31];
        }
        // At most four bits wait here for the next byte, so acc never needs more than 12 bits.
        acc &= (1u << bits) - 1;
    }
    if (bits > 0) out += kAlphabet[(acc << (5 - bits)) & 31];
    return out;
}

std::optional<std::vector<std::uint8_t>> base32_decode(std::string_view text) {
    const std::size_t rem = text.size() % 8;
    // One to five bytes encode to 2, 4, 5, 7 or 8 symbols, so no input can leave a remainder of 1,
    // 3 or 6.
    if (rem == 1 || rem == 3 || rem == 6) return std::nullopt;
    std::vector<std::uint8_t> out;
    out.reserve(text.size() * 5 / 8);
    std::uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        const int v = symbol_value(c);
        if (v < 0) return std::nullopt;
        acc = (acc << 5) | static_cast<std::uint32_t>(v);
        bits += 5;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>(acc >> bits));
            acc &= (1u << bits) - 1;
        }
    }
    // What is left over are the unused low bits of the last symbol.
    if (acc != 0) return std::nullopt;
    return out;
}

std::vector<std::string> encode_frames(std::span<const std::uint8_t> payload) {
    std::vector<std::string> frames;
    if (payload.empty()) return frames;
    const std::uint32_t crc = crc32_ieee(payload);
    const std::string text = base32_encode(payload);
    // Rounds up, so the last frame may hold a shorter chunk.
    const std::size_t n = (text.size() + kFrameChunkChars - 1) / kFrameChunkChars;
    char crc_hex[9];
    std::snprintf(crc_hex, sizeof crc_hex, "%08X", static_cast<unsigned>(crc));
    // This part is the same in all frames of a payload, and the reader uses its count and CRC to
    // tell which frames belong together.
    const std::string tail = "/" + std::to_string(n) + "/" + crc_hex + "/";
    frames.reserve(n);
    for (std::size_t i = 0; i < n; ++i)
        frames.push_back("OL1/" + std::to_string(i + 1) + tail + text.substr(i * kFrameChunkChars, kFrameChunkChars));
    return frames;
}

std::string join_frame_chunks(std::span<const std::optional<std::string>> slots) {
    std::string out;
    std::size_t total = 0;
    for (const auto& s : slots) total += s ? s->size() : 0;
    out.reserve(total);
    for (const auto& s : slots) {
        assert(s.has_value() && "join_frame_chunks needs every slot filled");
        if (s) out += *s;
    }
    return out;
}

// Only the base32 is judged here; comparing the CRC is left to the caller.
Result<std::vector<std::uint8_t>> decode_joined_frames(std::string_view joined) {
    auto bytes = base32_decode(joined);
    if (!bytes) return frames_do_not_decode_error();
    return std::move(*bytes);
}

CoreError bad_frame_error() { return CoreError::message("bad frame"); }
CoreError frames_do_not_decode_error() { return CoreError::message("frames do not decode"); }

// ---- Reading scanned frames ------------------------------------------------

namespace {

constexpr const char* kNotAFrame = "not a Ostrel frame";
constexpr const char* kBadFrameNumber = "bad frame number";
constexpr const char* kDifferentPayloads = "frames are from different payloads";

// An optional single "+", then one or more decimal digits; nothing else.
std::optional<std::uint64_t> read_decimal(std::string_view f) {
    if (!f.empty() && f.front() == '+') f.remove_prefix(1);
    if (f.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : f) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto d = static_cast<std::uint64_t>(c - '0');
        // Tests for overflow before multiplying. With v = 1844674407370955161 a next digit 5 still
        // fits, giving UINT64_MAX, and a 6 is refused.
        if (v > (UINT64_MAX - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

// An optional single "+", then one or more hex digits of either case, the
// value within 32 bits (leading zeros do not count).
std::optional<std::uint32_t> read_hex32(std::string_view f) {
    if (!f.empty() && f.front() == '+') f.remove_prefix(1);
    if (f.empty()) return std::nullopt;
    std::uint32_t v = 0;
    for (char c : f) {
        const int digit = hex_digit(c);
        if (digit < 0) return std::nullopt;
        const auto d = static_cast<std::uint32_t>(digit);
        // Once any of the top four bits is in use, another digit would push it out. Counting value
        // rather than digits is what lets leading zeros through.
        if (v > (UINT32_MAX >> 4)) return std::nullopt;
        v = (v << 4) | d;
    }
    return v;
}

// The frames of one payload under collection. Lives for one command.
struct FrameCollector {
    // Between frames, slots has count entries and filled says how many of them hold a chunk. A
    // count of 0 means nothing has started, which no accepted frame can match because read_frame
    // requires at least 1.
    std::uint64_t count = 0;
    std::uint32_t crc = 0;
    std::vector<std::optional<std::string>> slots;
    std::uint64_t filled = 0;
    // The filled slots are unchanged since they last decoded to the payload.
    bool decoded = false;

    void start(std::uint64_t n, std::uint32_t c) {
        count = n;
        crc = c;
        slots.assign(static_cast<std::size_t>(n), std::nullopt);
        filled = 0;
        decoded = false;
    }
};

}  // namespace

Result<Frame> read_frame(std::string_view raw) {
    const std::string_view t = text::trim(raw);
    std::string_view fields[5];
    std::size_t n = 0;
    std::size_t start = 0;
    // Runs one step past the end so that the end of the text closes the last field. A sixth field
    // is refused before it could be written beyond the array.
    for (std::size_t k = 0; k <= t.size(); ++k) {
        if (k < t.size() && t[k] != '/') continue;
        if (n == 5) return CoreError::message(kNotAFrame);
        fields[n++] = t.substr(start, k - start);
        start = k + 1;
    }
    if (n != 5 || fields[0] != "OL1") return CoreError::message(kNotAFrame);
    const auto position = read_decimal(fields[1]);
    const auto count = read_decimal(fields[2]);
    const auto crc = read_hex32(fields[3]);
    if (!position || !count || !crc) return bad_frame_error();
    // Position is at least 1 and at most count, so count cannot be 0 and position - 1 is a valid
    // slot index. The upper limit also bounds the slots a scanned header can make the collector
    // allocate.
    if (*position == 0 || *position > *count || *count > kMaxFrameCount)
        return CoreError::message(kBadFrameNumber);
    return Frame{*position, *count, *crc, fields[4]};
}

Result<std::vector<std::uint8_t>> collect_frames(std::span<const std::string> texts) {
    std::optional<std::vector<std::uint8_t>> payload;
    FrameCollector set;
    for (const std::string& raw : texts) {
        auto frame = read_frame(raw);
        if (!frame) return std::move(frame).error();
        // A frame with another count or CRC starts a new set and discards the chunks gathered so
        // far. A payload already decoded is kept, and is still returned if the new set stays
        // incomplete.
        if (frame->count != set.count || frame->crc != set.crc) set.start(frame->count, frame->crc);
        auto& slot = set.slots[static_cast<std::size_t>(frame->position - 1)];
        if (!slot) ++set.filled;
        // A different chunk for a filled position replaces the old one without raising filled, and
        // clearing decoded makes the set decode again.
        if (!slot || *slot != frame->chunk) {
            slot.emplace(frame->chunk);
            set.decoded = false;
        }
        // A repeat of a frame already in a decoded set would decode to the
        // same payload again; a scanner that keeps looping over a large set
        // must not cost a full decode per frame.
        if (set.filled != set.count || set.decoded) continue;

        // Reached only with every slot filled, as join_frame_chunks requires.
        const std::string joined = join_frame_chunks(set.slots);
        auto bytes = decode_joined_frames(joined);
        if (!bytes) return std::move(bytes).error();
        // Chunks can be valid base32 and still not belong together; the CRC over the decoded bytes
        // shows it, and the whole collection fails.
        if (crc32_ieee(*bytes) != set.crc) return CoreError::message(kDifferentPayloads);
        payload = std::move(bytes).value();
        set.decoded = true;
    }
    // No set was completed. The numbers describe the latest set, or read "0 of 0" when there were
    // no texts.
    if (!payload)
        return CoreError::message(std::to_string(set.filled) + " of " + std::to_string(set.count) + " frames scanned");
    return std::move(*payload);
}

}  // namespace ostrel
