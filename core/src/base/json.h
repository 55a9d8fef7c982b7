// The JSON layer of the core: values and writing through nlohmann/json, and
// one strict typed reader whose messages every stored format and command
// argument shares.
//
// Values:
//   json::Value         objects keep their keys in ascending byte order
//   json::OrderedValue  objects keep the order in which keys were added
//
// Reading has two sources with different rules:
//   * JSON text (read_text): keys keep their text order, a key given twice
//     in one object is an error, only white space may surround the value,
//     and every message ends in " at line {} column {}".
//   * an already parsed json::Value (read_value): keys are visited in
//     ascending byte order, a repeated key has kept its last value, and
//     messages carry no position.
//
// Messages follow one set of forms:
//   "missing field `{}`", "duplicate field `{}`",
//   "invalid type: {}, expected {}", "invalid value: {}, expected {}",
//   "invalid length {}, expected {}", "trailing characters", and the syntax
//   messages of the parser ("EOF while parsing a value", "expected value",
//   "recursion limit exceeded", ...).
// The unexpected value is named `string "abc"`, `integer `5``,
// `floating point `1.5``, `boolean `true``, `null`, `sequence` or `map`.
//
// A syntax error found while parsing text does not end the read at once:
// the reader meets it where a streaming reader would, so an earlier type
// error, missing field or duplicate key is reported first.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "secret.h"

namespace ostrel::json {

using Value = nlohmann::json;
using OrderedValue = nlohmann::ordered_json;

// Deepest nesting of arrays and objects the parser accepts.
inline constexpr std::size_t kMaxDepth = 128;

// One parsed JSON value with the byte offsets the messages need.
struct Node {
    enum class Kind : std::uint8_t { Null, Bool, Unsigned, Negative, Float, String, Array, Object, Broken };
    struct Member {
        std::string key;
        std::size_t key_end = 0;  // offset just after the key's closing quote
        bool broken_key = false;  // the parse stopped where this key should be
    };

    Kind kind = Kind::Null;
    bool boolean = false;
    std::uint64_t u = 0;  // Unsigned
    std::int64_t i = 0;   // Negative
    double f = 0;         // Float
    std::string str;      // String: the text; Broken: the syntax message
    std::vector<Node> items;        // Array elements, or Object member values
    std::vector<Member> members;    // Object member keys, parallel to items
    std::size_t start = 0;  // offset of the first character
    std::size_t end = 0;    // offset just after the last character; Broken: where the error is reported

    bool is_broken() const { return kind == Kind::Broken; }
};

// The parse of one JSON text. A syntax error is kept as a Broken node at the
// place where parsing stopped (at most one per document); `trailing` is set
// when something other than white space follows the value.
struct Document {
    Node root;
    std::optional<Node> trailing;
};

// Never fails: errors are kept inside the document (see above).
Document parse_document(std::string_view text);

// Overwrites every text held by a parsed tree (used for secret inputs).
void wipe_tree(Node& n);

// Converts a parsed value (keys in ascending byte order). Nesting deeper than
// kMaxDepth becomes a Broken node.
Node to_node(const Value& v);

// Parses one whole JSON text into a Value (a repeated key keeps its last
// value). Failure: the syntax message followed by " at line {} column {}".
Result<Value> parse(std::string_view text);

// Compact text of a value (nlohmann's escaping: \" \\ \b \f \n \r \t, other
// control characters as \u00xx, everything else as UTF-8). Fails on a text
// that is not valid UTF-8.
Result<std::string> dump(const Value& v);
Result<std::string> dump(const OrderedValue& v);

// How the unexpected value is named in messages: `integer `5`` and so on.
std::string describe(const Node& n);

// The context of one read: the source text (empty when reading a parsed
// value) decides positions and duplicate checks.
class Reader {
public:
    Reader() = default;  // reading a parsed Value
    explicit Reader(std::string_view text) : text_(text), from_text_(true) {}

    bool from_text() const { return from_text_; }

    // Message forms. Positions are added only when reading text.
    CoreError at(std::size_t offset, std::string message) const;
    CoreError at_node(const Node& n, std::string message) const;  // where a value's read stops
    CoreError invalid_type(const Node& n, std::string_view expected) const;
    CoreError invalid_value(const Node& n, std::string_view expected) const;
    CoreError invalid_length(const Node& n, std::size_t len, std::string_view expected) const;
    CoreError missing_field(const Node& object, std::string_view field) const;
    CoreError duplicate_field(const Node& object, std::size_t member, std::string_view field) const;
    CoreError broken(const Node& n) const;  // the syntax error of a Broken node

