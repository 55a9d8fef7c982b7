/*
 * Parses JSON text into a tree of Nodes with byte offsets, converts such trees to and from Value,
 * and words errors with line and column. Parser has no failure result: it plants a Broken node and
 * stops, so what came before the mistake survives and a reader can report whichever problem it
 * meets first. Reader turns offsets into positions by scanning its text, which must therefore be
 * the text the tree was parsed from. parse joins the steps: it builds the tree, looks for a Broken
 * node, checks for trailing text and only then makes a Value.
 */
#include "json.h"

#include <charconv>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <system_error>

#include "text.h"

namespace ostrel::json {

namespace {

using Kind = Node::Kind;

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Recursive-descent parser. On a syntax error it plants a Broken node where
// the error happened and unwinds, keeping everything parsed so far.
class Parser {
public:
    explicit Parser(std::string_view t) : t_(t) {}

    Document run() {
        Document d;
        skip_ws();
        parse_value(d.root, 0);
        // After a failure the rest of the text is not examined, so a document reports either a
        // broken root or trailing characters, not both.
        if (!failed_) {
            skip_ws();
            if (p_ < t_.size()) {
                Node tr;
                tr.kind = Kind::Broken;
                tr.str = "trailing characters";
                tr.start = p_;
                // Reader::broken reports at `end`, so one past p_ makes the column count the
                // offending character: in "1 2" it is column 3.
                tr.end = p_ + 1;
                d.trailing = std::move(tr);
            }
        }
        return d;
    }

private:
    // Only a view: the text must stay alive until run() returns.
    std::string_view t_;
    // Index of the next unread byte; it only moves forward.
    std::size_t p_ = 0;
    // Set by fail() and not cleared again. Callers test it after parse_value to stop without
    // reading further.
    bool failed_ = false;

    void skip_ws() {
        while (p_ < t_.size() && is_ws(t_[p_])) ++p_;
    }

    // `offset` counts the bytes consumed when the error is reported.
    void fail(Node& n, std::string msg, std::size_t offset) {
        // Starts from a blank node, so that a half-read string or an earlier kind does not remain
        // beside the message.
        n = Node{};
        n.kind = Kind::Broken;
        n.str = std::move(msg);
        n.start = offset;
        n.end = offset;
        failed_ = true;
    }
    // Error on the character at p_ (not consumed yet).
    void fail_peek(Node& n, std::string msg) { fail(n, std::move(msg), p_ + 1); }

    void parse_value(Node& n, std::size_t depth) {
        // Errors at the end of the text use its size as the offset, which points at the last byte
        // read.
        if (p_ >= t_.size()) return fail(n, "EOF while parsing a value", t_.size());
        n.start = p_;
        const char c = t_[p_];
        switch (c) {
            case 'n': return parse_ident(n, "null", Kind::Null, false);
            case 't': return parse_ident(n, "true", Kind::Bool, true);
            case 'f': return parse_ident(n, "false", Kind::Bool, false);
            case '"': {
                n.kind = Kind::String;
                std::size_t err_at = 0;
                std::string msg;
                if (!parse_string(n.str, msg, err_at)) return fail(n, std::move(msg), err_at);
                n.end = p_;
                return;
            }
            // The root value has depth 0, so the outermost container is opened at depth 1.
            case '[': return parse_array(n, depth + 1);
            case '{': return parse_object(n, depth + 1);
            default:
                if (c == '-' || (c >= '0' && c <= '9')) return parse_number(n);
                return fail_peek(n, "expected value");
        }
    }

    // Compares byte by byte, so "nul" ends in an EOF error and "nulx" fails at column 4. What
    // follows the word is left to the caller: "nullx" yields null, and the x is then reported as
    // trailing characters or a missing separator.
    void parse_ident(Node& n, std::string_view word, Kind kind, bool b) {
        const std::size_t s = p_;
        for (std::size_t k = 0; k < word.size(); ++k, ++p_) {
            if (p_ >= t_.size()) return fail(n, "EOF while parsing a value", t_.size());
            if (t_[p_] != word[k]) return fail(n, "expected ident", p_ + 1);
        }
        n.kind = kind;
        n.boolean = b;
        n.start = s;
        n.end = p_;
    }

