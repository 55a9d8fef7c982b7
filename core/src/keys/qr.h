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

// ---- Reading scanned frames

// A frame announcing more than this many frames is refused before any slot
// is made for it, as a count taken on trust could ask for more memory than
// the machine has. A 4096-frame set carries about 1.2 MB: far above the
// largest set the vault itself writes (its deployment payload, about a
// hundred frames) and above any status report that fits a slot.
inline constexpr std::uint64_t kMaxFrameCount = 4096;


// One scanned frame; `chunk` points into the scanned text.
struct Frame {
    std::uint64_t position = 0;
    std::uint64_t count = 0;
    std::uint32_t crc = 0;
    std::string_view chunk;
};

// Reads one scanned text (White_Space around it ignored), or the refusal
// when it is no frame: "not a Ostrel frame", bad_frame_error(), "bad frame
// number" (0, beyond the count, or a count above kMaxFrameCount).
Result<Frame> read_frame(std::string_view raw);

// The payload of the latest set of `texts` that completed, in scan order.
// A failing frame ends it even after an earlier set completed; a set whose
// bytes do not match its CRC is "frames are from different payloads"; with
// no set complete: "{filled} of {count} frames scanned".
Result<std::vector<std::uint8_t>> collect_frames(std::span<const std::string> texts);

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
