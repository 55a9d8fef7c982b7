/*
 * Turns a command name and its JSON arguments into a written reply. dispatch_command finds the
 * name in a constant table and hands the command's body an ArgReader over the arguments; the
 * body's CommandResult then goes through reply, which writes the JSON or passes on the error text.
 * Typed reads in ArgReader go through lookup and record a failure with fail, after which every
 * later read gives nothing, so a body can read all it needs and test once. Secret texts are copied
 * from the parsed JSON straight into SecretString, with no plain string in between.
 */
#include "dispatch.h"

#include <sodium.h>

#include <array>
#include <cmath>
#include <limits>

#include "bytes.h"
#include "commands.h"
#include "json.h"

namespace ostrel {

namespace {

struct CommandEntry {
    std::string_view name;
    CommandBody body;
};

// Matched byte for byte: no case folding, no trimming.
#define OSTREL_COMMAND_ENTRY(name) CommandEntry{#name, &cmd_##name},
// The table and the declarations of the bodies expand the same list, so a name listed without its
// body fails at link time, not when the page calls it.
constexpr std::array kCommands{OSTREL_COMMANDS(OSTREL_COMMAND_ENTRY)};
#undef OSTREL_COMMAND_ENTRY
static_assert(kCommands.size() == kCommandCount);

std::string invalid_type(const nlohmann::json& v, const std::string& expected) {
    return "invalid type: " + describe_json_value(v) + ", expected " + expected;
}

// An integer value in [0, max], or the reader's message.
std::optional<std::uint64_t> read_unsigned(const nlohmann::json& v, std::uint64_t max,
                                           const std::string& type_name, std::string& message) {
    // True for signed and unsigned integers but not for floating-point numbers, so 5.0 is refused
    // as a wrong type even though it is whole.
    if (!v.is_number_integer()) {
        message = invalid_type(v, type_name);
        return std::nullopt;
    }
    // A value that is not negative may be held as either integer kind.
    if (v.is_number_unsigned() || v.get<std::int64_t>() >= 0) {
        // Converted only once the sign is known: -1 read as unsigned would be 2^64 - 1 and could
        // pass a large max. With max 255, 255 is returned, while 256 and -1 both reach the
        // "invalid value" message.
        const auto n = v.get<std::uint64_t>();
        if (n <= max) return n;
    }
    message = "invalid value: " + describe_json_value(v) + ", expected " + type_name;
    return std::nullopt;
}

}  // namespace

std::string describe_json_value(const nlohmann::json& v) { return json::describe(json::to_node(v)); }

void ArgReader::fail(std::string_view key, const std::string& message) {
    if (failed_) return;
    failed_ = true;
    // For example: command unlock: argument `password`: missing field `password`.
    error_ = "command " + std::string(command_) + ": argument `" + std::string(key) + "`: " + message;
}

const nlohmann::json* ArgReader::lookup(std::string_view key, bool optional) {
    if (failed_) return nullptr;
    if (!args_.is_object()) {
        // An optional key fails here too, so arguments that are not an object are refused as soon
        // as a body reads anything; a body that reads nothing accepts them.
        fail(key, invalid_type(args_, "a map"));
        return nullptr;
    }
    auto it = args_.find(std::string(key));
    // Null counts as absent only for an optional key. For a required one the null itself is
    // returned, and the typed readers then refuse it as a wrong type, not as a missing field.
    if (it == args_.end() || (optional && it->is_null())) {
        if (!optional) fail(key, "missing field `" + std::string(key) + "`");
        return nullptr;
    }
    // Points into the caller's arguments, so it is valid only while they live unchanged.
    return &*it;
}

const nlohmann::json* ArgReader::raw(std::string_view key) { return lookup(key, false); }

const std::string* ArgReader::text_at(std::string_view key, bool optional) {
    const nlohmann::json* v = lookup(key, optional);
    if (v == nullptr) return nullptr;
    if (!v->is_string()) {
        fail(key, invalid_type(*v, "a string"));
        return nullptr;
    }
    return &v->get_ref<const std::string&>();
}

std::optional<std::string> ArgReader::string(std::string_view key) {
    const std::string* s = text_at(key, false);
    if (s == nullptr) return std::nullopt;
    return *s;
}

std::optional<SecretString> ArgReader::secret(std::string_view key) {
    const std::string* s = text_at(key, false);
    if (s == nullptr) return std::nullopt;
    return SecretString(s->data(), s->size());
}

std::optional<std::optional<SecretString>> ArgReader::optional_secret(std::string_view key) {
    const std::string* s = text_at(key, true);
    // Tested before the pointer, because text_at gives nullptr both for an error and for an absent
    // key; in the other order an error would read as "not given".
    if (failed_) return std::nullopt;
    if (s == nullptr) return std::optional<SecretString>{};
    return std::optional<SecretString>(SecretString(s->data(), s->size()));
}

std::optional<std::optional<std::string>> ArgReader::optional_string(std::string_view key) {
    const std::string* s = text_at(key, true);
    if (failed_) return std::nullopt;
    if (s == nullptr) return std::optional<std::string>{};
    return std::optional<std::string>(*s);
}

std::optional<std::uint64_t> ArgReader::unsigned_int(std::string_view key, std::uint64_t max,
                                                     const char* type_name) {
    const nlohmann::json* v = lookup(key, false);
    if (v == nullptr) return std::nullopt;
    std::string message;
    auto n = read_unsigned(*v, max, type_name, message);
    if (!n) fail(key, message);
    return n;
}

std::optional<std::optional<std::uint64_t>> ArgReader::optional_unsigned(std::string_view key,
                                                                         std::uint64_t max,
                                                                         const char* type_name) {
    const nlohmann::json* v = lookup(key, true);
    if (failed_) return std::nullopt;
    if (v == nullptr) return std::optional<std::uint64_t>{};
    std::string message;
    auto n = read_unsigned(*v, max, type_name, message);
    if (!n) {
        fail(key, message);
        return std::nullopt;
    }
    return std::optional<std::uint64_t>(*n);
}

std::optional<std::vector<std::string>> ArgReader::string_array(std::string_view key) {
    const nlohmann::json* v = lookup(key, false);
    if (v == nullptr) return std::nullopt;
    if (!v->is_array()) {
        fail(key, invalid_type(*v, "a sequence"));
        return std::nullopt;
    }
    std::vector<std::string> out;
    out.reserve(v->size());
    for (const auto& e : *v) {
        // One bad element fails the whole argument; the elements already read are dropped, and the
        // message names the key but not the position.
        if (!e.is_string()) {
            fail(key, invalid_type(e, "a string"));
            return std::nullopt;
        }
        out.push_back(e.get<std::string>());
    }
    return out;
}

std::optional<std::vector<std::pair<std::uint64_t, SecretString>>> ArgReader::answers(
    std::string_view key) {
    const nlohmann::json* v = lookup(key, false);
    if (v == nullptr) return std::nullopt;
    if (!v->is_array()) {
        fail(key, invalid_type(*v, "a sequence"));
        return std::nullopt;
    }
    std::vector<std::pair<std::uint64_t, SecretString>> out;
    out.reserve(v->size());
    for (const auto& e : *v) {
        if (!e.is_array()) {
            fail(key, invalid_type(e, "a tuple of size 2"));
            return std::nullopt;
        }
        if (e.size() != 2) {
            fail(key, "invalid length " + std::to_string(e.size()) + ", expected a tuple of size 2");
            return std::nullopt;
        }
        std::string message;
        // Any 64-bit index passes, and pairs keep their order and duplicates; limits on either are
        // left to the caller.
        auto index = read_unsigned(e[0], std::numeric_limits<std::uint64_t>::max(), "usize", message);
        if (!index) {
            fail(key, message);
            return std::nullopt;
        }
        if (!e[1].is_string()) {
            fail(key, invalid_type(e[1], "a string"));
            return std::nullopt;
        }
        const std::string& word = e[1].get_ref<const std::string&>();
        out.emplace_back(*index, SecretString(word.data(), word.size()));
    }
    return out;
}

bool same_password(const SecretBytes& stored, std::string_view typed) {
    return equal_constant_time({reinterpret_cast<const char*>(stored.data()), stored.size()}, typed);
}

std::string error_text(CoreError err) {
    // This kind's own text is replaced by one wording that covers both causes; every other kind
    // keeps the text it came with.
    if (err.kind == ErrorKind::WrongPassword) return "wrong password or damaged vault file";
    return std::move(err.text);
}

CommandResult CommandResult::failure(CoreError e) { return failure(error_text(std::move(e))); }

CommandResult CommandResult::success_ordered(const nlohmann::ordered_json& v) {
    try {
        // Written here because moving the record into a plain json value would sort its members by
        // name. The strict handler throws on text that is not UTF-8, and that becomes a failure.
        return success_text(v.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::strict));
    } catch (const nlohmann::json::exception& e) {
        return failure(std::string(e.what()));
    }
}

std::string secret_json_string(std::string_view words) {
    std::string out;
    // Room for the text and its two quotes is taken first, since growing later would free a buffer
    // that still holds part of the secret.
    out.reserve(words.size() + 2);
    out.push_back('"');
    out.append(words);
    out.push_back('"');
    return out;
}

Reply reply(CommandResult result) {
    if (!result.ok) return Reply{false, std::move(result.error)};
    // Empty text means the answer is in `value`, so a success with neither set is written as null.
    if (!result.text.empty()) return Reply{true, std::move(result.text)};
    try {
        return Reply{true, result.value.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict)};
    } catch (const nlohmann::json::exception& e) {
        return Reply{false, e.what()};
    }
}

std::optional<Reply> dispatch_command(App& app, Host& host, std::string_view name,
                                      const nlohmann::json& args) {
    for (const CommandEntry& entry : kCommands) {
        if (entry.name == name) {
            ArgReader reader(entry.name, args);
            return reply(entry.body(app, host, reader));
        }
    }
    // No such command, which the caller can tell apart from a command that ran and failed: that
    // one gives a Reply with its error text.
    return std::nullopt;
}

}  // namespace ostrel
