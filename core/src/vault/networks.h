// The built-in table of networks and their tokens, and token amounts in
// human units. Constant data: nothing changes it at run time.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ostrel {

// Amounts of a token's smallest unit need the full 128 bits.
__extension__ typedef unsigned __int128 u128;

struct TokenInfo {
    std::string_view symbol;
    // Mixed-case checksum form, 42 characters; the network coin uses
    // kNativeToken.
    std::string_view address;
    std::uint8_t decimals;
};

struct NetworkInfo {
    std::uint64_t id;
    std::string_view name;
    // https scheme and host only, no trailing "/".
    std::string_view explorer;
    std::span<const TokenInfo> assets;  // the network coin comes last
};

// Stands for the network's own coin wherever a token address is expected.
inline constexpr std::string_view kNativeToken = "0xEeeeeEeeeEeEeeEeEeEeeEEEeeeeEeeeeeeeEEeE";
// The network a vault falls back on when none is given.
inline constexpr std::uint64_t kDefaultChainId = 4663;

// All seven networks, in display order.
std::span<const NetworkInfo> network_table();
const NetworkInfo* find_network(std::uint64_t chain_id);

// "1.5 USDC" for a known token of the network, else "{} units of token {}".
std::string format_token_amount(u128 amount, std::uint64_t chain_id, std::string_view token);

// Plain decimal digits, "0" for zero.
std::string u128_decimal(u128 v);

// ASCII-case-insensitive equality of two texts of equal length.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);

}  // namespace ostrel