    // Walks the JSON number grammar by hand to find where the lexeme ends, then converts it. Plain
    // integers that fit become Unsigned or Negative; everything else becomes Float.
    void parse_number(Node& n) {
        const std::size_t s = p_;
        bool neg = false;
        if (t_[p_] == '-') {
            neg = true;
            ++p_;
        }
        if (p_ >= t_.size()) return fail(n, "EOF while parsing a value", t_.size());
        if (t_[p_] < '0' || t_[p_] > '9') return fail_peek(n, "invalid number");
        bool integral = true;
        // A leading zero must stand alone before the point or exponent: "01" is refused at its
        // second digit.
        if (t_[p_] == '0') {
            ++p_;
            if (p_ < t_.size() && t_[p_] >= '0' && t_[p_] <= '9') return fail_peek(n, "invalid number");
        } else {
            while (p_ < t_.size() && t_[p_] >= '0' && t_[p_] <= '9') ++p_;
        }
        if (p_ < t_.size() && t_[p_] == '.') {
            integral = false;
            ++p_;
            if (p_ >= t_.size()) return fail(n, "EOF while parsing a value", t_.size());
            if (t_[p_] < '0' || t_[p_] > '9') return fail_peek(n, "invalid number");
            while (p_ < t_.size() && t_[p_] >= '0' && t_[p_] <= '9') ++p_;
        }
        if (p_ < t_.size() && (t_[p_] == 'e' || t_[p_] == 'E')) {
            // An exponent makes a Float even when the value is whole, so 1e2 does not read as the
            // integer 100.
            integral = false;
            ++p_;
            if (p_ < t_.size() && (t_[p_] == '+' || t_[p_] == '-')) ++p_;
            if (p_ >= t_.size()) return fail(n, "EOF while parsing a value", t_.size());
            if (t_[p_] < '0' || t_[p_] > '9') return fail_peek(n, "invalid number");
            while (p_ < t_.size() && t_[p_] >= '0' && t_[p_] <= '9') ++p_;
        }
        const std::string_view lex = t_.substr(s, p_ - s);
        n.start = s;
        n.end = p_;
        if (integral) {
            // The digits are converted without their sign, so one unsigned conversion serves both
            // cases. A value too large for 64 bits, such as 18446744073709551616, fails here and
            // falls through to the float conversion.
            const std::string_view digits = neg ? lex.substr(1) : lex;
            std::uint64_t v = 0;
            auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
            if (ec == std::errc() && ptr == digits.data() + digits.size()) {
                if (!neg) {
                    n.kind = Kind::Unsigned;
                    n.u = v;
                    return;
                }
                // Negative zero and values below the i64 range read as floats.
                if (v != 0 && v <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
                    n.kind = Kind::Negative;
                    // The lowest i64 is special: its magnitude, 9223372036854775808, has no
                    // positive i64 counterpart, so casting and negating it would not work.
                    n.i = v == static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1
                              ? std::numeric_limits<std::int64_t>::min()
                              : -static_cast<std::int64_t>(v);
                    return;
                }
            }
        }
        // from_chars, unlike strtod, ignores the process locale: a host that
        // sets a locale with a decimal comma must not change the value.
        double d = 0;
        const auto [fend, fec] = std::from_chars(lex.data(), lex.data() + lex.size(), d);
        (void)fend;
        // This code covers both too large and too small, and leaves d unset. The decimal magnitude
        // tells them apart: 1e400 gives 400 and is an error, 1e-400 gives -400 and becomes zero
        // with its sign kept.
        if (fec == std::errc::result_out_of_range) {
            if (decimal_magnitude(lex) > 0) return fail(n, "number out of range", p_);
            d = neg ? -0.0 : 0.0;  // too small for a double: it reads as zero
        }
        n.kind = Kind::Float;
        n.f = d;
    }

