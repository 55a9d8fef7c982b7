/*
 * Counts, validates, trims, splits and lower-cases UTF-8 text. Trimming and splitting walk the
 * string by code point through one decoder and return views into the caller's bytes, so those
 * bytes must outlive the result. Lower-casing goes from UTF-8 to UTF-16, through ICU's mapping and
 * back, in buffers that wipe themselves. The phrase normaliser chains these: split, join with
 * single spaces, then lower-case into a wiped string.
 */
#include "text.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace ostrel::text {

std::size_t char_count(std::string_view s) {
    std::size_t n = 0;
    for (char c : s)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    return n;
}

std::size_t utf8_sequence_length(std::string_view s, std::size_t k) {
    // k must be below s.size(), as the lead byte is read before the length check. C0 and C1 are
    // not accepted as lead bytes because they could only begin overlong two-byte forms.
    const auto b0 = static_cast<unsigned char>(s[k]);
    std::size_t len;
    std::uint32_t min;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
        min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        min = 0x10000;
    } else {
        return 0;
    }
    if (k + len > s.size()) return 0;
    // The mask keeps the lead byte's payload: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4. For C3 A9
    // this gives 3, and the loop makes (3 << 6) | 0x29 = 0xE9.
    std::uint32_t cp = b0 & (0xFF >> (len + 1));
    for (std::size_t j = 1; j < len; ++j) {
        const auto b = static_cast<unsigned char>(s[k + j]);
        if ((b & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    // The lead byte alone cannot rule out every bad form: E0 80 80 decodes to 0, below the minimum
    // of 0x800.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}
namespace {

// Decodes the code point at byte i and advances i; an ill-formed sequence
// yields a negative value.
UChar32 next(std::string_view s, std::int32_t& i) {
    UChar32 c;
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(s.data()), i, static_cast<std::int32_t>(s.size()), c);
    return c;
}

bool white_at(std::string_view s, std::int32_t& i) {
    UChar32 c = next(s, i);
    // The sign test comes first because an ill-formed sequence has no code point to look up.
    return c >= 0 && u_isUWhiteSpace(c);
}

// UTF-16 buffer that is wiped when it goes, for texts that may be secret.
using U16 = std::basic_string<UChar, std::char_traits<UChar>, ZeroingAllocator<UChar>>;

// Wipes the small-string buffer too, which the allocator never sees.
struct U16Buf : U16 {
    using U16::U16;
    // Runs before the base destructor, while data() is still valid, and covers the whole capacity
    // rather than just the current length.
    ~U16Buf() { wipe(data(), capacity() * sizeof(UChar)); }
};

template <class Out>
Out lower_impl(std::string_view s) {
    Out out;
    if (s.empty()) return out;
    UErrorCode err = U_ZERO_ERROR;
    std::int32_t n16 = 0;
    const auto len = static_cast<std::int32_t>(s.size());
    // Ill-formed bytes become U+FFFD instead of failing the whole text.
    u_strFromUTF8WithSub(nullptr, 0, &n16, s.data(), len, 0xFFFD, nullptr, &err);
    // The sizing call reports a buffer overflow by design, and ICU functions return at once when
    // handed a failed code, so it is reset before each real call.
    err = U_ZERO_ERROR;
    U16Buf src(static_cast<std::size_t>(n16), u'\0');
    u_strFromUTF8WithSub(src.data(), n16, &n16, s.data(), len, 0xFFFD, nullptr, &err);
    if (U_FAILURE(err)) return out;

    // Lower-casing can grow the text (up to three code units per unit).
    U16Buf low(src.size() * 3 + 1, u'\0');
    err = U_ZERO_ERROR;
    std::int32_t nlow = u_strToLower(low.data(), static_cast<std::int32_t>(low.size()), src.data(), n16, "", &err);
    if (U_FAILURE(err)) return out;

    std::int32_t n8 = 0;
    err = U_ZERO_ERROR;
    u_strToUTF8(nullptr, 0, &n8, low.data(), nlow, &err);
    out.assign(static_cast<std::size_t>(n8), '\0');
    err = U_ZERO_ERROR;
    u_strToUTF8(out.data(), n8, &n8, low.data(), nlow, &err);
    if (U_FAILURE(err)) out.clear();
    return out;
}

}  // namespace

bool is_white_space(char32_t c) { return c <= 0x10FFFF && u_isUWhiteSpace(static_cast<UChar32>(c)); }

std::string_view trim(std::string_view s) {
    // begin stays -1 until the first non-white character, and end moves past each later one. For "
    // a b " they finish as 2 and 5, giving "a b".
    std::int32_t i = 0, begin = -1, end = 0;
    const auto len = static_cast<std::int32_t>(s.size());
    while (i < len) {
        std::int32_t at = i;
        if (!white_at(s, i)) {
            if (begin < 0) begin = at;
            end = i;
        }
    }
    if (begin < 0) return s.substr(s.size());
    return s.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

std::vector<std::string_view> split(std::string_view s) {
    std::vector<std::string_view> pieces;
    std::int32_t i = 0, start = -1;
    const auto len = static_cast<std::int32_t>(s.size());
    while (i < len) {
        std::int32_t at = i;
        bool white = white_at(s, i);
        if (white && start >= 0) {
            // at is where the white character starts, so the piece ends just before it, however
            // many bytes that character takes.
            pieces.push_back(s.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(at - start)));
            start = -1;
        } else if (!white && start < 0) {
            start = at;
        }
    }
    if (start >= 0) pieces.push_back(s.substr(static_cast<std::size_t>(start)));
    return pieces;
}

std::string to_lower(std::string_view s) { return lower_impl<std::string>(s); }

SecretString to_lower_secret(std::string_view s) { return lower_impl<SecretString>(s); }

SecretString collapse_lower(std::string_view s) {
    SecretString joined;
    // Pieces are at least one white character apart in s, so the joined text never outgrows this
    // reservation.
    joined.reserve(s.size());
    for (std::string_view piece : split(s)) {
        if (!joined.empty()) joined.push_back(' ');
        joined.append(piece);
    }
    return to_lower_secret(joined);
}

}  // namespace ostrel::text
