// Upkeep of the three record lists of a vault state: the address book, the
// agents and the history of signed actions. Everything works in memory on
// the open session's state; callers save the file afterwards.
//
// Addresses in the lists compare as text, ASCII case-insensitively (equal
// length; A-Z folded to a-z; nothing else normalised).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "abi.h"
#include "error.h"
#include "hashsig.h"
#include "river_state.h"

namespace ostrel {

inline constexpr std::size_t kHistoryLimit = 120;
inline constexpr std::size_t kAgentLimit = 40;
inline constexpr std::size_t kContactLimit = 100;
inline constexpr std::size_t kDisplayNameChars = 40;
inline constexpr std::size_t kHistoryTextChars = 200;

// Equal length and equal bytes once A-Z are mapped to a-z.
bool same_address(std::string_view a, std::string_view b);

// White_Space trimmed from both ends, then control characters (below U+0020,
// U+007F, U+0080..U+009F) dropped, at most 40 characters kept.
std::string clean_display_name(std::string_view name);

// Lower-cased names compared byte by byte (a prefix sorts first).
bool contact_name_order(std::string_view a, std::string_view b);

// Adds a contact, or renames the one with that address (its stored address
// stays). Errors: the address parser's text, "give the contact a name",
// "the address book holds 100 contacts; remove one first". Failure changes
// nothing.
Result<void> save_contact(RiverState& state, std::string_view name, std::string_view address);

// Removes every contact with the (trimmed) address; absent is fine.
void remove_contact(RiverState& state, std::string_view address);

// Names the first agent with exactly this address text (not trimmed); an
// empty clean name clears it. Error: "no such agent in this vault".
Result<void> set_agent_name(std::vector<AgentRec>& agents, std::string_view address, std::string_view name);

// Drops the oldest history entries until the state's JSON plus its 2-byte
// length field fits `size`, or the history is empty.
void trim_history_to_fit(RiverState& state, std::size_t size);

// Records a signed action: a fresh history entry at the front (replacing the
// entry of the same nonce, at most 120 kept), and for an allowance or a
// revocation the agent record.
void record_action(RiverState& state, std::uint64_t nonce, const Action& action, std::uint8_t kind,
                   std::string_view mode, std::string_view description, std::uint64_t now);

// The same from the signed envelope (its nonce, action, kind, mode and
// description).
void record_signed_action(RiverState& state, const SignedAction& signed_action, std::uint64_t now);

}  // namespace ostrel
