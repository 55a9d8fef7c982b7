/*
 * Converts between hex text and bytes, and turns an account action into either 32-byte words or an
 * English sentence. The parsers share decode_into, which reports where a bad digit stands, and
 * differ in how many prefixes they drop and what their errors say. Both uses of an action go
 * through std::visit: Encoder parses the text fields and appends them through WordWriter, stopping
 * at the first bad one, while Describer copies them as they are. A malformed address therefore
 * fails to encode but can still be shown.
 */
#include "abi.h"

#include <algorithm>
#include <cstdio>

#include "bytes.h"
#include "text.h"

namespace ostrel {

// ---- Hex text -------------------------------------------------------------

namespace {

// A byte shown as a quoted character literal; bytes of 0x80 and up stand for
// the code point of the same value. Characters that do not print (controls,
// U+00A0 and the soft hyphen in this range) are written as \u{hex}.
std::string quote_byte(unsigned char b) {
    std::string out = "'";
    switch (b) {
        case 0: out += "\\0"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        case '\'': out += "\\'"; break;
        case '\\': out += "\\\\"; break;
        default:
            if (b < 0x20 || (b >= 0x7F && b <= 0xA0) || b == 0xAD) {
                char buf[16];
                std::snprintf(buf, sizeof buf, "\\u{%x}", b);
                out += buf;
            } else {
                // The byte is taken as a code point, so a multi-byte UTF-8 character in the input
                // shows up as its first byte: for bytes C3 A9 the message quotes U+00C3.
                text::append_utf8(out, b);
            }
    }
    out += '\'';
    return out;
}

// Decodes an even-length hex text; on a bad byte returns its position.
std::optional<std::size_t> decode_into(std::string_view s, std::uint8_t* out) {
    // The length must be even, or s[i + 1] would read past the end, and out needs room for half as
    // many bytes. After a failure the bytes before the bad pair have already been written. For
    // "123g" the result is 3.
    for (std::size_t i = 0; i < s.size(); i += 2) {
        int hi = hex_digit(s[i]);
        if (hi < 0) return i;
        int lo = hex_digit(s[i + 1]);
        if (lo < 0) return i + 1;
        out[i / 2] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    return std::nullopt;
}

// The single optional "0x" of the typed parsers.
std::string_view drop_one_0x(std::string_view s) {
    // With "0x0x12" this leaves "0x12", whose x then fails to decode, whereas parse_hex strips
    // both prefixes and accepts the text.
    return s.size() >= 2 && s[0] == '0' && s[1] == 'x' ? s.substr(2) : s;
}

}  // namespace

std::string hex_0x(std::span<const std::uint8_t> bytes) { return "0x" + hex_lower(bytes); }

// The result is a view into the caller's text, so it lives no longer than that text.
std::string_view strip_0x(std::string_view s) {
    while (s.size() >= 2 && s[0] == '0' && s[1] == 'x') s.remove_prefix(2);
    return s;
}

Result<std::vector<std::uint8_t>> parse_hex(std::string_view s) {
    // Positions in the error count from after the prefixes, so "0xzz" reports position 0. Empty
    // text or a bare "0x" succeeds with no bytes.
    s = strip_0x(s);
    if (s.size() % 2 != 0) return CoreError::message("Odd number of digits");
    std::vector<std::uint8_t> out(s.size() / 2);
    // This tests whether a position was returned, not its value, so a bad digit at position 0 is
    // caught too.
    if (auto bad = decode_into(s, out.data()))
        return CoreError::message("Invalid character " + quote_byte(static_cast<unsigned char>(s[*bad])) +
                                  " at position " + std::to_string(*bad));
    return out;
}

Result<Address> parse_address(std::string_view s) {
    std::string_view rest = drop_one_0x(s);
    if (rest.size() % 2 != 0) return CoreError::message("not an address: " + std::string(rest));
    std::vector<std::uint8_t> bytes(rest.size() / 2);
    if (decode_into(rest, bytes.data())) return CoreError::message("not an address: " + std::string(rest));
    // The length is checked after the digits, so "0x12" gets this message while "0x1" is reported
    // as not an address. Past this point the copy fills the array exactly.
    if (bytes.size() != 20) return CoreError::message("an address is 20 bytes");
    Address a;
    std::copy(bytes.begin(), bytes.end(), a.begin());
    return a;
}

Result<Bytes32> parse_bytes32(std::string_view s) {
    std::string_view rest = drop_one_0x(s);
    if (rest.size() % 2 != 0) return CoreError::message("not hex");
    std::vector<std::uint8_t> bytes(rest.size() / 2);
    if (decode_into(rest, bytes.data())) return CoreError::message("not hex");
    if (bytes.size() != 32) return CoreError::message("expected 32 bytes");
    Bytes32 v;
    std::copy(bytes.begin(), bytes.end(), v.begin());
    return v;
}

Result<std::string> normalize_optional_address(std::optional<std::string_view> s) {
    if (!s) return std::string(kZeroAddressText);
    std::string_view t = text::trim(*s);
    if (t.empty()) return std::string(kZeroAddressText);
    // Parsing serves only as a check here; the bytes are dropped and the text itself is returned.
    // Trimming has to come first because parse_address does none.
    auto parsed = parse_address(t);
    if (!parsed) return std::move(parsed).error();
    return text::to_lower(t);
}

// ---- Account actions ------------------------------------------------------

namespace {

std::string on_network(std::string sentence, std::uint64_t chain_id) {
    sentence += " on ";
    if (const NetworkInfo* n = find_network(chain_id)) {
        sentence += n->name;
    } else {
        sentence += "chain ";
        sentence += std::to_string(chain_id);
    }
    return sentence;
}

// The zero address in any length (or none at all) means "any recipient".
bool names_a_recipient(std::string_view r) {
    while (r.starts_with("0x")) r.remove_prefix(2);
    // Only the digits after the prefixes count: "0x00" and "" name nobody. Malformed text with
    // some other character counts as a recipient, so it is shown.
    return r.find_first_not_of('0') != std::string_view::npos;
}

std::string mode_name(std::uint8_t mode) {
    if (mode == 0) return "fast";
    if (mode == 1) return "strict";
    return "NIST (ML-DSA-65 checked on chain)";
}

// One overload per alternative of Action; std::visit does not compile until a new alternative has
// its own. The chain is kept because formatting a token amount needs it.
struct Describer {
    std::uint64_t chain;

