/*
 * Converts a vault state to compact JSON and back. Writing goes through ObjectWriter, which
 * appends straight into one self-wiping buffer and remembers whether a text failed, so that
 * serialize_river_state can check once at the end. Reading parses the bytes into a tree, fills the
 * structs from tables of field rules and wipes the tree before returning. The two directions must
 * agree: a key that the writer may leave out has to be marked kDefault in the matching rule table.
 */
#include "river_state.h"

#include "json.h"

namespace ostrel {

namespace json {

template <>
struct Read<AgentRec> {
    static Result<AgentRec> from(const Reader& r, const Node& n) {
        // The table is built on the first call and shared by later ones; C++ guarantees that this
        // happens once even if threads race to it. The other readers below do the same.
        static const std::vector<FieldRule<AgentRec>> rules = {
            field("address", &AgentRec::address),
            field("name", &AgentRec::name, kDefault),
            field("token", &AgentRec::token),
            field("daily_cap", &AgentRec::daily_cap),
            field("total_cap", &AgentRec::total_cap),
            field("expiry", &AgentRec::expiry),
            field("recipient", &AgentRec::recipient),
            field("nonce", &AgentRec::nonce, kDefault),
            field("status", &AgentRec::status),
            field("left_today", &AgentRec::left_today, kDefault),
            field("left_total", &AgentRec::left_total, kDefault),
            field("synced", &AgentRec::synced, kDefault),
        };
        return read_struct(r, n, "AgentRec", rules);
    }
};

template <>
struct Read<HistRec> {
    static Result<HistRec> from(const Reader& r, const Node& n) {
        // "to" and "tx" need kDefault because write_hist leaves them out when they are empty.
        static const std::vector<FieldRule<HistRec>> rules = {
            field("nonce", &HistRec::nonce),
            field("at", &HistRec::at),
            field("kind", &HistRec::kind),
            field("text", &HistRec::text),
            field("mode", &HistRec::mode),
            field("to", &HistRec::to, kDefault),
            field("tx", &HistRec::tx, kDefault),
            field("ok", &HistRec::ok, kDefault),
        };
        return read_struct(r, n, "HistRec", rules);
    }
};

template <>
struct Read<Contact> {
    static Result<Contact> from(const Reader& r, const Node& n) {
        static const std::vector<FieldRule<Contact>> rules = {
            field("name", &Contact::name),
            field("address", &Contact::address),
        };
        return read_struct(r, n, "Contact", rules);
    }
};

// The readers for the three record types stand above this one because its list fields hold those
// types, and C++ wants an explicit specialization declared before a use that would instantiate it.
template <>
struct Read<RiverState> {
    static Result<RiverState> from(const Reader& r, const Node& n) {
        // The rules follow the member order of RiverState. A new member needs a line here and one
        // in serialize_river_state, and kDefault if states sealed without it must still open.
        static const std::vector<FieldRule<RiverState>> rules = {
            field("label", &RiverState::label),
            field("entropy", &RiverState::entropy),
            field("river", &RiverState::river),
            field("mode", &RiverState::mode),
            field("chain_len", &RiverState::chain_len),
            field("wots_height", &RiverState::wots_height),
            field("nonce", &RiverState::nonce),
            field("chain_used", &RiverState::chain_used),
            field("next_leaf", &RiverState::next_leaf),
            field("epoch", &RiverState::epoch),
            field("pending", &RiverState::pending, kDefault),
            field("chain_id", &RiverState::chain_id, kDefault),
            field("created", &RiverState::created),
            field("agents", &RiverState::agents, kDefault),
            field("history", &RiverState::history, kDefault),
            field("contacts", &RiverState::contacts, kDefault),
            field("backup_at", &RiverState::backup_at, kDefault),
        };
        return read_struct(r, n, "RiverState", rules);
    }
};

}  // namespace json

namespace {

// Writes `"key":` then the value; `first` tracks the separating commas.
class ObjectWriter {
public:
    // The opening brace is written at once, but the closing one only by close(); there is no
    // destructor to do it, so each user has to call close() itself. Nested writers append to the
    // same buffer.
    explicit ObjectWriter(SecretString& out) : out_(out) { out_.push_back('{'); }
    void close() { out_.push_back('}'); }