    // Decimal exponent of the first significant digit of a number lexeme
    // (only asked of numbers that are not zero). Saturates far beyond the
    // range of a double.
    static long decimal_magnitude(std::string_view lex) {
        // Skips the sign, then finds the magnitude from the digits alone and adds the written
        // exponent at the end: 123.4e5 gives 2 + 5 = 7.
        std::size_t k = lex[0] == '-' ? 1 : 0;
        long mag = 0;
        bool found = false;
        long int_digits = 0;
        for (; k < lex.size() && lex[k] >= '0' && lex[k] <= '9'; ++k) {
            if (!found && lex[k] != '0') found = true;
            if (found) ++int_digits;
        }
        if (found) {
            // With a nonzero integer part the digits from the first significant one decide: 250 is
            // 2.5e2, so three digits give 2.
            mag = int_digits - 1;
        } else if (k < lex.size() && lex[k] == '.') {
            // Otherwise the zeros after the point count: 0.004 has two of them, which gives -3.
            long lead = 0;
            for (++k; k < lex.size() && lex[k] == '0'; ++k) ++lead;
            mag = -(lead + 1);
        }
        while (k < lex.size() && lex[k] != 'e' && lex[k] != 'E') ++k;
        if (k < lex.size()) {
            ++k;
            bool neg_exp = false;
            if (k < lex.size() && (lex[k] == '+' || lex[k] == '-')) neg_exp = lex[k++] == '-';
            long e = 0;
            // Capped after each digit, so an exponent of any length cannot overflow the long.
            for (; k < lex.size(); ++k) e = std::min(e * 10 + (lex[k] - '0'), 1000000L);
            mag += neg_exp ? -e : e;
        }
        return mag;
    }

