// Shared by the command bodies: argument reading, answers, and the list of
// bodies the dispatcher calls. Internal to the command layer.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "abi.h"
#include "app.h"
#include "command_names.h"
#include "session.h"
#include "dispatch.h"
#include "error.h"
#include "hashsig.h"
#include "host.h"
#include "secret.h"

namespace ostrel {

// The texts the command layer makes itself.
inline constexpr const char* kLockedText = "the vault is locked";
inline constexpr const char* kWrongPasswordText = "wrong password";

// A command's outcome before it is written: a JSON value or an error text.
struct CommandResult {
    bool ok = false;
    nlohmann::json value;      // for ok
    std::string error;         // for !ok
    std::string text;          // for ok, when the answer is already JSON text

    static CommandResult success(nlohmann::json v) { return {true, std::move(v), {}, {}}; }
    static CommandResult success_text(std::string t) { return {true, {}, {}, std::move(t)}; }
    static CommandResult failure(std::string e) { return {false, {}, std::move(e), {}}; }
    static CommandResult failure(CoreError e);  // through error_text
    // A record with its own member order; written at once.
    static CommandResult success_ordered(const nlohmann::ordered_json& v);
};

// The first argument error ends the command before its body runs.
#define OSTREL_ARGS_OK(reader) \
    do {                       \
        if ((reader).failed()) return CommandResult::failure((reader).error()); \
    } while (0)

// Runs `body(session)` under the session lock, or answers the locked text.
template <class F>
CommandResult with_session(App& app, F&& body) {
    std::lock_guard<std::mutex> guard(app.session_mutex);
    if (!app.session) return CommandResult::failure(kLockedText);
    return body(*app.session);
}

// Writes a result as the reply: values as compact JSON; a value that cannot
// be written (for instance a text that is not UTF-8) answers the writer's
// error text.
Reply reply(CommandResult result);

// A core error as the user reads it.
std::string error_text(CoreError err);

// Reads a command's arguments by key. The first failure is kept; the body
// checks `failed()` after reading all it needs and answers `error()`.
class ArgReader {
public:
    ArgReader(std::string_view command, const nlohmann::json& args)
        : command_(command), args_(args) {}

    std::optional<std::string> string(std::string_view key);
    // A string the command treats as a secret (passwords, words, shares).
    std::optional<SecretString> secret(std::string_view key);
    // Optional string: absent and null both give an empty optional; the outer
    // optional is empty on an error.
    std::optional<std::optional<SecretString>> optional_secret(std::string_view key);
    std::optional<std::optional<std::string>> optional_string(std::string_view key);
    std::optional<std::uint64_t> unsigned_int(std::string_view key, std::uint64_t max,
                                              const char* type_name);
    std::optional<std::optional<std::uint64_t>> optional_unsigned(std::string_view key,
                                                                  std::uint64_t max,
                                                                  const char* type_name);
    std::optional<std::vector<std::string>> string_array(std::string_view key);
    std::optional<std::vector<std::pair<std::uint64_t, SecretString>>> answers(std::string_view key);
    // The raw value under `key` (for readers of their own, such as Action).
    const nlohmann::json* raw(std::string_view key);

    // Records an error of a reader of its own for `key`.
    void fail(std::string_view key, const std::string& message);

    bool failed() const { return failed_; }
    const std::string& error() const { return error_; }

private:
    const nlohmann::json* lookup(std::string_view key, bool optional);
    // The string under `key`; nullptr when the read failed or an optional
    // key is absent.
    const std::string* text_at(std::string_view key, bool optional);

    std::string_view command_;
    const nlohmann::json& args_;
    bool failed_ = false;
    std::string error_;
};

// How a JSON value is named in reader messages: `string "abc"`,
// `integer `5``, `map`, ...
std::string describe_json_value(const nlohmann::json& v);

// A JSON string answer made from a secret text that needs no escaping
// (words, share texts), built straight into a buffer of its exact length.
std::string secret_json_string(std::string_view words);

// Constant-time comparison after the length test.
bool same_password(const SecretBytes& stored, std::string_view typed);

// Reads the `action` argument (object or array form).
std::optional<Action> read_action_arg(ArgReader& args);

// The answer when a signature that a command made fails its check: it is
// never shown, and the command changes nothing.
inline constexpr const char* kSignatureCheckText = "a signature failed its check before release, nothing was signed";

// The signature test seam (App::signature_fault): flips the asked bit of a
// signature of `kind`, given as bytes or as "0x" hex text, and clears the
// request; anything else passes untouched.
void apply_signature_fault(App& app, SignatureKind kind, std::span<std::uint8_t> sig);
void apply_signature_fault(App& app, SignatureKind kind, std::string& hex_sig);

// Checks every signature of a signed action of the open session before it may
// leave (signed_action_checks_out, after the test seam), with the session's
// kept epoch tree. False means it must not leave; the kept tree is then
// dropped, so that the next signature builds it afresh.
bool release_check(App& app, Session& s, SignedAction& sa);

// Why the vault may not sign `action` now (sign and rotate share the order of
// these checks), or nullopt.
std::optional<std::string> signing_refusal(const RiverState& state, const Action& action, bool rotating);

// The command bodies, one per name of the list in command_names.h:
// `cmd_status`, `cmd_session`, ...
using CommandBody = CommandResult (*)(App&, Host&, ArgReader&);

#define OSTREL_DECLARE_COMMAND(name) CommandResult cmd_##name(App&, Host&, ArgReader&);
OSTREL_COMMANDS(OSTREL_DECLARE_COMMAND)
#undef OSTREL_DECLARE_COMMAND

}  // namespace ostrel