    // Scalars: the JSON kind must match; integers must fit the width.
    Result<std::uint64_t> u64(const Node& n) const;
    Result<std::uint32_t> u32(const Node& n) const;
    Result<std::uint16_t> u16(const Node& n) const;
    Result<std::uint8_t> u8(const Node& n) const;
    Result<std::int64_t> i64(const Node& n) const;
    Result<bool> boolean(const Node& n) const;
    Result<std::string> string(const Node& n) const;

    // An ignored value: fails only on a syntax error inside it.
    Result<void> skip(const Node& n) const;

    // For Broken nodes and for a document's trailing text.
    Result<void> check_trailing(const Document& d) const;

private:
    std::string_view text_;
    bool from_text_ = false;
};

// ---------------------------------------------------------------------------
// Typed reading of records.

template <class T>
struct Read;  // Read<T>::from(const Reader&, const Node&) -> Result<T>

template <>
struct Read<std::string> {
    static Result<std::string> from(const Reader& r, const Node& n) { return r.string(n); }
};
template <>
struct Read<SecretString> {
    static Result<SecretString> from(const Reader& r, const Node& n);
};
template <>
struct Read<std::uint64_t> {
    static Result<std::uint64_t> from(const Reader& r, const Node& n) { return r.u64(n); }
};
template <>
struct Read<std::uint32_t> {
    static Result<std::uint32_t> from(const Reader& r, const Node& n) { return r.u32(n); }
};
template <>
struct Read<std::uint16_t> {
    static Result<std::uint16_t> from(const Reader& r, const Node& n) { return r.u16(n); }
};
template <>
struct Read<std::uint8_t> {
    static Result<std::uint8_t> from(const Reader& r, const Node& n) { return r.u8(n); }
};
template <>
struct Read<std::int64_t> {
    static Result<std::int64_t> from(const Reader& r, const Node& n) { return r.i64(n); }
};
template <>
struct Read<bool> {
    static Result<bool> from(const Reader& r, const Node& n) { return r.boolean(n); }
};

// null reads as absent; anything else as the inner type.
template <class T>
struct Read<std::optional<T>> {
    static Result<std::optional<T>> from(const Reader& r, const Node& n) {
        if (n.is_broken()) return r.broken(n);
        if (n.kind == Node::Kind::Null) return std::optional<T>{};
        auto v = Read<T>::from(r, n);
        if (!v.ok()) return std::move(v).error();
        return std::optional<T>{std::move(v).value()};
    }
};

// A JSON array, each element read as T ("a sequence" otherwise).
template <class T>
struct Read<std::vector<T>> {
    static Result<std::vector<T>> from(const Reader& r, const Node& n) {
        if (n.is_broken()) return r.broken(n);
        if (n.kind != Node::Kind::Array) return r.invalid_type(n, "a sequence");
        std::vector<T> out;
        out.reserve(n.items.size());
        for (const Node& e : n.items) {
            auto v = Read<T>::from(r, e);
            if (!v.ok()) return std::move(v).error();
            out.push_back(std::move(v).value());
        }
        return out;
    }
};

// One member of a record: its key, whether it must be present, and how its
// value is read into the record.
template <class T>
struct FieldRule {
    std::string_view name;
    bool required = true;
    std::function<Result<void>(const Reader&, const Node&, T&)> read;
};

inline constexpr bool kRequired = true;
inline constexpr bool kDefault = false;

template <class T, class M>
FieldRule<T> field(std::string_view name, M T::*member, bool required = kRequired) {
    return {name, required, [member](const Reader& r, const Node& n, T& out) -> Result<void> {
                auto v = Read<M>::from(r, n);
                if (!v.ok()) return std::move(v).error();
                out.*member = std::move(v).value();
                return {};
            }};
}

// Reads a record named `name` ("RiverState": messages say "struct
// RiverState") from an object (any key order, unknown keys skipped, the first
// missing required member in declaration order reported) or from an array of
// its values in declaration order (defaulted members may be left off the end;
// a missing required one names the number of elements given).
// Members left out keep their value in `init`.
template <class T>
Result<T> read_struct(const Reader& r, const Node& n, std::string_view name,
                      const std::vector<FieldRule<T>>& fields, T init = T{});

namespace detail {
std::string struct_expected(std::string_view name);
std::string struct_length_expected(std::string_view name, std::size_t count);
}  // namespace detail

template <class T>
Result<T> read_struct(const Reader& r, const Node& n, std::string_view name,
                      const std::vector<FieldRule<T>>& fields, T init) {
    if (n.is_broken()) return r.broken(n);
    T out = std::move(init);
    if (n.kind == Node::Kind::Object) {
        std::vector<bool> seen(fields.size(), false);
        for (std::size_t m = 0; m < n.items.size(); ++m) {
            const Node& value = n.items[m];
            if (n.members[m].broken_key) return r.broken(value);
            const std::string& key = n.members[m].key;
            std::size_t idx = fields.size();
            for (std::size_t k = 0; k < fields.size(); ++k) {
                if (fields[k].name == key) {
                    idx = k;
                    break;
                }
            }
            if (idx == fields.size()) {
                OSTREL_TRY_VOID(r.skip(value));
                continue;
            }
            if (seen[idx]) return r.duplicate_field(n, m, fields[idx].name);
            if (value.is_broken()) return r.broken(value);
            OSTREL_TRY_VOID(fields[idx].read(r, value, out));
            seen[idx] = true;
        }
        for (std::size_t k = 0; k < fields.size(); ++k)
            if (!seen[k] && fields[k].required) return r.missing_field(n, fields[k].name);
        return out;
    }
    if (n.kind == Node::Kind::Array) {
        for (std::size_t k = 0; k < fields.size(); ++k) {
            if (k < n.items.size()) {
                const Node& value = n.items[k];
                if (value.is_broken()) return r.broken(value);
                OSTREL_TRY_VOID(fields[k].read(r, value, out));
            } else if (fields[k].required) {
                return r.invalid_length(n, n.items.size(), detail::struct_length_expected(name, fields.size()));
            }
        }
        if (n.items.size() > fields.size()) {
            if (r.from_text()) return r.at(n.items[fields.size()].start + 1, "trailing characters");
            return r.invalid_length(n, n.items.size(), "fewer elements in array");
        }
        return out;
    }
    return r.invalid_type(n, detail::struct_expected(name));
}

// Reads one whole text with `read` (only white space around the value).
template <class T, class F>
Result<T> read_text(std::string_view text, F&& read) {
    Document d = parse_document(text);
    Reader r(text);
    auto v = read(r, d.root);
    if (!v.ok()) return v;
    OSTREL_TRY_VOID(r.check_trailing(d));
    return v;
}

// Reads an already parsed value with `read`.
template <class T, class F>
Result<T> read_value(const Value& value, F&& read) {
    Node n = to_node(value);
    Reader r;
    return read(r, n);
}

// ---------------------------------------------------------------------------
// Writing by hand (for records whose bytes are fixed and whose buffers must
// be wiped). The escaping is the one nlohmann's dump uses.

// Appends `s` as a JSON string with its quotes. Returns false (and appends
// nothing) when `s` is not valid UTF-8.
template <class Out>
bool write_string(Out& out, std::string_view s);

bool valid_utf8(std::string_view s);

template <class Out>
bool write_string(Out& out, std::string_view s) {
    if (!valid_utf8(s)) return false;
    static constexpr char kHex[] = "0123456789abcdef";
    out.push_back('"');
    for (char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out.append("\\\""); break;
            case '\\': out.append("\\\\"); break;
            case '\b': out.append("\\b"); break;
            case '\t': out.append("\\t"); break;
            case '\n': out.append("\\n"); break;
            case '\f': out.append("\\f"); break;
            case '\r': out.append("\\r"); break;
            default:
                if (c < 0x20) {
                    out.append("\\u00");
                    out.push_back(kHex[c >> 4]);
                    out.push_back(kHex[c & 15]);
                } else {
                    out.push_back(ch);
                }
        }
    }
    out.push_back('"');
    return true;
}

template <class Out>
void write_u64(Out& out, std::uint64_t v) {
    char buf[24];
    std::size_t n = 0;
    do {
        buf[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    while (n > 0) out.push_back(buf[--n]);
}

}  // namespace ostrel::json