    static int hexval(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    // Reads exactly four hex digits and leaves p_ behind them. On failure it fills msg and err_at,
    // and the callers pass both on unchanged.
    bool read_hex4(unsigned& v, std::string& msg, std::size_t& err_at) {
        v = 0;
        for (int k = 0; k < 4; ++k, ++p_) {
            if (p_ >= t_.size()) {
                msg = "EOF while parsing a string";
                err_at = t_.size();
                return false;
            }
            const int h = hexval(t_[p_]);
            if (h < 0) {
                msg = "invalid escape";
                err_at = p_ + 1;
                return false;
            }
            v = v * 16 + static_cast<unsigned>(h);
        }
        return true;
    }

    // p_ at the opening quote; leaves p_ after the closing quote.
    bool parse_string(std::string& out, std::string& msg, std::size_t& err_at) {
        ++p_;
        out.clear();
        // Reserve the raw length up front (escapes only shrink), so the text
        // is never regrown: a regrown buffer would be freed unwiped, and some
        // texts read here are secret.
        std::size_t k = p_;
        while (k < t_.size() && t_[k] != '"') k += t_[k] == '\\' ? 2 : 1;
        // The scan steps over a backslash and the byte after it, so an escaped quote does not end
        // it. If the text ends in a backslash, k lands one past the end, and the min brings it
        // back.
        out.reserve(std::min(k, t_.size()) - p_);
        for (;;) {
            if (p_ >= t_.size()) {
                msg = "EOF while parsing a string";
                err_at = t_.size();
                return false;
            }
            const auto c = static_cast<unsigned char>(t_[p_]);
            if (c == '"') {
                ++p_;
                return true;
            }
            // JSON allows these characters only in escaped form. 0x7F is not among them and is
            // copied like other ASCII.
            if (c < 0x20) {
                msg = "control character (\\u0000-\\u001F) found while parsing a string";
                err_at = p_ + 1;
                return false;
            }
            if (c == '\\') {
                ++p_;
                if (p_ >= t_.size()) {
                    msg = "EOF while parsing a string";
                    err_at = t_.size();
                    return false;
                }
                // p_ moves past the escape letter here, so the errors below use p_ itself as the
                // offset that includes it.
                const char e = t_[p_++];
                switch (e) {
                    case '"': out.push_back('"'); break;
                    case '\\': out.push_back('\\'); break;
                    case '/': out.push_back('/'); break;
                    case 'b': out.push_back('\b'); break;
                    case 'f': out.push_back('\f'); break;
                    case 'n': out.push_back('\n'); break;
                    case 'r': out.push_back('\r'); break;
                    case 't': out.push_back('\t'); break;
                    case 'u': {
                        unsigned hi = 0;
                        if (!read_hex4(hi, msg, err_at)) return false;
                        // A low surrogate may only come second in a pair, so meeting one first is
                        // an error.
                        if (hi >= 0xDC00 && hi <= 0xDFFF) {
                            msg = "lone leading surrogate in hex escape";
                            err_at = p_;
                            return false;
                        }
                        if (hi >= 0xD800 && hi <= 0xDBFF) {
                            if (p_ + 1 >= t_.size() || t_[p_] != '\\' || t_[p_ + 1] != 'u') {
                                msg = "unexpected end of hex escape";
                                err_at = p_;
                                return false;
                            }
                            p_ += 2;
                            unsigned lo = 0;
                            if (!read_hex4(lo, msg, err_at)) return false;
                            if (lo < 0xDC00 || lo > 0xDFFF) {
                                msg = "lone leading surrogate in hex escape";
                                err_at = p_;
                                return false;
                            }
                            // Each half supplies ten bits: D83D and DE00 give 0x10000 + 0xF400 +
                            // 0x200 = 0x1F600.
                            text::append_utf8(out, 0x10000 + ((hi - 0xD800) << 10) + (lo - 0xDC00));
                        } else {
                            text::append_utf8(out, hi);
                        }
                        break;
                    }
                    default:
                        msg = "invalid escape";
                        err_at = p_;
                        return false;
                }
                continue;
            }
            if (c < 0x80) {
                // Copy the whole run of plain ASCII at once.
                std::size_t e = p_ + 1;
                // The byte at p_ is already known to be plain, so the scan starts behind it. It
                // stops at whatever the outer loop treats specially: quotes, backslashes, control
                // characters and non-ASCII bytes.
                while (e < t_.size()) {
                    const auto d = static_cast<unsigned char>(t_[e]);
                    if (d < 0x20 || d >= 0x80 || d == '"' || d == '\\') break;
                    ++e;
                }
                out.append(t_.data() + p_, e - p_);
                p_ = e;
                continue;
            }
            // A length of 0 marks a malformed sequence. A valid one is copied byte for byte,
            // without decoding.
            const std::size_t len = text::utf8_sequence_length(t_, p_);
            if (len == 0) {
                msg = "invalid unicode code point";
                err_at = p_ + 1;
                return false;
            }
            out.append(t_.substr(p_, len));
            p_ += len;
        }
    }

    // At an opening bracket. False when the container is already finished:
    // refused for depth, or empty.
    bool open_container(Node& n, Kind kind, char close, std::size_t depth) {
        // Tested before the bracket is consumed, which bounds the recursion of parse_value.
        // Exactly kMaxDepth nested containers are accepted.
        if (depth > kMaxDepth) {
            fail_peek(n, "recursion limit exceeded");
            return false;
        }
        n.kind = kind;
        n.start = p_;
        ++p_;
        skip_ws();
        if (p_ < t_.size() && t_[p_] == close) {
            ++p_;
            // `end` is set only where a closing bracket is consumed, here or in next_item.
            n.end = p_;
            return false;
        }
        return true;
    }

    // After an element or member: true when a comma leads to another one;
    // false when the container closed or broke.
    bool next_item(Node& n, char close, const char* eof_msg, const char* separator_msg) {
        // Expects p_ right behind a complete element. On true, p_ is at the first byte of the next
        // one.
        skip_ws();
        if (p_ >= t_.size()) {
            broken_tail(n, eof_msg, t_.size());
            return false;
        }
        if (t_[p_] == close) {
            ++p_;
            n.end = p_;
            return false;
        }
        if (t_[p_] != ',') {
            broken_tail(n, separator_msg, p_ + 1);
            return false;
        }
        ++p_;
        skip_ws();
        // Caught here so that "[1,]" gets its own message instead of "expected value" from
        // parse_value.
        if (p_ < t_.size() && t_[p_] == close) {
            broken_tail(n, "trailing comma", p_ + 1);
            return false;
        }
        return true;
    }

    void parse_array(Node& n, std::size_t depth) {
        if (!open_container(n, Kind::Array, ']', depth)) return;
        do {
            skip_ws();
            // The element joins the array before it is parsed, so a failure inside it stays in the
            // tree as the last item, where find_broken looks. The reference passed on stays valid
            // because nested calls only grow the element's own vectors.
            n.items.emplace_back();
            parse_value(n.items.back(), depth);
            if (failed_) return;
        } while (next_item(n, ']', "EOF while parsing a list", "expected `,` or `]`"));
    }

    // A syntax error after the last complete element or member.
    void broken_tail(Node& n, std::string msg, std::size_t offset) {
        // fail() blanks the node it is given, so the error goes into a separate node; using n
        // would discard the elements already parsed.
        Node b;
        fail(b, std::move(msg), offset);
        // members and items of an object run in parallel and must keep equal length. The error
        // therefore gets a member too, with an empty key and the flag set to true.
        if (n.kind == Kind::Object) n.members.push_back({{}, offset, true});
        n.items.push_back(std::move(b));
    }

    void parse_object(Node& n, std::size_t depth) {
        if (!open_container(n, Kind::Object, '}', depth)) return;
        do {
            skip_ws();
            // Until a key has been read there is no slot for its value, so these errors are
            // appended as an extra entry. From the colon on, an error goes into the value's own
            // node, under its key.
            if (p_ >= t_.size()) return broken_tail(n, "EOF while parsing an object", t_.size());
            if (t_[p_] != '"') return broken_tail(n, "key must be a string", p_ + 1);
            Node::Member m;
            std::string msg;
            std::size_t err_at = 0;
            if (!parse_string(m.key, msg, err_at)) return broken_tail(n, std::move(msg), err_at);
            // Kept so that duplicate_field can point just behind the repeated key.
            m.key_end = p_;
            // Keys are not compared here: a repeated key stays in the tree as a second member, and
            // whoever reads the tree decides what that means.
            n.members.push_back(std::move(m));
            n.items.emplace_back();
            Node& value = n.items.back();
            skip_ws();
            if (p_ >= t_.size()) return fail(value, "EOF while parsing an object", t_.size());
            if (t_[p_] != ':') return fail(value, "expected `:`", p_ + 1);
            ++p_;
            skip_ws();
            parse_value(value, depth);
            if (failed_) return;
        } while (next_item(n, '}', "EOF while parsing an object", "expected `,` or `}`"));
    }
};

// Finds the one Broken node of a tree, if any (always the last one parsed).
const Node* find_broken(const Node& n) {
    if (n.is_broken()) return &n;
    // Parsing stops at its first error, so in a parsed tree a Broken node can only lie on the path
    // of last children; earlier siblings are complete.
    if (!n.items.empty()) return find_broken(n.items.back());
    return nullptr;
}

// Fills n from v. Depth starts at 0 here but at 1 for containers in Parser, so >= here and > there
// both admit kMaxDepth nested containers.
void to_node_at(const Value& v, Node& n, std::size_t depth) {
    if ((v.is_array() || v.is_object()) && depth >= kMaxDepth) {
        n.kind = Kind::Broken;
        n.str = "recursion limit exceeded";
        return;
    }
    switch (v.type()) {
        case Value::value_t::null:
        case Value::value_t::discarded: n.kind = Kind::Null; break;
        case Value::value_t::boolean:
            n.kind = Kind::Bool;
            n.boolean = v.get<bool>();
            break;
        case Value::value_t::number_unsigned:
            n.kind = Kind::Unsigned;
            n.u = v.get<std::uint64_t>();
            break;
        case Value::value_t::number_integer: {
            const auto i = v.get<std::int64_t>();
            // Non-negative values become Unsigned even when stored as signed, matching the parser.
            // Negative thus holds only values below zero, which the range checks in Reader rely
            // on.
            if (i >= 0) {
                n.kind = Kind::Unsigned;
                n.u = static_cast<std::uint64_t>(i);
            } else {
                n.kind = Kind::Negative;
                n.i = i;
            }
            break;
        }
        case Value::value_t::number_float:
            n.kind = Kind::Float;
            n.f = v.get<double>();
            break;
        case Value::value_t::string:
            n.kind = Kind::String;
            n.str = v.get_ref<const std::string&>();
            break;
        case Value::value_t::binary: n.kind = Kind::Array; break;
        case Value::value_t::array:
            n.kind = Kind::Array;
            // Sized up front, so each child is filled in its final place.
            n.items.resize(v.size());
            for (std::size_t k = 0; k < v.size(); ++k) to_node_at(v[k], n.items[k], depth + 1);
            break;
        case Value::value_t::object:
            n.kind = Kind::Object;
            n.items.resize(v.size());
            n.members.reserve(v.size());
            {
                std::size_t k = 0;
                for (auto it = v.begin(); it != v.end(); ++it, ++k) {
                    // There is no source text behind a Value, so the key offset is simply 0.
                    n.members.push_back({it.key(), 0, false});
                    to_node_at(it.value(), n.items[k], depth + 1);
                }
            }
            break;
    }
}

// Expects a tree without Broken nodes, as parse ensures beforehand; one found here would turn into
// null.
Value to_value(const Node& n) {
    switch (n.kind) {
        case Kind::Null: return nullptr;
        case Kind::Bool: return n.boolean;
        case Kind::Unsigned: return n.u;
        case Kind::Negative: return n.i;
        case Kind::Float: return n.f;
        case Kind::String: return n.str;
        case Kind::Array: {
            Value a = Value::array();
            for (const Node& e : n.items) a.push_back(to_value(e));
            return a;
        }
        case Kind::Object: {
            Value o = Value::object();
            // Assigning by key lets the last duplicate win: {"a":1,"a":2} gives a = 2.
            for (std::size_t k = 0; k < n.items.size(); ++k) o[n.members[k].key] = to_value(n.items[k]);
            return o;
        }
        case Kind::Broken: break;
    }
    return nullptr;
}

// Rust-style text of a float: shortest digits that read back to the same
// value, positional (no exponent), with ".0" when it would look like an
// integer.
std::string float_text(double d) {
    // Zero is handled apart because the comparison ignores its sign, which signbit recovers.
    if (d == 0) return std::signbit(d) ? "-0.0" : "0.0";
    char buf[64];
    // Without a precision argument to_chars writes the shortest digits that read back exactly. The
    // scientific form is then taken apart into sign, digits and exponent.
    auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    std::string sci(buf, res.ptr);
    std::string sign;
    if (sci[0] == '-') {
        sign = "-";
        sci.erase(0, 1);
    }
    const auto epos = sci.find('e');
    std::string mant = sci.substr(0, epos);
    const int exp = std::atoi(sci.c_str() + epos + 1);
    std::string digits;
    for (char c : mant)
        if (c != '.') digits.push_back(c);
    // value = 0.digits * 10^(exp+1)
    const int point = exp + 1;
    std::string out;
    if (point <= 0) {
        out = "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
    } else if (static_cast<std::size_t>(point) >= digits.size()) {
        out = digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0') + ".0";
    } else {
        out = digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
    }
    return sign + out;
}

// Rust-style debug quoting of a text.
std::string quote_text(const std::string& s) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "\"";
    for (std::size_t k = 0; k < s.size();) {
        const auto c = static_cast<unsigned char>(s[k]);
        std::uint32_t cp = c;
        std::size_t len = 1;
        // Decodes the code point only to decide on escaping; printable characters are copied as
        // their original bytes. For C3 A9 the mask leaves 3, and (3 << 6) | 0x29 is 0xE9.
        if (c >= 0xC0) {
            len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
            // A sequence cut off by the end of the string counts as a single byte, so the loop
            // below does not read past it.
            if (k + len > s.size()) len = 1;
            cp = c & (0xFF >> (len + 1));
            for (std::size_t j = 1; j < len; ++j) cp = (cp << 6) | (static_cast<unsigned char>(s[k + j]) & 0x3F);
        }
        switch (cp) {
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            case '\n': out += "\\n"; break;
            case '\\': out += "\\\\"; break;
            case '"': out += "\\\""; break;
            case 0: out += "\\0"; break;
            default:
                if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F)) {
                    out += "\\u{";
                    if (cp >= 16) out.push_back(kHex[cp >> 4]);
                    out.push_back(kHex[cp & 15]);
                    out += "}";
                } else {
                    out.append(s, k, len);
                }
        }
        k += len;
    }
    out += "\"";
    return out;
}