    std::string operator()(const Transfer& a) const {
        return "Send " + format_token_amount(a.amount, chain, a.token) + " to " + a.to;
    }
    std::string operator()(const SetAllowance& a) const {
        std::string s = "Let agent " + a.agent + " spend up to " + format_token_amount(a.daily_cap, chain, a.token) +
                        "/day, " + format_token_amount(a.total_cap, chain, a.token) + " in total, until " +
                        utc_minute_text(a.expiry);
        if (names_a_recipient(a.recipient)) s += ", only to " + a.recipient;
        return s;
    }
    std::string operator()(const Revoke& a) const { return "Revoke agent " + a.agent; }
    std::string operator()(const SetGuardian& a) const {
        return "Guardian " + a.guardian + " may evacuate everything to " + a.evacuate_to;
    }
    std::string operator()(const SetMode& a) const { return "Switch to " + mode_name(a.mode) + " mode"; }
    std::string operator()(const SetRelayer& a) const {
        // The conditional yields a plain character pointer, and two of those cannot be joined with
        // +, hence the std::string.
        return std::string(a.allowed ? "Approve" : "Remove") + " relayer " + a.relayer;
    }
    std::string operator()(const Rotate& a) const {
        return "Rotate to fresh keys (" + std::to_string(a.chain_len) + "-link chain)";
    }
};

}  // namespace

namespace {

// Appends 32-byte words in field order; the first field that does not parse
// ends the encoding with its parser's error.
class WordWriter {
public:
    void uint(u128 v) {
        std::uint8_t w[32] = {};
        // Big-endian, with the 128-bit value in the lower half of the word and zeros above: 258
        // gives w[30] = 1 and w[31] = 2.
        for (int i = 31; i >= 16; --i) {
            w[i] = static_cast<std::uint8_t>(v);
            v >>= 8;
        }
        out_.insert(out_.end(), w, w + 32);
    }
    void boolean(bool b) { uint(b ? 1 : 0); }
    Result<void> address(std::string_view text) {
        // Parsing comes before any append, so a bad address leaves no half-written word. The 12
        // zero bytes then pad 20 bytes to 32 on the left.
        auto a = parse_address(text);
        if (!a) return std::move(a).error();
        out_.insert(out_.end(), 12, 0);
        out_.insert(out_.end(), a->begin(), a->end());
        return {};
    }
    Result<void> bytes32(std::string_view text) {
        auto b = parse_bytes32(text);
        if (!b) return std::move(b).error();
        out_.insert(out_.end(), b->begin(), b->end());
        return {};
    }
    // Moves the buffer out, so the writer is finished after this call.
    std::vector<std::uint8_t> take() { return std::move(out_); }

private:
    std::vector<std::uint8_t> out_;
};

// The order of calls in each overload fixes the encoded bytes, and these are hashed into the
// signed digest, so swapping two fields changes what is signed.
struct Encoder {
    WordWriter& w;

