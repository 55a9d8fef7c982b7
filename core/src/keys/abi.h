// Contract-interface encoding: the hex text and typed parsers of addresses
// and 32-byte values, as they travel in every payload; account actions as
// 32-byte argument words, and their plain-words description for review.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "networks.h"
#include "error.h"

namespace ostrel {

// ---- Hex text -------------------------------------------------------------

using Address = std::array<std::uint8_t, 20>;
using Bytes32 = std::array<std::uint8_t, 32>;

// "0x" and two lower-case digits per byte; no bytes give "0x".
std::string hex_0x(std::span<const std::uint8_t> bytes);

// Removes "0x" (lower-case x only) again and again from the front.
std::string_view strip_0x(std::string_view s);

// Any number of bytes after strip_0x; digits of either case.
// Errors: "Odd number of digits", "Invalid character {} at position {}".
Result<std::vector<std::uint8_t>> parse_hex(std::string_view s);

// One optional "0x", then exactly 20 bytes of hex. No trimming.
// Errors: "not an address: {}", "an address is 20 bytes".
Result<Address> parse_address(std::string_view s);

// One optional "0x", then exactly 32 bytes of hex.
// Errors: "not hex", "expected 32 bytes".
Result<Bytes32> parse_bytes32(std::string_view s);

// An optional address argument: absent or blank gives the zero address
// "0x000..."; otherwise the White_Space-trimmed text, checked by
// parse_address and returned lower-cased as typed (with or without "0x").
Result<std::string> normalize_optional_address(std::optional<std::string_view> s);

// The zero address as text: "0x" and forty "0".
inline constexpr std::string_view kZeroAddressText = "0x0000000000000000000000000000000000000000";

// ---- Account actions ------------------------------------------------------
// Address and hash fields keep the caller's text exactly; they are parsed
// each time the words are made, so a malformed one is still described.

struct Transfer {
    std::string token;  // kNativeToken for the network coin
    std::string to;
    u128 amount = 0;  // smallest units
    bool operator==(const Transfer&) const = default;
};

struct SetAllowance {
    std::string agent;
    std::string token;
    u128 daily_cap = 0;
    u128 total_cap = 0;
    std::uint64_t expiry = 0;  // Unix seconds
    std::string recipient;     // the zero address means any recipient
    bool operator==(const SetAllowance&) const = default;
};

struct Revoke {
    std::string agent;
    bool operator==(const Revoke&) const = default;
};

struct SetGuardian {
    std::string guardian;
    std::string evacuate_to;
    bool operator==(const SetGuardian&) const = default;
};

struct SetMode {
    std::uint8_t mode = 0;  // 0 fast, 1 strict, 2 NIST
    bool operator==(const SetMode&) const = default;
};

struct SetRelayer {
    std::string relayer;
    bool allowed = false;
    bool operator==(const SetRelayer&) const = default;
};

struct Rotate {
    std::string chain_head;  // 32 bytes as hex
    std::uint32_t chain_len = 0;
    std::string wots_root;  // 32 bytes as hex
    bool operator==(const Rotate&) const = default;
};

// The variant order is binding: the kind number is the index plus one and
// enters the signed digest.
using Action = std::variant<Transfer, SetAllowance, Revoke, SetGuardian, SetMode, SetRelayer, Rotate>;

enum class ActionKind : std::uint8_t {
    Transfer = 1,
    SetAllowance = 2,
    Revoke = 3,
    SetGuardian = 4,
    SetMode = 5,
    SetRelayer = 6,
    Rotate = 7,
};

// 1 for Transfer through 7 for Rotate.
inline std::uint8_t action_kind(const Action& a) { return static_cast<std::uint8_t>(a.index() + 1); }

// The fields as 32-byte words in field order, with no selector, offsets or
// lengths. Fails with the parser's message on the first bad address or hash.
Result<std::vector<std::uint8_t>> action_abi_words(const Action& action);

// One English sentence naming the network; never fails and parses nothing.
std::string describe_action(const Action& action, std::uint64_t chain_id);

// "YYYY-MM-DD HH:MM UTC" of Unix seconds, seconds dropped.
std::string utc_minute_text(std::uint64_t unix_seconds);

}  // namespace ostrel
