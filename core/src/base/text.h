// Unicode text helpers over UTF-8: White_Space trimming and splitting, and
// the full lower-case mapping of the root locale. Everything that trims or
// lower-cases user text goes through here, so that one rule holds everywhere.
//
// Invalid UTF-8 is tolerated: an ill-formed byte is never white space, and
// lower-casing replaces it with U+FFFD.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "secret.h"

namespace ostrel::text {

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