    Result<void> operator()(const Transfer& a) const {
        OSTREL_TRY_VOID(w.address(a.token));
        OSTREL_TRY_VOID(w.address(a.to));
        w.uint(a.amount);
        return {};
    }
    Result<void> operator()(const SetAllowance& a) const {
        OSTREL_TRY_VOID(w.address(a.agent));
        OSTREL_TRY_VOID(w.address(a.token));
        w.uint(a.daily_cap);
        w.uint(a.total_cap);
        w.uint(a.expiry);
        return w.address(a.recipient);
    }
    Result<void> operator()(const Revoke& a) const { return w.address(a.agent); }
    Result<void> operator()(const SetGuardian& a) const {
        OSTREL_TRY_VOID(w.address(a.guardian));
        return w.address(a.evacuate_to);
    }
    Result<void> operator()(const SetMode& a) const {
        w.uint(a.mode);
        return {};
    }
    Result<void> operator()(const SetRelayer& a) const {
        OSTREL_TRY_VOID(w.address(a.relayer));
        w.boolean(a.allowed);
        return {};
    }
    Result<void> operator()(const Rotate& a) const {
        OSTREL_TRY_VOID(w.bytes32(a.chain_head));
        w.uint(a.chain_len);
        return w.bytes32(a.wots_root);
    }
};

}  // namespace

Result<std::vector<std::uint8_t>> action_abi_words(const Action& action) {
    WordWriter w;
    // On an error the partly filled writer is dropped. A Transfer that succeeds gives three words,
    // 96 bytes.
    OSTREL_TRY_VOID(std::visit(Encoder{w}, action));
    return w.take();
}

std::string utc_minute_text(std::uint64_t t) {
    // Worked example: 951782400 is day 11016, so z = 730484, era = 4, doe = 146096, yoe = 399, doy
    // = 365 and mp = 11, which gives 2000-02-29.
    const std::uint64_t days = t / 86400;
    const std::uint64_t secs = t % 86400;
    // Proleptic Gregorian calendar counted in 400-year eras starting on
    // 0000-03-01, so that the leap day falls at the end of each year.
    const std::uint64_t z = days + 719468;  // days from 0000-03-01 to 1970-01-01
    const std::uint64_t era = z / 146097;
    const std::uint64_t doe = z % 146097;                                         // day of era
    // The corrections take out the leap days so that 365 divides evenly. The last term matters on
    // the final day of an era: 146096 would otherwise give 146000 / 365 = 400, outside 0 to 399.
    const std::uint64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // year of era
    const std::uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);            // day of March-year
    // Counted from March, month lengths repeat in groups of five months with 153 days. The next
    // line inverts this formula to find the first day of the month.
    const std::uint64_t mp = (5 * doy + 2) / 153;                                 // month from March
    const unsigned day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
    const unsigned month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
    // January and February close a March-based year, so they belong to the following calendar
    // year.
    const std::uint64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04llu-%02u-%02u %02u:%02u UTC", static_cast<unsigned long long>(year), month,
                  day, static_cast<unsigned>(secs / 3600), static_cast<unsigned>(secs % 3600 / 60));
    return buf;
}

std::string describe_action(const Action& action, std::uint64_t chain_id) {
    return on_network(std::visit(Describer{chain_id}, action), chain_id);
}

}  // namespace ostrel
