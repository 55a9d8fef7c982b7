// The window host on WebKitGTK (GTK 3): one window "main", the page served
// from the embedded page files under our own URI scheme with the content
// security policy on every response, and the invoke bridge to the command
// dispatcher on the window thread.
#pragma once

#include <optional>
#include <string>

#include "app_context.h"
#include "host.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;

namespace ostrel {

// The scheme and origin the page is served under.
inline constexpr const char* kPageScheme = "ostrel";
inline constexpr const char* kPageOrigin = "ostrel://localhost";

// True when `uri` is one of our page files' addresses (our scheme, our host).
bool is_page_uri(std::string_view uri);

class WebKitHost final : public HostApp, public Host {
public:
    WebKitHost() = default;
    ~WebKitHost() override;
    WebKitHost(const WebKitHost&) = delete;
    WebKitHost& operator=(const WebKitHost&) = delete;

    void register_state(App& app) override { app_ = &app; }
    void install_handler(CommandHandler handler) override { handler_ = handler; }
    bool build_context() override;
    int build_and_run(std::string& error) override;

    // The first half of build_and_run: opens the window and starts loading
    // the page, without running the event loop. False, with the error text,
    // when there is no context yet or no display.
    bool open_window(std::string& error);

    std::optional<std::string> print_page() override;

    // Runs one page invocation: {"cmd": name, "args": object} as JSON text.
    // Answers "1" + the JSON answer, or "0" + the error text.
    std::string invoke_from_page(std::string_view message);

    const AppContext* context() const { return ctx_ ? &*ctx_ : nullptr; }
    WebKitWebView* view() const { return view_; }
    GtkWidget* window() const { return window_; }
    WebKitWebContext* web_context() const { return web_context_; }

private:
    App* app_ = nullptr;
    CommandHandler handler_ = nullptr;
    std::optional<AppContext> ctx_;
    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    WebKitWebContext* web_context_ = nullptr;
    bool print_queued_ = false;
    // The runtime folder made for this run when the session has none.
    std::string private_runtime_dir_;
    void remove_private_runtime_dir();

    static int run_print(void* self);
};

}  // namespace ostrel
