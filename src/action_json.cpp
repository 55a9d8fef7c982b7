/*
 * Turns an Action into JSON text and parsed JSON back into an Action. Reading starts in
 * deserialize_action, which hands read_action to the JSON reader; the tag gives an index, the
 * index picks a blank variant and its table of fields, and each field's reader fills one member.
 * Writing visits the variant and appends its members after the tag. Both directions rest on one
 * numbering of the seven actions, so the tags, length texts, field table, blank variants and the
 * alternatives of Action must keep the same order.
 */
#include "action_json.h"

#include <array>
#include <functional>
#include <optional>
#include <vector>

#include "text.h"

namespace ostrel {

namespace {

using json::Node;
using json::Reader;

constexpr const char* kAmountText = "amount must be a whole number of token units";
constexpr const char* kAmountUntagged = "data did not match any variant of untagged enum N";

// write_action looks the tag up by action.index(), while read_tag answers a position in this
// array, so moving an entry changes the meaning in both directions.
constexpr std::array<std::string_view, 7> kTags = {"transfer", "set_allowance", "revoke", "set_guardian",
                                                   "set_mode", "set_relayer", "rotate"};

// The counts leave out the tag: Transfer says 3 for token, to and amount.
constexpr std::array<std::string_view, 7> kLengthTexts = {
    "struct variant Action::Transfer with 3 elements",    "struct variant Action::SetAllowance with 6 elements",
    "struct variant Action::Revoke with 1 element",       "struct variant Action::SetGuardian with 2 elements",
    "struct variant Action::SetMode with 1 element",      "struct variant Action::SetRelayer with 2 elements",
    "struct variant Action::Rotate with 3 elements"};

// One field of a variant: its key and how its value is read into the action.
struct Field {
    // A view, not a copy: the names must outlive the static table in fields_of, which the string
    // literals given there do.
    std::string_view name;
    std::function<Result<void>(const Reader&, const Node&, Action&)> read;
};

// Takes any JSON string as it stands, even an empty one; the content is not checked here. As in
// the other field makers, std::get throws unless the action already holds V, so blank_variant must
// run first with the same index.
template <class V>
Field text_field(std::string_view name, std::string V::*member) {
    return {name, [member](const Reader& r, const Node& n, Action& a) -> Result<void> {
                if (n.kind != Node::Kind::String) return r.invalid_type(n, "a string");
                std::get<V>(a).*member = n.str;
                return {};
            }};
}

template <class V>
Field amount_field(std::string_view name, u128 V::*member) {
    return {name, [member](const Reader& r, const Node& n, Action& a) -> Result<void> {
                auto v = parse_amount(r, n);
                if (!v.ok()) return std::move(v).error();
                std::get<V>(a).*member = *v;
                return {};
            }};
}

template <class V, class T>
Field int_field(std::string_view name, T V::*member) {
    return {name, [member](const Reader& r, const Node& n, Action& a) -> Result<void> {
                Result<T> v = [&]() -> Result<T> {
                    // The member's width picks the reader, so the range check fits the type: one
                    // byte goes through u8, four through u32, anything else through u64.
                    if constexpr (sizeof(T) == 1) return r.u8(n);
                    else if constexpr (sizeof(T) == 4) return r.u32(n);
                    else return r.u64(n);
                }();
                if (!v.ok()) return std::move(v).error();
                std::get<V>(a).*member = *v;
                return {};
            }};
}

// Kept apart from int_field because a bool is commonly one byte wide and would be read there as a
// u8 number.
template <class V>
Field bool_field(std::string_view name, bool V::*member) {
    return {name, [member](const Reader& r, const Node& n, Action& a) -> Result<void> {
                auto v = r.boolean(n);
                if (!v.ok()) return std::move(v).error();
                std::get<V>(a).*member = *v;
                return {};
            }};
}

// The table is built on the first call and lives until the program ends, so the reference stays
// valid. The order within a row matters: it is the order of values in the array form, and it
// decides which missing field is reported first. The index is not checked and must be below 7, as
// read_tag's answers are.
const std::vector<Field>& fields_of(std::size_t index) {
    static const std::array<std::vector<Field>, 7> table = {{
        {text_field("token", &Transfer::token), text_field("to", &Transfer::to),
         amount_field("amount", &Transfer::amount)},
        {text_field("agent", &SetAllowance::agent), text_field("token", &SetAllowance::token),
         amount_field("daily_cap", &SetAllowance::daily_cap), amount_field("total_cap", &SetAllowance::total_cap),
         int_field("expiry", &SetAllowance::expiry), text_field("recipient", &SetAllowance::recipient)},
        {text_field("agent", &Revoke::agent)},
        {text_field("guardian", &SetGuardian::guardian), text_field("evacuate_to", &SetGuardian::evacuate_to)},
        {int_field("mode", &SetMode::mode)},
        {text_field("relayer", &SetRelayer::relayer), bool_field("allowed", &SetRelayer::allowed)},
        {text_field("chain_head", &Rotate::chain_head), int_field("chain_len", &Rotate::chain_len),
         text_field("wots_root", &Rotate::wots_root)},
    }};
    return table[index];
}

Action blank_variant(std::size_t index) {
    switch (index) {
        case 0: return Transfer{};
        case 1: return SetAllowance{};
        case 2: return Revoke{};
        case 3: return SetGuardian{};
        case 4: return SetMode{};
        case 5: return SetRelayer{};
        default: return Rotate{};
    }
}

// Tags match exactly, including case. An unknown one gives an error that lists every accepted tag
// in table order.
Result<std::size_t> read_tag(const Reader& r, const Node& n) {
    if (n.kind != Node::Kind::String) return r.invalid_type(n, "variant identifier");
    for (std::size_t i = 0; i < kTags.size(); ++i)
        if (n.str == kTags[i]) return i;
    std::string expected = "one of ";
    for (std::size_t i = 0; i < kTags.size(); ++i) {
        if (i > 0) expected += ", ";
        expected += "`" + std::string(kTags[i]) + "`";
    }
    return CoreError::message("unknown variant `" + n.str + "`, expected " + expected);
}

Result<Action> read_action(const Reader& r, const Node& n) {
    if (n.kind == Node::Kind::Object) {
        const Node* tag = nullptr;
        // Keys and values lie in two parallel lists, so members[m] names the value in items[m].
        for (std::size_t m = 0; m < n.members.size(); ++m)
            if (n.members[m].key == "kind") tag = &n.items[m];
        if (tag == nullptr) return r.missing_field(n, "kind");
        OSTREL_TRY(index, read_tag(r, *tag));
        Action action = blank_variant(index);
        const auto& fields = fields_of(index);
        std::vector<bool> seen(fields.size(), false);
        // to_node keeps the parsed value's keys in ascending byte order.
        for (std::size_t m = 0; m < n.members.size(); ++m) {
            // A key that matches no field is passed over without an error; "kind" itself goes this
            // way.
            for (std::size_t f = 0; f < fields.size(); ++f) {
                if (fields[f].name == n.members[m].key) {
                    OSTREL_TRY_VOID(fields[f].read(r, n.items[m], action));
                    seen[f] = true;
                }
            }
        }
        // Checked only after every present value has been read, so a transfer with a malformed
        // amount and no "to" reports the amount.
        for (std::size_t f = 0; f < fields.size(); ++f)
            if (!seen[f]) return r.missing_field(n, fields[f].name);
        return action;
    }
    // The array form holds the tag first, then the values in table order with no keys.
    if (n.kind == Node::Kind::Array) {
        if (n.items.empty()) return r.missing_field(n, "kind");
        OSTREL_TRY(index, read_tag(r, n.items[0]));
        Action action = blank_variant(index);
        const auto& fields = fields_of(index);
        const std::size_t given = n.items.size() - 1;
        for (std::size_t f = 0; f < fields.size(); ++f) {
            // Tested before the read, so items[f + 1] stays in range. A transfer tag with two
            // values reads token and to, then fails at f = 2 with a length of 2, the tag not
            // counted.
            if (f >= given) return r.invalid_length(n, given, kLengthTexts[index]);
            OSTREL_TRY_VOID(fields[f].read(r, n.items[f + 1], action));
        }
        // Here the tag is counted on both sides: a transfer with four values reports length 5
        // against "4 elements in sequence".
        if (given > fields.size())
            return r.invalid_length(n, n.items.size(), std::to_string(fields.size() + 1) + " elements in sequence");
        return action;
    }
    return r.invalid_type(n, "internally tagged enum Action");
}

// Optional "+", then digits only; exact overflow check past 2^128 - 1.
std::optional<u128> parse_digits(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    u128 v = 0;
    const u128 max = ~static_cast<u128>(0);
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        const unsigned d = static_cast<unsigned>(c - '0');
        // Tests before multiplying, since u128 would wrap silently. The maximum ends in 5: with v
        // at max / 10 rounded down, a next digit of 5 gives exactly the maximum, while 6 lowers
        // the bound by one and is refused.
        if (v > (max - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

void append_u128(std::string& out, u128 v) { out += u128_decimal(v); }

// Appends members to an object already begun in the caller's string, which it holds by reference.
struct Writer {
    std::string& out;
    void key(std::string_view k) {
        // The comma comes first with no test for a first member, which holds because write_action
        // has already written "kind".
        out.push_back(',');
        write_json_text(out, k);
        out.push_back(':');
    }
    void text(std::string_view k, std::string_view v) {
        key(k);
        write_json_text(out, v);
    }
    void amount(std::string_view k, u128 v) {
        key(k);
        // Amounts are quoted because they can exceed 64 bits, and many JSON readers would round
        // such a number; parse_amount takes the quoted form back.
        out.push_back('"');
        append_u128(out, v);
        out.push_back('"');
    }
    void number(std::string_view k, std::uint64_t v) {
        key(k);
        json::write_u64(out, v);
    }
    void boolean(std::string_view k, bool v) {
        key(k);
        out += v ? "true" : "false";
    }
};

}  // namespace

// Text that json::write_string turns down is replaced by an empty string, and the caller is not
// told.
void write_json_text(std::string& out, std::string_view s) {
    if (!json::write_string(out, s)) json::write_string(out, std::string_view{});
}

Result<u128> parse_amount(const Reader& r, const Node& n) {
    (void)r;
    // A string is trimmed and may carry one plus sign, so "+7" gives 7, while "", "+" and "-7" get
    // the whole-number error. A bare JSON number is taken only when the node is Unsigned; every
    // other kind gets the second text.
    if (n.kind == Node::Kind::String) {
        auto v = parse_digits(text::trim(n.str));
        if (!v) return CoreError::message(kAmountText);
        return *v;
    }
    if (n.kind == Node::Kind::Unsigned) return static_cast<u128>(n.u);
    return CoreError::message(kAmountUntagged);
}

Result<Action> deserialize_action(const nlohmann::json& value) {
    return json::read_value<Action>(value, read_action);
}

// Members come out in the order of the fields_of rows. SetMode with mode 1 gives
// {"kind":"set_mode","mode":1}. The last branch takes whatever type is not named above it, which
// is Rotate.
void write_action(std::string& out, const Action& action) {
    out += "{\"kind\":";
    write_json_text(out, kTags[action.index()]);
    Writer w{out};
    std::visit(
        [&](const auto& a) {
            using T = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<T, Transfer>) {
                w.text("token", a.token);
                w.text("to", a.to);
                w.amount("amount", a.amount);
            } else if constexpr (std::is_same_v<T, SetAllowance>) {
                w.text("agent", a.agent);
                w.text("token", a.token);
                w.amount("daily_cap", a.daily_cap);
                w.amount("total_cap", a.total_cap);
                w.number("expiry", a.expiry);
                w.text("recipient", a.recipient);
            } else if constexpr (std::is_same_v<T, Revoke>) {
                w.text("agent", a.agent);
            } else if constexpr (std::is_same_v<T, SetGuardian>) {
                w.text("guardian", a.guardian);
                w.text("evacuate_to", a.evacuate_to);
            } else if constexpr (std::is_same_v<T, SetMode>) {
                w.number("mode", a.mode);
            } else if constexpr (std::is_same_v<T, SetRelayer>) {
                w.text("relayer", a.relayer);
                w.boolean("allowed", a.allowed);
            } else {
                w.text("chain_head", a.chain_head);
                w.number("chain_len", a.chain_len);
                w.text("wots_root", a.wots_root);
            }
        },
        action);
    out.push_back('}');
}

}  // namespace ostrel
