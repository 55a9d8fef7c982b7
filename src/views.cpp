/*
 * Flattens an open session into a SessionView and turns that view into JSON. Remaining counts, the
 * network name and the fingerprint are worked out in session_view, so the JSON step only copies.
 * Both JSON forms are filled by one template and hold the same members; they differ in order
 * alone.
 */
#include "views.h"

#include "bytes.h"
#include "networks.h"
#include "keys.h"
#include "session.h"

namespace ostrel {

std::string fingerprint_text(const Bytes32& identity) {
    // Four groups of four upper-case digits: the first 8 bytes.
    const std::string digits = hex_upper(std::span<const std::uint8_t>(identity.data(), 8));
    std::string out;
    // Sixteen digits and three dashes.
    out.reserve(19);
    for (std::size_t i = 0; i < digits.size(); i += 4) {
        if (i > 0) out.push_back('-');
        out.append(digits, i, 4);
    }
    return out;
}

SessionView session_view(const Session& session) {
    const RiverState& st = session.state;
    const Bytes32 identity = identity_of(session.keys);
    SessionView v;
    v.identity = hex_0x(identity);
    v.label = st.label;
    v.river = st.river;
    v.fingerprint = fingerprint_text(identity);
    const NetworkInfo* net = find_network(st.chain_id);
    v.chain_name = net != nullptr ? std::string(net->name) : std::string("unknown network");
    v.pending = st.pending;
    // The remainder keeps the shift below the width of 32 bits, beyond which it would be
    // undefined: a height of 10 gives 1024, and 32 gives 1.
    v.keys_total = std::uint32_t{1} << (st.wots_height % 32);
    // Unsigned subtraction would wrap to a huge number if more leaves were used than exist, so the
    // count stops at 0. chain_left is guarded the same way.
    v.keys_left = st.next_leaf < v.keys_total ? v.keys_total - st.next_leaf : 0;
    v.chain_left = st.chain_used < st.chain_len ? st.chain_len - st.chain_used : 0;
    v.mode = st.mode;
    v.nonce = st.nonce;
    v.epoch = st.epoch;
    v.chain_id = st.chain_id;
    v.chain_len = st.chain_len;
    v.created = st.created;
    v.backup_at = st.backup_at;
    v.v1 = session.v1;
    return v;
}

// ordered_json keeps the order of these assignments, so moving a line changes the ordered answer;
// plain json sorts by key.
template <class J>
static J view_json(const SessionView& v) {
    J j;
    j["label"] = v.label;
    j["river"] = v.river;
    j["mode"] = v.mode;
    j["nonce"] = v.nonce;
    j["chain_left"] = v.chain_left;
    j["keys_left"] = v.keys_left;
    j["epoch"] = v.epoch;
    j["identity"] = v.identity;
    j["fingerprint"] = v.fingerprint;
    j["chain_id"] = v.chain_id;
    j["chain_name"] = v.chain_name;
    j["pending"] = v.pending;
    j["v1"] = v.v1;
    j["chain_len"] = v.chain_len;
    j["keys_total"] = v.keys_total;
    j["created"] = v.created;
    j["backup_at"] = v.backup_at;
    return j;
}

nlohmann::ordered_json session_view_ordered(const SessionView& v) {
    return view_json<nlohmann::ordered_json>(v);
}

nlohmann::json session_view_value(const SessionView& v) { return view_json<nlohmann::json>(v); }

}  // namespace ostrel