    void key(std::string_view k) {
        if (!first_) out_.push_back(',');
        first_ = false;
        json::write_string(out_, k);
        out_.push_back(':');
    }
    void text(std::string_view k, std::string_view v) {
        key(k);
        // A failed text sets a flag that is never cleared. Writing goes on after it, so the output
        // is only usable when bad() is still false at the end.
        if (!json::write_string(out_, v)) bad_ = true;
    }
    void number(std::string_view k, std::uint64_t v) {
        key(k);
        json::write_u64(out_, v);
    }
    // An absent value is written as null with its key still present, unlike the empty lists, whose
    // keys are left out.
    void opt_number(std::string_view k, const std::optional<std::uint64_t>& v) {
        if (v) return number(k, *v);
        key(k);
        out_.append("null");
    }
    void opt_text(std::string_view k, const std::optional<std::string>& v) {
        if (v) return text(k, *v);
        key(k);
        out_.append("null");
    }
    void opt_bool(std::string_view k, const std::optional<bool>& v) {
        key(k);
        // Three outcomes are kept apart: null when there is no value yet, otherwise true or false.
        out_.append(!v ? "null" : *v ? "true" : "false");
    }
    // A list member, left out when empty; `write_one` writes one element and
    // returns false on a text that is not valid UTF-8.
    template <class T, class F>
    void list(std::string_view k, const std::vector<T>& items, F write_one) {
        // Returning before key() matters: no comma is written and first_ stays as it was, so the
        // next member is separated correctly.
        if (items.empty()) return;
        key(k);
        out_.push_back('[');
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (i) out_.push_back(',');
            // A failure inside one element is passed up into this writer's flag, so an invalid
            // text in an agent, history entry or contact fails the whole state.
            if (!write_one(out_, items[i])) bad_ = true;
        }
        out_.push_back(']');
    }
    bool bad() const { return bad_; }

private:
    SecretString& out_;
    bool first_ = true;
    bool bad_ = false;
};

bool write_agent(SecretString& out, const AgentRec& a) {
    ObjectWriter w(out);
    w.text("address", a.address);
    w.text("name", a.name);
    w.text("token", a.token);
    w.text("daily_cap", a.daily_cap);
    w.text("total_cap", a.total_cap);
    w.number("expiry", a.expiry);
    w.text("recipient", a.recipient);
    w.opt_number("nonce", a.nonce);
    w.text("status", a.status);
    w.opt_text("left_today", a.left_today);
    w.opt_text("left_total", a.left_total);
    w.number("synced", a.synced);
    w.close();
    return !w.bad();
}

bool write_hist(SecretString& out, const HistRec& h) {
    ObjectWriter w(out);
    w.number("nonce", h.nonce);
    w.number("at", h.at);
    w.number("kind", h.kind);
    w.text("text", h.text);
    w.text("mode", h.mode);
    // Empty recipients and transaction texts are left out to save room, since the state has to fit
    // a slot of fixed size.
    if (!h.to.empty()) w.text("to", h.to);
    if (!h.tx.empty()) w.text("tx", h.tx);
    w.opt_bool("ok", h.ok);
    w.close();
    return !w.bad();
}

bool write_contact(SecretString& out, const Contact& c) {
    ObjectWriter w(out);
    w.text("name", c.name);
    w.text("address", c.address);
    w.close();
    return !w.bad();
}

// Rough size of the JSON, so that the buffer holding the entropy is not
// reallocated (and left unwiped by a growing copy) more than needed.
std::size_t size_hint(const RiverState& s) {
    std::size_t n = 512 + s.label.size() + s.river.size() + s.pending.size();
    for (const auto& a : s.agents)
        n += 256 + a.address.size() + a.name.size() + a.token.size() + a.daily_cap.size() + a.total_cap.size() +
             a.recipient.size() + a.status.size();
    for (const auto& h : s.history) n += 96 + h.text.size() + h.mode.size() + h.to.size() + h.tx.size();
    for (const auto& c : s.contacts) n += 32 + c.name.size() + c.address.size();
    // The estimate is doubled to leave room for escapes, where one character can take several
    // bytes. A state with no texts and no records reserves 512 * 2 = 1024 bytes.
    return n * 2;
}

}  // namespace

Result<SecretString> serialize_river_state(const RiverState& s) {
    SecretString out;
    // The reservation comes before any text is written, so that the entropy, added second, is less
    // likely to be copied by a growing buffer.
    out.reserve(size_hint(s));
    ObjectWriter w(out);
    w.text("label", s.label);
    w.text("entropy", s.entropy);
    w.text("river", s.river);
    w.number("mode", s.mode);
    w.number("chain_len", s.chain_len);
    w.number("wots_height", s.wots_height);
    w.number("nonce", s.nonce);
    w.number("chain_used", s.chain_used);
    w.number("next_leaf", s.next_leaf);
    w.number("epoch", s.epoch);
    w.text("pending", s.pending);
    w.number("chain_id", s.chain_id);
    w.number("created", s.created);
    w.list("agents", s.agents, write_agent);
    w.list("history", s.history, write_hist);
    w.list("contacts", s.contacts, write_contact);
    // Zero means no backup time and is left out; the reader's default brings it back as zero.
    if (s.backup_at != 0) w.number("backup_at", s.backup_at);
    w.close();
    // The one place where text failures are reported. The unfinished JSON is dropped, not
    // returned.
    if (w.bad()) return CoreError::library("invalid UTF-8 in a text of the vault state");
    return out;
}

Result<RiverState> deserialize_river_state(std::string_view bytes) {
    json::Document d = json::parse_document(bytes);
    json::Reader r(bytes);
    auto state = json::Read<RiverState>::from(r, d.root);
    // Wiping comes before the first return below, so the parsed entropy does not stay in the tree
    // when the fields are refused either. The input bytes belong to the caller and are not wiped
    // here.
    json::wipe_tree(d.root);
    if (!state.ok()) return state;
    // Trailing bytes are checked last, so a problem with a field is reported ahead of them.
    OSTREL_TRY_VOID(r.check_trailing(d));
    return state;
}

}  // namespace ostrel
