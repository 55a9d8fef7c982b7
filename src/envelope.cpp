/*
 * Writes a signed action straight into one growing string instead of building a JSON tree, because
 * nlohmann::json would sort the members by name while here their order is the order of the calls.
 * Small helpers place the separators, and the two proof writers append to the same string, so a
 * nested object needs no copy. The frame list takes the other way and becomes a JSON value, which
 * the key commands place in their replies.
 */
#include "envelope.h"

#include "action_json.h"
#include "json.h"

namespace ostrel {

namespace {

// Writes the separator and the name; the caller must append the value next. With first set,
// "index" gives `"index":`, and a following "preimage" gives `,"preimage":`.
void key(std::string& out, std::string_view k, bool first = false) {
    if (!first) out.push_back(',');
    write_json_text(out, k);
    out.push_back(':');
}

void text_array(std::string& out, const std::vector<std::string>& items) {
    out.push_back('[');
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out.push_back(',');
        write_json_text(out, items[i]);
    }
    out.push_back(']');
}

}  // namespace

void serialize_fast_proof(std::string& out, const FastProof& p) {
    out.push_back('{');
    key(out, "index", true);
    json::write_u64(out, p.index);
    key(out, "preimage");
    write_json_text(out, p.preimage);
    key(out, "commitment");
    write_json_text(out, p.commitment);
    out.push_back('}');
}

void serialize_strict_proof(std::string& out, const StrictProof& p) {
    out.push_back('{');
    key(out, "leaf", true);
    json::write_u64(out, p.leaf);
    key(out, "sig");
    text_array(out, p.sig);
    key(out, "path");
    text_array(out, p.path);
    out.push_back('}');
}

std::string serialize_signed_action(const SignedAction& s) {
    std::string out = "{";
    key(out, "v", true);
    json::write_u64(out, s.v);
    key(out, "chain");
    json::write_u64(out, s.chain);
    key(out, "river");
    write_json_text(out, s.river);
    key(out, "nonce");
    json::write_u64(out, s.nonce);
    key(out, "action");
    write_action(out, s.action);
    key(out, "kind");
    json::write_u64(out, s.kind);
    key(out, "data");
    write_json_text(out, s.data);
    key(out, "action_hash");
    write_json_text(out, s.action_hash);
    key(out, "mode");
    write_json_text(out, s.mode);
    // Each later key brings its own leading comma, so leaving out a proof here leaves no stray
    // comma before identity_sig.
    if (s.fast) {
        key(out, "fast");
        serialize_fast_proof(out, *s.fast);
    }
    if (s.strict) {
        key(out, "strict");
        serialize_strict_proof(out, *s.strict);
    }
    key(out, "identity_sig");
    write_json_text(out, s.identity_sig);
    if (s.slh_sig) {
        key(out, "slh_sig");
        write_json_text(out, *s.slh_sig);
    }
    key(out, "description");
    write_json_text(out, s.description);
    out.push_back('}');
    return out;
}

// Starting from array() makes an empty list come out as `[]`; a default json value would stay
// null.
nlohmann::json strings_to_json(const std::vector<std::string>& texts) {
    nlohmann::json a = nlohmann::json::array();
    for (const std::string& t : texts) a.push_back(t);
    return a;
}

}  // namespace ostrel