// The library's dump throws, for instance on a string that is not valid UTF-8. The exception is
// turned into a Library error here, so callers handle one kind of failure.
template <class J>
Result<std::string> dump_any(const J& v) {
    try {
        return v.dump();
    } catch (const std::exception& e) {
        return CoreError::library(e.what());
    }
}

}  // namespace

// The tree owns its strings, so the text is needed afterwards only by a Reader that reports
// positions.
Document parse_document(std::string_view text) { return Parser(text).run(); }

// Wipes the node's text and member keys, then descends, so strings at every depth are reached.
// Numbers and offsets keep their values.
void wipe_tree(Node& n) {
    wipe_string(n.str);
    for (auto& m : n.members) wipe_string(m.key);
    for (auto& c : n.items) wipe_tree(c);
}

Node to_node(const Value& v) {
    Node n;
    to_node_at(v, n, 0);
    return n;
}

Result<Value> parse(std::string_view text) {
    Document d = parse_document(text);
    Reader r(text);
    // The tree is checked first, because to_value would quietly turn a Broken node into null.
    if (const Node* b = find_broken(d.root)) return r.broken(*b);
    OSTREL_TRY_VOID(r.check_trailing(d));
    return to_value(d.root);
}

Result<std::string> dump(const Value& v) { return dump_any(v); }
Result<std::string> dump(const OrderedValue& v) { return dump_any(v); }

