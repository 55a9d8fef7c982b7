// The JSON form of an account action: how the page sends it and how the
// envelope writes it back out.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "abi.h"
#include "error.h"
#include "json.h"

namespace ostrel {

// Reads an action from its object form (tagged by "kind") or its array form
// ([tag, field, ...]). Only JSON shapes and ranges are checked; text fields
// are kept exactly as given.
Result<Action> deserialize_action(const nlohmann::json& value);

// An amount: a string of an optional "+" and digits (White_Space around it
// allowed, at most 2^128 - 1) or a whole JSON number up to 2^64 - 1.
Result<u128> parse_amount(const json::Reader& reader, const json::Node& value);

// Appends `s` as a JSON string. The texts written come from our own reader
// or hex writer and so are UTF-8; for any other an empty string is written,
// which keeps the writers total.
void write_json_text(std::string& out, std::string_view s);

// Appends the written form: a compact object, "kind" first, then the
// variant's fields in order, amounts as digit strings.
void write_action(std::string& out, const Action& action);

}  // namespace ostrel
