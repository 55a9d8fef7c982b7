// The companion's status report: what the chain shows of the account, the
// actions it saw executed and the agents' allowances. It arrives plain or
// sealed to the vault's ML-KEM-768 key; applying it raises the vault's
// counters and merges executions and agent views into the records.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "json.h"
#include "keys.h"
#include "river_state.h"

namespace ostrel {

struct ExecView {
    std::uint64_t nonce = 0;
    bool ok = false;
    std::string tx;
    bool operator==(const ExecView&) const = default;
};

struct AgentView {
    std::string agent;
    std::string token;  // the zero address when no allowance is held
    std::string daily_cap;
    std::string total_cap;
    std::uint64_t expiry = 0;
    std::string recipient;
    std::string left_today;
    std::string left_total;
    bool operator==(const AgentView&) const = default;
};

// Member order is the array form's order and the order in which missing
// members are reported.
struct ChainView {
    std::string river;
    std::uint64_t nonce = 0;
    std::uint32_t chain_used = 0;
    std::uint32_t next_leaf = 0;
    std::uint8_t mode = 0;
    std::uint32_t epoch = 0;
    std::vector<ExecView> executed;
    std::vector<AgentView> agents;
    bool operator==(const ChainView&) const = default;
};

// From JSON text: a repeated key fails, only white space may surround the
// report, and every message ends in " at line {} column {}".
Result<ChainView> deserialize_chain_view(std::string_view text);
inline Result<ChainView> deserialize_chain_view(const char* text) { return deserialize_chain_view(std::string_view(text)); }
// From a parsed object: keys visited in ascending byte order, no positions.
Result<ChainView> deserialize_chain_view(const json::Value& parsed);

// Opens the sealed form (hex texts, "0x" optional, either case) with the
// vault's ML-KEM key: K = tagged_hash("sync", [ss], 32), associated data
// "ostrel/sync". Errors, in the order checked: the hex parser's texts,
// "ml-kem: wrong ciphertext length" (kind Library), "bad status nonce",
// "this status was not made for this vault", the reader's message with its
// position.
Result<ChainView> open_status(const KeySet& keys, std::string_view ct, std::string_view nonce, std::string_view sealed);

// Checks the report belongs to this vault and is not older than its keys,
// then takes over counters, nonce and mode and clears the pending markers it
// settles. Errors leave the state unchanged: "this status is for another
// vault", "this status is older than the vault's current keys; ask the
// companion for a fresh one".
Result<void> apply_status(RiverState& state, const ChainView& view);

// Writes executions into the history and agent views into the agent
// records, choosing each agent's status word. `nonce` is the state's nonce
// as apply_status left it; `now` is Unix seconds.
void merge_status(RiverState& state, std::uint64_t nonce, const std::vector<ExecView>& executed,
                  const std::vector<AgentView>& agents, std::uint64_t now);

}  // namespace ostrel