// Words what was found, for the "invalid type" and "invalid value" messages. Scalars show their
// value, containers only their sort.
std::string describe(const Node& n) {
    switch (n.kind) {
        case Kind::Null: return "null";
        case Kind::Bool: return n.boolean ? "boolean `true`" : "boolean `false`";
        case Kind::Unsigned: return "integer `" + std::to_string(n.u) + "`";
        case Kind::Negative: return "integer `" + std::to_string(n.i) + "`";
        case Kind::Float: return "floating point `" + float_text(n.f) + "`";
        case Kind::String: return "string " + quote_text(n.str);
        case Kind::Array: return "sequence";
        case Kind::Object: return "map";
        case Kind::Broken: break;
    }
    return "invalid JSON";
}

bool valid_utf8(std::string_view s) {
    for (std::size_t k = 0; k < s.size();) {
        // ASCII bytes are passed over without a call to the sequence check.
        if (static_cast<unsigned char>(s[k]) < 0x80) {
            ++k;
            continue;
        }
        const std::size_t len = text::utf8_sequence_length(s, k);
        if (len == 0) return false;
        k += len;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Reader

CoreError Reader::at(std::size_t offset, std::string message) const {
    // Without source text there is no position to give, so the message goes out as it is.
    if (!from_text_) return CoreError::message(std::move(message));
    if (offset > text_.size()) offset = text_.size();
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t k = 0; k < offset; ++k) {
        if (text_[k] == '\n') {
            ++line;
            line_start = k + 1;
        }
    }
    message += " at line " + std::to_string(line) + " column " + std::to_string(offset - line_start);
    return CoreError::message(std::move(message));
}

// A scalar is consumed before it is found wrong; an array or object is
// refused at its opening bracket.
CoreError Reader::at_node(const Node& n, std::string message) const {
    const bool container = n.kind == Kind::Array || n.kind == Kind::Object;
    // At the start of a text, a misplaced "x" with its quotes is reported at column 3, a misplaced
    // [1] at column 0.
    return at(container ? n.start : n.end, std::move(message));
}

CoreError Reader::invalid_type(const Node& n, std::string_view expected) const {
    return at_node(n, "invalid type: " + describe(n) + ", expected " + std::string(expected));
}

CoreError Reader::invalid_value(const Node& n, std::string_view expected) const {
    return at_node(n, "invalid value: " + describe(n) + ", expected " + std::string(expected));
}

CoreError Reader::invalid_length(const Node& n, std::size_t len, std::string_view expected) const {
    // A wrong length shows only once the container has been read, so the position is behind its
    // closing bracket.
    return at(n.end, "invalid length " + std::to_string(len) + ", expected " + std::string(expected));
}

CoreError Reader::missing_field(const Node& object, std::string_view field) const {
    // A field is known to be missing only when the object ends, hence its end offset.
    return at(object.end, "missing field `" + std::string(field) + "`");
}

CoreError Reader::duplicate_field(const Node& object, std::size_t member, std::string_view field) const {
    // `member` must be a valid index into object.members; the position is that of the repeated
    // key, before its value.
    return at(object.members[member].key_end, "duplicate field `" + std::string(field) + "`");
}

// For a Broken node `str` is the message and `end` its offset, not content.
CoreError Reader::broken(const Node& n) const { return at(n.end, n.str); }

namespace {
template <class T>
Result<T> read_unsigned(const Reader& r, const Node& n, const char* expected) {
    // Tested first, so that a syntax error is reported as such and not as a wrong type.
    if (n.is_broken()) return r.broken(n);
    if (n.kind == Kind::Unsigned) {
        // An integer outside the range is an invalid value, while any other kind is an invalid
        // type. For u8, 300 and -1 are invalid values, but 1.0 is an invalid type although it is
        // whole.
        if (n.u > std::numeric_limits<T>::max()) return r.invalid_value(n, expected);
        return static_cast<T>(n.u);
    }
    if (n.kind == Kind::Negative) return r.invalid_value(n, expected);
    return r.invalid_type(n, expected);
}
}  // namespace

Result<std::uint64_t> Reader::u64(const Node& n) const { return read_unsigned<std::uint64_t>(*this, n, "u64"); }
Result<std::uint32_t> Reader::u32(const Node& n) const { return read_unsigned<std::uint32_t>(*this, n, "u32"); }
Result<std::uint16_t> Reader::u16(const Node& n) const { return read_unsigned<std::uint16_t>(*this, n, "u16"); }
Result<std::uint8_t> Reader::u8(const Node& n) const { return read_unsigned<std::uint8_t>(*this, n, "u8"); }

Result<std::int64_t> Reader::i64(const Node& n) const {
    if (n.is_broken()) return broken(n);
    // A Negative node already holds an i64, so only the unsigned side needs a range check.
    if (n.kind == Kind::Negative) return n.i;
    if (n.kind == Kind::Unsigned) {
        if (n.u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return invalid_value(n, "i64");
        return static_cast<std::int64_t>(n.u);
    }
    return invalid_type(n, "i64");
}

Result<bool> Reader::boolean(const Node& n) const {
    if (n.is_broken()) return broken(n);
    if (n.kind == Kind::Bool) return n.boolean;
    return invalid_type(n, "a boolean");
}

Result<std::string> Reader::string(const Node& n) const {
    if (n.is_broken()) return broken(n);
    if (n.kind == Kind::String) return n.str;
    return invalid_type(n, "a string");
}

Result<void> Reader::skip(const Node& n) const {
    // An ignored value must still be well-formed JSON, so its whole subtree is checked for a
    // syntax error.
    if (const Node* b = find_broken(n)) return broken(*b);
    return {};
}

Result<void> Reader::check_trailing(const Document& d) const {
    // Call this after reading the root, so that problems inside the value are reported before text
    // that follows it.
    if (d.trailing) return broken(*d.trailing);
    return {};
}

Result<SecretString> Read<SecretString>::from(const Reader& r, const Node& n) {
    if (n.is_broken()) return r.broken(n);
    if (n.kind != Node::Kind::String) return r.invalid_type(n, "a string");
    // Copies the text. The node keeps its own copy until wipe_tree clears it or the tree is freed.
    return SecretString(n.str.data(), n.str.size());
}

namespace detail {
// These build the "expected ..." part of a message, such as "struct P" or "struct P with 2
// elements".
std::string struct_expected(std::string_view name) { return "struct " + std::string(name); }
std::string struct_length_expected(std::string_view name, std::size_t count) {
    return "struct " + std::string(name) + " with " + std::to_string(count) + (count == 1 ? " element" : " elements");
}
}  // namespace detail

}  // namespace ostrel::json
