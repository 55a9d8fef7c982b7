// The state that one vault slot remembers besides its keys, and its JSON
// form: the exact bytes sealed into a slot.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "networks.h"
#include "error.h"
#include "secret.h"

namespace ostrel {

// One agent the vault has allowed to spend.
struct AgentRec {
    std::string address;
    std::string name;       // empty when none
    std::string token;
    std::string daily_cap;  // decimal digits, smallest token units
    std::string total_cap;
    std::uint64_t expiry = 0;  // Unix seconds; 0 = no end
    std::string recipient;
    std::optional<std::uint64_t> nonce;  // absent when first learnt from a status
    std::string status;                  // "signed", "revoking", "active", ...
    std::optional<std::string> left_today;
    std::optional<std::string> left_total;
    std::uint64_t synced = 0;  // Unix seconds; 0 = never
    bool operator==(const AgentRec&) const = default;
};

// One signed action, newest first in the history.
struct HistRec {
    std::uint64_t nonce = 0;
    std::uint64_t at = 0;
    std::uint8_t kind = 0;  // 1..7
    std::string text;       // at most 200 characters
    std::string mode;       // "fast", "strict" or "nist"
    std::string to;         // a transfer's recipient, else empty
    std::string tx;         // empty until the companion reports it
    std::optional<bool> ok;
    bool operator==(const HistRec&) const = default;
};

struct Contact {
    std::string name;
    std::string address;
    bool operator==(const Contact&) const = default;
};

// Member order is the JSON key order. The entropy text wipes itself.
struct RiverState {
    std::string label;
    SecretString entropy;  // 64 lower-case hex digits
    std::string river;     // contract address text; empty until set
    std::uint8_t mode = 0;
    std::uint32_t chain_len = 0;
    std::uint8_t wots_height = 0;
    std::uint64_t nonce = 0;
    std::uint32_t chain_used = 0;
    std::uint32_t next_leaf = 0;
    std::uint32_t epoch = 0;
    std::string pending;  // "", "rotate" or "mode:{}"
    std::uint64_t chain_id = kDefaultChainId;
    std::uint64_t created = 0;
    std::vector<AgentRec> agents;
    std::vector<HistRec> history;
    std::vector<Contact> contacts;
    std::uint64_t backup_at = 0;
    bool operator==(const RiverState&) const = default;
};

// The compact JSON of a state (keys in member order, empty lists and a zero
// backup_at left out). The buffer wipes itself. Fails only on a text that is
// not valid UTF-8.
Result<SecretString> serialize_river_state(const RiverState& s);

// Reads exactly these bytes (white space around the value allowed). Every
// text the parse held is wiped before returning.
Result<RiverState> deserialize_river_state(std::string_view bytes);

}  // namespace ostrel
