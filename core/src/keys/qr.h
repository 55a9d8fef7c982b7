// QR frames: a payload (the UTF-8 bytes of a JSON text) travels as frame
// texts "OL1/{i}/{n}/{CRC:08X}/{chunk}", the chunks being 480-character
// pieces of the payload's unpadded RFC 4648 base32 text, and the CRC the
// IEEE CRC-32 of the payload bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"

namespace ostrel {

inline constexpr std::size_t kFrameChunkChars = 480;

// The frame texts in order, frame 1 first; none for an empty payload.
std::vector<std::string> encode_frames(std::span<const std::uint8_t> payload);

// The chunks concatenated in slot order. Every slot must be filled: the
// collector checks completeness before it joins.
std::string join_frame_chunks(std::span<const std::optional<std::string>> slots);

// Base32-decodes a joined text strictly; any failure is
// frames_do_not_decode_error(). The caller then compares crc32 of the bytes
// with the frames' CRC field.
Result<std::vector<std::uint8_t>> decode_joined_frames(std::string_view joined);

// "bad frame": a number field of a frame does not parse.
CoreError bad_frame_error();
// "frames do not decode".
CoreError frames_do_not_decode_error();

// IEEE 802.3 CRC-32 (the zlib one).
std::uint32_t crc32_ieee(std::span<const std::uint8_t> bytes);

// RFC 4648 base32, standard alphabet, no padding.
std::string base32_encode(std::span<const std::uint8_t> bytes);
// Only the 32 upper-case symbols, no "=", a length of 0, 2, 4, 5 or 7
// modulo 8, and zero unused bits in the last symbol; nullopt otherwise.
std::optional<std::vector<std::uint8_t>> base32_decode(std::string_view text);

}  // namespace ostrel
