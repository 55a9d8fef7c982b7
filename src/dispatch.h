// The command dispatcher: the single entry point through which the page (or
// a test tool) reaches the native side.
#pragma once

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
// Returns std::nullopt when `name` is not one of the 28 commands (exact,
// case-sensitive match); the caller answers "unknown command" in its own way.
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

}  // namespace ostrel
