// The request path shared by every host: the envelope reader and the wipes
// around one command.
//
// The envelope is read here rather than by the JSON library's parser because
// that parser keeps the raw text of every token in buffers of its own (and
// regrows them), which go back to the heap unwiped; a password would outlive
// the call there. This reader accepts exactly what that parser accepts (RFC
// 8259: UTF-8 text, an optional byte-order mark, any nesting depth, the last
// of repeated keys) and hands only number tokens, which hold no secret, to
// the library, so that numbers come out as they always did.
#include <sodium.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "dispatch.h"
#include "secret.h"
#include "text.h"

namespace ostrel {

namespace {

using nlohmann::json;

}  // namespace

// Without recursion: arguments may be nested as deep as the message allows.
void wipe_json_texts(json& v) {
    std::vector<json*> todo{&v};
    while (!todo.empty()) {
        json* j = todo.back();
        todo.pop_back();
        if (j->is_string()) {
            auto& s = j->get_ref<std::string&>();
            wipe(s.data(), s.capacity());
        } else if (j->is_object() || j->is_array()) {
            for (auto& child : *j) todo.push_back(&child);
        }
    }
}

namespace {

class EnvelopeReader {
public:
    explicit EnvelopeReader(std::string_view text) : s_(text) {}

    // The whole text as one value, or false when it is not JSON.
    bool read(json& out) {
        if (s_.size() >= 3 && s_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
        skip_space();
        // Containers being filled, innermost last; each with the key its
        // next member goes under (objects only).
        struct Open {
            json* value;
            bool is_object;
        };
        std::vector<Open> open;
        SecretString key;
        json* slot = &out;  // where the next value goes
        for (;;) {
            // One value into *slot.
            if (at_end()) return false;
            const char c = s_[pos_];
            bool opened = false;
            if (c == '{' || c == '[') {
                ++pos_;
                *slot = c == '{' ? json::object() : json::array();
                open.push_back({slot, c == '{'});
                opened = true;
            } else if (c == '"') {
                SecretString text;
                if (!read_string(text)) return false;
                // Written straight into the value's own string, so that no
                // short-string copy is left on the stack.
                *slot = json(json::value_t::string);
                slot->get_ref<std::string&>().assign(text.data(), text.size());
            } else if (!read_scalar(*slot)) {
                return false;
            }
            skip_space();
            // After a value: the ends of containers, then the next member.
            bool just_opened = opened;
            for (;;) {
                if (open.empty()) return at_end();
                Open& top = open.back();
                if (at_end()) return false;
                if (s_[pos_] == (top.is_object ? '}' : ']')) {
                    ++pos_;
                    open.pop_back();
                    skip_space();
                    just_opened = false;
                    continue;
                }
                if (!just_opened) {
                    if (s_[pos_] != ',') return false;
                    ++pos_;
                    skip_space();
                }
                if (top.is_object) {
                    if (at_end() || s_[pos_] != '"') return false;
                    key.clear();
                    if (!read_string(key)) return false;
                    skip_space();
                    if (at_end() || s_[pos_] != ':') return false;
                    ++pos_;
                    skip_space();
                    json& member = (*top.value)[std::string(key.data(), key.size())];
                    // A repeated key: the last one counts, as in the library's
                    // parser; the value it replaces is wiped first.
                    wipe_json_texts(member);
                    member = nullptr;
                    slot = &member;
                } else {
                    top.value->push_back(nullptr);
                    slot = &top.value->back();
                }
                break;
            }
        }
    }

private:
    bool at_end() const { return pos_ >= s_.size(); }

    void skip_space() {
        while (!at_end() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r')) ++pos_;
    }

    std::uint8_t byte(std::size_t at) const { return static_cast<std::uint8_t>(s_[at]); }

    bool read_literal(std::string_view word) {
        if (s_.substr(pos_, word.size()) != word) return false;
        pos_ += word.size();
        return true;
    }

    bool digits() {
        const std::size_t from = pos_;
        while (!at_end() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
        return pos_ > from;
    }

    bool read_scalar(json& out) {
        const char c = s_[pos_];
        if (c == 't') return read_literal("true") && (out = true, true);
        if (c == 'f') return read_literal("false") && (out = false, true);
        if (c == 'n') return read_literal("null") && (out = nullptr, true);
        const std::size_t from = pos_;
        if (c == '-') ++pos_;
        if (at_end()) return false;
        if (s_[pos_] == '0') {
            ++pos_;
        } else if (s_[pos_] >= '1' && s_[pos_] <= '9') {
            digits();
        } else {
            return false;
        }
        if (!at_end() && s_[pos_] == '.') {
            ++pos_;
            if (!digits()) return false;
        }
        if (!at_end() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
            ++pos_;
            if (!at_end() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
            if (!digits()) return false;
        }
        out = json::parse(s_.substr(from, pos_ - from), nullptr, false);
        return !out.is_discarded();
    }

    // Four hex digits of a \u escape.
    bool hex4(std::uint32_t& out) {
        if (s_.size() - pos_ < 4) return false;
        out = 0;
        for (int i = 0; i < 4; ++i) {
            const char h = s_[pos_++];
            out <<= 4;
            if (h >= '0' && h <= '9') out |= static_cast<std::uint32_t>(h - '0');
            else if (h >= 'a' && h <= 'f') out |= static_cast<std::uint32_t>(h - 'a' + 10);
            else if (h >= 'A' && h <= 'F') out |= static_cast<std::uint32_t>(h - 'A' + 10);
            else return false;
        }
        return true;
    }

    // A string token at pos_ (on its opening quote), decoded into `out`.
    bool read_string(SecretString& out) {
        ++pos_;
        for (;;) {
            if (at_end()) return false;
            const std::uint8_t b = byte(pos_);
            if (b == '"') {
                ++pos_;
                return true;
            }
            if (b < 0x20) return false;
            if (b == '\\') {
                if (s_.size() - pos_ < 2) return false;
                const char e = s_[pos_ + 1];
                pos_ += 2;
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
                        std::uint32_t cp;
                        if (!hex4(cp)) return false;
                        if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
                        if (cp >= 0xD800 && cp <= 0xDBFF) {
                            std::uint32_t low;
                            if (s_.size() - pos_ < 2 || s_[pos_] != '\\' || s_[pos_ + 1] != 'u') return false;
                            pos_ += 2;
                            if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
                            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                        }
                        text::append_utf8(out, cp);
                        break;
                    }
                    default: return false;
                }
                continue;
            }
            if (b < 0x80) {
                out.push_back(static_cast<char>(b));
                ++pos_;
                continue;
            }
            const std::size_t n = text::utf8_sequence_length(s_, pos_);
            if (n == 0) return false;
            out.append(s_.data() + pos_, n);
            pos_ += n;
        }
    }

    std::string_view s_;
    std::size_t pos_ = 0;
};

// Wipes the parsed message when the request ends, however it ends.
struct ParsedMessage {
    json value;
    ~ParsedMessage() { wipe_json_texts(value); }
};

}  // namespace

bool read_json_wiped(std::string_view text, nlohmann::json& out) {
    if (EnvelopeReader(text).read(out)) return true;
    wipe_json_texts(out);
    out = nullptr;
    return false;
}

RequestAnswer::~RequestAnswer() { wipe_string(reply.value); }

RequestAnswer dispatch_request(App& app, Host& host, std::string_view message, const CommandFilter& allow,
                               CommandHandler handler) {
    RequestAnswer answer;
    ParsedMessage msg;
    if (!read_json_wiped(message, msg.value) || !msg.value.is_object()) {
        answer.status = RequestStatus::not_an_object;
        return answer;
    }
    const auto cmd = msg.value.find("cmd");
    if (cmd == msg.value.end() || !cmd->is_string()) {
        answer.status = RequestStatus::no_command_name;
        return answer;
    }
    const std::string& name = cmd->get_ref<const std::string&>();
    if (handler == nullptr || (allow && !allow(name))) {
        answer.status = RequestStatus::unknown_command;
        return answer;
    }
    // Handed on in place: a copy of a deeply nested value would recurse once
    // per level and could run out of stack.
    static const json no_args = json::object();
    const auto args = msg.value.find("args");
    auto reply = handler(app, host, name, args == msg.value.end() ? no_args : *args);
    if (!reply) {
        answer.status = RequestStatus::unknown_command;
        return answer;
    }
    answer.status = RequestStatus::answered;
    answer.reply = std::move(*reply);
    // The handler's own copy moved here; nothing of it is left to wipe.
    return answer;
}

}  // namespace ostrel
