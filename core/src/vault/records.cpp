/*
 * Edits the contact, agent and history lists of a vault state held in memory. Names and
 * descriptions are cleaned or cut by whole UTF-8 characters before they are stored, and addresses
 * are matched without regard to ASCII case. record_action puts new history and agent entries in
 * front, so cutting from the back removes the oldest; the fixed limits and trim_history_to_fit
 * rely on that order. Contacts are sorted by name instead.
 */
#include "records.h"

#include <algorithm>

#include "text.h"

namespace ostrel {

namespace {

// Byte length of the UTF-8 sequence starting with `lead` (1 for a stray byte).
std::size_t seq_len(unsigned char lead) {
    if (lead >= 0xF0 && lead <= 0xF7) return 4;
    if (lead >= 0xE0) return 3;
    if (lead >= 0xC0) return 2;
    return 1;
}

std::uint32_t code_point(std::string_view s, std::size_t at, std::size_t len) {
    const auto lead = static_cast<unsigned char>(s[at]);
    if (len == 1) return lead;
    // The mask keeps the payload bits of the lead byte. For the two bytes C2 85 it is 0xFF >> 3 =
    // 0x1F, leaving 2; the loop then makes (2 << 6) | 5 = 0x85, a control character that
    // clean_display_name drops.
    std::uint32_t cp = lead & (0xFF >> (len + 1));
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[at + k]) & 0x3F);
    return cp;
}

// The first `limit` characters (Unicode scalar values) of s, never cutting one.
std::string first_chars(std::string_view s, std::size_t limit) {
    std::size_t at = 0;
    for (std::size_t n = 0; n < limit && at < s.size(); ++n)
        at += std::min(seq_len(static_cast<unsigned char>(s[at])), s.size() - at);
    return std::string(s.substr(0, at));
}

}  // namespace

bool same_address(std::string_view a, std::string_view b) { return equal_ignoring_ascii_case(a, b); }

std::string clean_display_name(std::string_view name) {
    const std::string_view t = text::trim(name);
    std::string out;
    std::size_t kept = 0;
    // The limit counts kept characters, so dropped control characters do not use up any of the 40
    // places.
    for (std::size_t at = 0; at < t.size() && kept < kDisplayNameChars;) {
        // A sequence cut off by the end of the text is clamped to the bytes that are left, which
        // keeps code_point from reading past the end.
        const std::size_t len = std::min(seq_len(static_cast<unsigned char>(t[at])), t.size() - at);
        const std::uint32_t cp = code_point(t, at, len);
        if (!(cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F))) {
            out.append(t.substr(at, len));
            ++kept;
        }
        at += len;
    }
    return out;
}

bool contact_name_order(std::string_view a, std::string_view b) { return text::to_lower(a) < text::to_lower(b); }

