// The command dispatcher: the single entry point through which the page (or
// a test tool) reaches the native side.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace ostrel {

class App;
class Host;

// One command's answer.
//   ok == true : `value` is the answer as compact JSON text (for instance
//                `{"exists":false,"unlocked":false}`, `"word word ..."`,
//                `null`). Resolve the page's promise with JSON.parse(value).
//   ok == false: `value` is the error text itself (plain UTF-8, not JSON),
//                ready to show to the user. Reject the page's promise with
//                it as a JSON string.
struct Reply {
    bool ok = false;
    std::string value;

    bool operator==(const Reply&) const = default;
};

// Runs the command `name` with the argument object `args` on `app`, to its
// end, on the calling thread, and returns its one answer.
//
// Returns std::nullopt when `name` is not one of the commands of
// command_names.h (exact, case-sensitive match); the caller answers "unknown command" in its own way.
// `args` should be a JSON object keyed by argument name; anything else fails
// at the command's first argument with an argument error (commands without
// arguments ignore it). Missing or mistyped arguments give an error reply
// naming the command and the key, before any lock is taken.
//
// Thread-safe: the `App` guards itself; commands may arrive from any thread.
std::optional<Reply> dispatch_command(App& app, Host& host, std::string_view name,
                                      const nlohmann::json& args);

// The type of dispatch_command, for hosts that store it.
using CommandHandler = std::optional<Reply> (*)(App&, Host&, std::string_view,
                                                const nlohmann::json&);

// What became of one request message.
enum class RequestStatus {
    answered,         // `reply` is the command's answer
    not_an_object,    // the message is not JSON text of an object
    no_command_name,  // the object has no string member "cmd"
    unknown_command,  // "cmd" names no command, or one the caller does not allow
};

// The answer to one request. Its reply text is wiped when it is released:
// some answers are the recovery words or the shares.
struct RequestAnswer {
    RequestStatus status = RequestStatus::unknown_command;
    Reply reply;  // for `answered`

    RequestAnswer() = default;
    RequestAnswer(const RequestAnswer&) = delete;
    RequestAnswer& operator=(const RequestAnswer&) = delete;
    RequestAnswer(RequestAnswer&&) = default;
    ~RequestAnswer();
};

// May the caller run the command `name`? (The window asks its permission
// table.) An empty function allows every command.
using CommandFilter = std::function<bool(std::string_view name)>;

// The one request path of every host (the window's bridge, the loopback test
// host, the command runner): reads the envelope `{"cmd": NAME, "args": VALUE}`
// ("args" may be absent: an empty object), runs the command through `handler`
// and returns what came of it; each host writes that in its own outer format.
//
// The message is read by the command layer's own strict JSON reader, which
// keeps every text it decodes in wiped memory, and every text of the parsed
// arguments is overwritten before they are released, so no password, word or
// share outlives the call in memory this function owned. The caller wipes
// its own copies of the message and of the answer once handed on.
RequestAnswer dispatch_request(App& app, Host& host, std::string_view message,
                               const CommandFilter& allow = {},
                               CommandHandler handler = &dispatch_command);

// The reader of dispatch_request on its own: `text` as one JSON value into
// `out`, every decoded text kept in wiped memory; false when it is not JSON.
bool read_json_wiped(std::string_view text, nlohmann::json& out);

// Overwrites every text value of `v` (member names are left), without
// recursion. For values that held a request or an answer.
void wipe_json_texts(nlohmann::json& v);

}  // namespace ostrel
