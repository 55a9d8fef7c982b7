// The summary of the open vault that the page receives.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "abi.h"

namespace ostrel {

struct Session;

struct SessionView {
    std::string label;
    std::string river;
    std::uint8_t mode = 0;
    std::uint64_t nonce = 0;
    std::uint32_t chain_left = 0;
    std::uint32_t keys_left = 0;
    std::uint32_t epoch = 0;
    std::string identity;
    std::string fingerprint;
    std::uint64_t chain_id = 0;
    std::string chain_name;
    std::string pending;
    bool v1 = false;
    std::uint32_t chain_len = 0;
    std::uint32_t keys_total = 0;
    std::uint64_t created = 0;
    std::uint64_t backup_at = 0;
};

// "1A2B-3C4D-5E6F-7081": the first 8 identity bytes in upper-case hex.
std::string fingerprint_text(const Bytes32& identity);

// Built under the session lock by the command that answers.
SessionView session_view(const Session& session);

// The view with its members in declared order (the answer of `session` and
// the other commands that answer a summary).
nlohmann::ordered_json session_view_ordered(const SessionView& view);

// The view as a plain JSON value, keys in ascending byte order (the
// `summary` member of the sign and rotate answers).
nlohmann::json session_view_value(const SessionView& view);

}  // namespace ostrel
