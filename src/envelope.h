// The signed-action envelope as the companion reads it.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "hashsig.h"

namespace ostrel {

// Compact JSON, members in declared order; absent proofs and `slh_sig` are
// left out, never written as null. The same record always gives the same
// bytes.
std::string serialize_signed_action(const SignedAction& signed_action);
void serialize_fast_proof(std::string& out, const FastProof& proof);
void serialize_strict_proof(std::string& out, const StrictProof& proof);

// The frame texts as a JSON array, in order.
nlohmann::json strings_to_json(const std::vector<std::string>& texts);

}  // namespace ostrel
