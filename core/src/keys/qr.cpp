#include "qr.h"

#include <zlib.h>

#include <cassert>
#include <cstdio>

namespace ostrel {

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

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
        acc &= (1u << bits) - 1;
    }
    if (bits > 0) out += kAlphabet[(acc << (5 - bits)) & 31];
    return out;
}

std::optional<std::vector<std::uint8_t>> base32_decode(std::string_view text) {
    const std::size_t rem = text.size() % 8;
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
    const std::size_t n = (text.size() + kFrameChunkChars - 1) / kFrameChunkChars;
    char crc_hex[9];
    std::snprintf(crc_hex, sizeof crc_hex, "%08X", static_cast<unsigned>(crc));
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

Result<std::vector<std::uint8_t>> decode_joined_frames(std::string_view joined) {
    auto bytes = base32_decode(joined);
    if (!bytes) return frames_do_not_decode_error();
    return std::move(*bytes);
}

CoreError bad_frame_error() { return CoreError::message("bad frame"); }
CoreError frames_do_not_decode_error() { return CoreError::message("frames do not decode"); }

}  // namespace ostrel
