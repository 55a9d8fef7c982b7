#include "shamir.h"

#include <algorithm>
#include <string>

#include "text.h"

namespace ostrel {

namespace gf256 {

std::uint8_t mul(std::uint8_t a, std::uint8_t b) {
    unsigned x = a, y = b, r = 0;
    for (int j = 0; j < 8; ++j) {
        r ^= x & (0u - (y & 1u));                  // add a*2^j when bit j of b is set
        x = (x << 1) ^ (0x11Bu & (0u - (x >> 7)));  // times 2, reduced when the top bit falls out
        y >>= 1;
    }
    return static_cast<std::uint8_t>(r);
}

std::uint8_t inv(std::uint8_t a) {
    // a^254 = a^(2+4+8+16+32+64+128), by repeated squaring.
    std::uint8_t sq = mul(a, a);  // a^2
    std::uint8_t r = sq;
    for (int k = 0; k < 6; ++k) {
        sq = mul(sq, sq);
        r = mul(r, sq);
    }
    return r;
}

}  // namespace gf256

std::array<Share, 3> split_shares_with(std::span<const std::uint8_t, 32> secret,
                                       std::span<const std::uint8_t, 32> coefficients) {
    std::array<Share, 3> shares;
    for (std::uint8_t x = 1; x <= 3; ++x) {
        Share& s = shares[x - 1];
        s.number = x;
        for (std::size_t i = 0; i < 32; ++i)
            s.value[i] = static_cast<std::uint8_t>(secret[i] ^ gf256::mul(coefficients[i], x));
    }
    return shares;
}

std::array<Share, 3> split_shares(std::span<const std::uint8_t, 32> secret) {
    // Every drawn byte is used as it is, zero included: a zero slope leaves
    // that byte equal in all three shares, which still reveals nothing more
    // than any other slope would to a holder of one share.
    SecretArray<32> r;
    os_random_bytes(r.bytes);
    return split_shares_with(secret, r.bytes);  // r is wiped when it goes
}

Result<Entropy> combine_shares(const Share& p, const Share& q) {
    if (p.number == q.number) return CoreError::message("use two different shares");
    const std::uint8_t d = gf256::inv(static_cast<std::uint8_t>(p.number ^ q.number));
    Entropy out;
    for (std::size_t i = 0; i < 32; ++i)
        out[i] = gf256::mul(static_cast<std::uint8_t>(gf256::mul(p.value[i], q.number) ^ gf256::mul(q.value[i], p.number)),
                            d);
    return out;
}

SecretString share_text(const Share& share) {
    SecretString words = entropy_to_words(share.value.bytes);
    SecretString out;
    out.reserve(4 + words.size());
    out += std::to_string(share.number);
    out += ' ';
    out += words;
    return out;
}

namespace {

// An unsigned 8-bit decimal: optional "+", one or more ASCII digits, at most
// 255, leading zeros allowed. Returns -1 when the token is not of that form.
int parse_u8(std::string_view t) {
    if (!t.empty() && t[0] == '+') t.remove_prefix(1);
    if (t.empty()) return -1;
    unsigned v = 0;
    for (char c : t) {
        if (c < '0' || c > '9') return -1;
        v = v * 10 + static_cast<unsigned>(c - '0');
        if (v > 255) return -1;
    }
    return static_cast<int>(v);
}

}  // namespace

Result<Share> parse_share(std::string_view typed) {
    const char* const kNumberText = "a share starts with its number 1, 2 or 3";
    const auto pieces = text::split(typed);
    if (pieces.empty()) return CoreError::message(kNumberText);
    const std::string_view token = pieces[0];
    const int number = parse_u8(token);
    if (number < 1 || number > 3) return CoreError::message(kNumberText);

    const std::size_t after = static_cast<std::size_t>(token.data() + token.size() - typed.data());
    const SecretString words = text::collapse_lower(typed.substr(after));
    auto read = bip39::read_phrase(words);
    if (!read) return CoreError::message("share words: " + read.error().text);
    if (read->size() != 32) return CoreError::message("a share has 24 words");
    Share s;
    s.number = static_cast<std::uint8_t>(number);
    std::copy(read->begin(), read->end(), s.value.bytes.begin());
    return s;
}

}  // namespace ostrel
