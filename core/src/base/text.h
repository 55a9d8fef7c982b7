// Unicode text helpers over UTF-8: White_Space trimming and splitting, and
// the full lower-case mapping of the root locale. Everything that trims or
// lower-cases user text goes through here, so that one rule holds everywhere.
//
// Invalid UTF-8 is tolerated: an ill-formed byte is never white space, and
// lower-casing replaces it with U+FFFD.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "secret.h"

namespace ostrel::text {

// The number of characters (Unicode scalar values) of UTF-8 text: every byte
// that does not continue a sequence starts one. How "at least N characters"
// is counted.
std::size_t char_count(std::string_view s);

// Length of the well-formed multi-byte UTF-8 sequence at s[k], or 0 (for an
// ASCII or stray byte, a cut-off, overlong or surrogate form, or a value
// beyond U+10FFFF).
std::size_t utf8_sequence_length(std::string_view s, std::size_t k);

// Appends the UTF-8 form of the code point `cp` (at most U+10FFFF).
template <class Out>
void append_utf8(Out& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// True when the code point has the Unicode White_Space property (space, tab,
// line breaks, no-break space, ideographic space, ...).
bool is_white_space(char32_t c);

// The text without White_Space characters at either end (a view into it).
std::string_view trim(std::string_view s);

// The runs of non-White_Space characters, in order; empty pieces are dropped,
// so leading, trailing and repeated white space vanish.
std::vector<std::string_view> split(std::string_view s);

// Full Unicode lower-case mapping with the root locale (u_strToLower with
// ""), so one character may become several ("İ" -> "i̇").
std::string to_lower(std::string_view s);
// The same for secret text; every intermediate buffer is wiped.
SecretString to_lower_secret(std::string_view s);

// split, joined with single U+0020 spaces, then lower-cased: how typed
// phrases are normalised before they are read.
SecretString collapse_lower(std::string_view s);

}  // namespace ostrel::text
