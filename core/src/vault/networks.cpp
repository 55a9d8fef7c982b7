/*
 * Turns raw token amounts into readable text, using constant tables of chains and their tokens.
 * format_token_amount finds the chain, then the token within it, and scales the integer by that
 * token's decimals; when either lookup fails it falls back to the unscaled number followed by the
 * token text. The arithmetic stays in 128-bit integers, so no digit is lost to rounding. The
 * tables are constant, so calls need no order and no lock.
 */
#include "networks.h"

#include <algorithm>
#include <array>

namespace ostrel {
namespace {

constexpr TokenInfo kRobinhood[] = {
    {"USDG", "0x5fc5360D0400a0Fd4f2af552ADD042D716F1d168", 6},
    {"ETH", kNativeToken, 18},
};
constexpr TokenInfo kEthereum[] = {
    {"USDC", "0xA0b86991c6218b36c1d19D4a2e9Eb0cE3606eB48", 6},
    {"USDT", "0xdAC17F958D2ee523a2206206994597C13D831ec7", 6},
    {"ETH", kNativeToken, 18},
};
constexpr TokenInfo kBase[] = {
    {"USDC", "0x833589fCD6eDb6E08f4c7C32D4f71b54bdA02913", 6},
    {"ETH", kNativeToken, 18},
};
constexpr TokenInfo kArbitrum[] = {
    {"USDC", "0xaf88d065e77c8cC2239327C5EDb3A432268e5831", 6},
    {"USDT0", "0xFd086bC7CD5C481DCC9C85ebE478A1C0b69FCbb9", 6},
    {"ETH", kNativeToken, 18},
};
constexpr TokenInfo kOptimism[] = {
    {"USDC", "0x0b2C639c533813f4Aa9D7837CAf62653d097Ff85", 6},
    {"USDT", "0x94b008aA00579c1307B0EF2c499aD98a8ce58e58", 6},
    {"ETH", kNativeToken, 18},
};
// Both stablecoins on this network carry 18 decimals, unlike elsewhere.
constexpr TokenInfo kBnb[] = {
    {"USDC", "0x8AC76a51cc950d9822D68b83fE1Ad97B32Cd580d", 18},
    {"USDT", "0x55d398326f99059fF775485246999027B3197955", 18},
    {"BNB", kNativeToken, 18},
};
constexpr TokenInfo kPolygon[] = {
    {"USDC", "0x3c499c542cEF5E3811e1192ce70d8cC03d5c3359", 6},
    {"USDT0", "0xc2132D05D31c914a87C6611C10748AEb04B58e8F", 6},
    {"POL", kNativeToken, 18},
};

// The last value of a row becomes a span over one of the arrays above. The row only points at its
// tokens, so those arrays must keep static storage.
constexpr NetworkInfo kNetworks[] = {
    {4663, "Robinhood Chain", "https://robinhoodchain.blockscout.com", kRobinhood},
    {1, "Ethereum", "https://etherscan.io", kEthereum},
    {8453, "Base", "https://basescan.org", kBase},
    {42161, "Arbitrum One", "https://arbiscan.io", kArbitrum},
    {10, "OP Mainnet", "https://optimistic.etherscan.io", kOptimism},
    {56, "BNB Chain", "https://bscscan.com", kBnb},
    {137, "Polygon", "https://polygonscan.com", kPolygon},
};

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string units_of_token(u128 amount, std::string_view token) {
    std::string out = u128_decimal(amount);
    out += " units of token ";
    out += token;
    return out;
}

}  // namespace

std::span<const NetworkInfo> network_table() { return kNetworks; }

// The result points into the constant table, so it stays valid for the whole run and must not be
// freed. An unknown id gives a null pointer, which callers have to check.
const NetworkInfo* find_network(std::uint64_t chain_id) {
    for (const auto& n : kNetworks)
        if (n.id == chain_id) return &n;
    return nullptr;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

std::string u128_decimal(u128 v) {
    // 2^128 - 1 has 39 digits.
    std::array<char, 40> buf;
    std::size_t pos = buf.size();
    // Digits are written from the back of the buffer. The test comes after the body so that zero
    // still produces one digit, "0".
    do {
        buf[--pos] = static_cast<char>('0' + static_cast<int>(v % 10));
        v /= 10;
    } while (v != 0);
    return std::string(buf.data() + pos, buf.size() - pos);
}

std::string format_token_amount(u128 amount, std::uint64_t chain_id, std::string_view token) {
    const NetworkInfo* net = find_network(chain_id);
    if (net == nullptr) return units_of_token(amount, token);
    const TokenInfo* info = nullptr;
    for (const auto& t : net->assets)
        if (equal_ignoring_ascii_case(t.address, token)) {
            info = &t;
            break;
        }
    if (info == nullptr) return units_of_token(amount, token);

    std::string text;
    // Zero decimals needs its own branch: the remainder by 1 would print as "0", one digit long,
    // and the padding count 0 - 1 below would wrap round to a huge number.
    if (info->decimals == 0) {
        text = u128_decimal(amount);
    } else {
        // Every table entry has at most 18 decimals; 10^38 is the largest
        // power of ten a u128 holds, so the divisor cannot overflow.
        u128 divisor = 1;
        for (unsigned i = 0; i < info->decimals; ++i) divisor *= 10;
        std::string fraction = u128_decimal(amount % divisor);
        // Restores the leading zeros that the remainder lost. With 6 decimals, 1050000 leaves
        // 50000, padded to "050000" and then stripped to "05", giving "1.05"; without the padding
        // it would read "1.5".
        fraction.insert(0, info->decimals - fraction.size(), '0');
        while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
        text = u128_decimal(amount / divisor);
        // An amount such as 2000000 with 6 decimals has its fraction stripped to nothing, so the
        // point is left out too and the text starts with plain "2".
        if (!fraction.empty()) {
            text += '.';
            text += fraction;
        }
    }
    text += ' ';
    text += info->symbol;
    return text;
}

}  // namespace ostrel