Result<void> save_contact(RiverState& state, std::string_view name, std::string_view address) {
    const std::string_view addr = text::trim(address);
    // Both the address and the name are checked before the book is touched, so a refused contact
    // leaves it as it was. A bad address is reported ahead of an empty name.
    OSTREL_TRY_VOID(parse_address(addr));
    std::string clean = clean_display_name(name);
    if (clean.empty()) return CoreError::message("give the contact a name");
    auto& book = state.contacts;
    auto known = std::find_if(book.begin(), book.end(), [&](const Contact& c) { return same_address(c.address, addr); });
    // Renaming skips the limit check, so a full book can still have its contacts renamed.
    if (known != book.end()) {
        known->name = std::move(clean);
    } else {
        if (book.size() >= kContactLimit)
            return CoreError::message("the address book holds " + std::to_string(kContactLimit) +
                                      " contacts; remove one first");
        book.push_back({std::move(clean), text::to_lower(addr)});
    }
    if (book.size() > 1) {
        // Lower each name once rather than at every comparison.
        std::vector<std::pair<std::string, Contact>> keyed;
        keyed.reserve(book.size());
        // Moves the contacts out of the book, leaving empty shells that the last loop fills again
        // in sorted order. The sort is stable, so contacts whose lower-cased names are equal keep
        // their relative order.
        for (auto& c : book) keyed.emplace_back(text::to_lower(c.name), std::move(c));
        std::stable_sort(keyed.begin(), keyed.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
        for (std::size_t k = 0; k < book.size(); ++k) book[k] = std::move(keyed[k].second);
    }
    return {};
}

void remove_contact(RiverState& state, std::string_view address) {
    const std::string_view addr = text::trim(address);
    std::erase_if(state.contacts, [&](const Contact& c) { return same_address(c.address, addr); });
}

Result<void> set_agent_name(std::vector<AgentRec>& agents, std::string_view address, std::string_view name) {
    auto it = std::find_if(agents.begin(), agents.end(), [&](const AgentRec& a) { return same_address(a.address, address); });
    if (it == agents.end()) return CoreError::message("no such agent in this vault");
    it->name = clean_display_name(name);
    return {};
}

void trim_history_to_fit(RiverState& state, std::size_t size) {
    for (;;) {
        // The state is serialized again after each removal, because the size of an entry depends
        // on its escaped text. If serializing fails, the history is left as it stands and the
        // caller is not told.
        auto js = serialize_river_state(state);
        if (!js.ok()) return;
        if (js->size() + 2 <= size || state.history.empty()) return;
        state.history.pop_back();
    }
}

void record_action(RiverState& state, std::uint64_t nonce, const Action& action, std::uint8_t kind,
                   std::string_view mode, std::string_view description, std::uint64_t now) {
    auto& history = state.history;
    // The old entry goes first, so signing again with the same nonce replaces it and moves it to
    // the front instead of leaving two entries.
    std::erase_if(history, [&](const HistRec& h) { return h.nonce == nonce; });
    HistRec entry;
    entry.nonce = nonce;
    entry.at = now;
    entry.kind = kind;
    entry.text = first_chars(description, kHistoryTextChars);
    entry.mode = std::string(mode);
    if (const auto* t = std::get_if<Transfer>(&action)) entry.to = text::to_lower(t->to);
    history.insert(history.begin(), std::move(entry));
    // Shrinking cuts from the back, where the oldest entries are.
    if (history.size() > kHistoryLimit) history.resize(kHistoryLimit);

    auto& agents = state.agents;
    if (const auto* a = std::get_if<SetAllowance>(&action)) {
        std::string name;
        auto found = std::find_if(agents.begin(), agents.end(), [&](const AgentRec& r) { return same_address(r.address, a->agent); });
        // The name is the only thing carried over from the old record, and it must be copied
        // before the erase below destroys it.
        if (found != agents.end()) name = found->name;
        std::erase_if(agents, [&](const AgentRec& r) { return same_address(r.address, a->agent); });
        AgentRec rec;
        rec.address = text::to_lower(a->agent);
        rec.name = std::move(name);
        rec.token = text::to_lower(a->token);
        rec.daily_cap = u128_decimal(a->daily_cap);
        rec.total_cap = u128_decimal(a->total_cap);
        rec.expiry = a->expiry;
        rec.recipient = text::to_lower(a->recipient);
        rec.nonce = nonce;
        // left_today, left_total and synced keep their defaults here, so figures reported for an
        // earlier allowance do not appear beside the new caps.
        rec.status = "signed";
        agents.insert(agents.begin(), std::move(rec));
        if (agents.size() > kAgentLimit) agents.resize(kAgentLimit);
    } else if (const auto* r = std::get_if<Revoke>(&action)) {
        auto found = std::find_if(agents.begin(), agents.end(), [&](const AgentRec& x) { return same_address(x.address, r->agent); });
        // A revoked agent stays in the list, marked with the nonce of the revocation. Revoking an
        // agent that is not listed adds a history entry but no agent record.
        if (found != agents.end()) {
            found->status = "revoking";
            found->nonce = nonce;
        }
    }
}

void record_signed_action(RiverState& state, const SignedAction& signed_action, std::uint64_t now) {
    record_action(state, signed_action.nonce, signed_action.action, signed_action.kind, signed_action.mode,
                  signed_action.description, now);
}

}  // namespace ostrel
