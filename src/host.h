// The seam between the command layer and the program that owns the window.
//
// The command layer never talks to a window toolkit. It needs two things of
// whoever embeds it:
//   - while a command runs: a `Host`, which can print the current page;
//   - at start-up: a `HostApp`, through which `run` registers the one `App`,
//     installs the command handler, builds the application context on a
//     thread with an 8 MiB stack and finally runs the event loop.
// The desktop program implements both (the WebKitGTK window); the command
// runner in tools/ and the tests implement `Host` alone.
//
// Folders (the data folder with the vault file, the Downloads folder) are
// not the host's business: they come from src/platform/platform.h, so the
// window, the runner and the test host all find the same files.
#pragma once

#include <optional>
#include <string>

#include "dispatch.h"

namespace ostrel {

class App;

// What a command may ask of the host while it runs. Called on the thread
// that delivered the command (the window thread in the desktop program).
class Host {
public:
    virtual ~Host() = default;

    // Opens the page's print dialog. Returns std::nullopt when printing was
    // started, or the host's own error text (for instance a host without a
    // page answers that it cannot print), which the command answers as its
    // failure.
    virtual std::optional<std::string> print_page() = 0;
};

// What `run` needs of the desktop program, called in this order:
//   1. register_state   (once)
//   2. install_handler  (once)
//   3. build_context    (once, on a separate thread with an 8 MiB stack;
//                        `run` waits for it)
//   4. build_and_run    (on the calling thread; runs the event loop)
class HostApp {
public:
    virtual ~HostApp() = default;

    // Keeps `app` as the one managed state object. The reference stays valid
    // until build_and_run returns; the host hands it to the handler with every
    // command.
    virtual void register_state(App& app) = 0;

    // The function every page invocation goes to. The host calls it as
    // handler(app, host, name, args); std::nullopt means "no such command" and
    // the host rejects the invocation with its own not-found error. Otherwise
    // the host resolves the page's promise with the JSON text `reply.value`
    // when reply.ok, or rejects it with the error text `reply.value` (as a
    // JSON string) when not.
    virtual void install_handler(CommandHandler handler) = 0;

    // Builds the generated application context (configuration and embedded
    // page files) and keeps it for build_and_run. Runs on the start-up's
    // 8 MiB thread. Returns false (or throws) when building failed; `run`
    // then writes one line on standard error and ends with status 101.
    virtual bool build_context() = 0;

    // Builds the application from the context and runs the event loop until
    // the window closes. Returns the process exit status; when the
    // application cannot be built, returns a non-zero status and sets
    // `error` to the host's error text (run prints it after
    // "error while running Ostrel River").
    virtual int build_and_run(std::string& error) = 0;
};

// The program's start. The desktop's main() is `return ostrel::run(host);`.
// Owns the `App` for the life of the process and releases it, with its
// wipes, when the event loop has ended.
//
// Only one program may use the vault at a time: before anything else, `run`
// takes the exclusive lock on the data folder (see InstanceLock in app.h).
// When another instance holds it, `run` writes a line on standard error and
// returns 1 without opening a window.
int run(HostApp& host);

}  // namespace ostrel
