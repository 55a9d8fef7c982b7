// The window host on WebKitGTK (GTK 3): one window "main", the page served
// from the embedded page files under our own URI scheme with the content
// security policy on every response, and the invoke bridge to the command
// dispatcher on the window thread.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_context.h"
#include "host.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitSettings WebKitSettings;
typedef struct _GObject GObject;
typedef struct _GAsyncResult GAsyncResult;
typedef struct _GError GError;

namespace ostrel {

// The scheme and origin the page is served under.
inline constexpr const char* kPageScheme = "ostrel";
inline constexpr const char* kPageOrigin = "ostrel://localhost";

// True when `uri` is one of our page files' addresses (our scheme, our host).
bool is_page_uri(std::string_view uri);

// Switches off the engine features with these identifiers in `settings`.
// Answers the identifiers the engine does not offer, in the order given.
std::vector<std::string> switch_off_features(WebKitSettings* settings, std::initializer_list<std::string_view> ids);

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

    // The first half of build_and_run: makes the window and starts loading
    // the page, without running the event loop. False, with the error text,
    // when there is no context yet, the web process guard's folder is not
    // beside the executable, or there is no display. The window shows once
    // the page's web process has confirmed its guard, which the event loop
    // brings; when it cannot, the window is hidden, the loop is left, and
    // refusal() says why.
    bool open_window(std::string& error);

    // Why the window was refused after open_window (empty while it is not):
    // the engine's web process did not confirm that its guard ran.
    const std::string& refusal() const { return refusal_; }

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
    // The web process guard: its folder, and the questions to the page's
    // web process that have not been answered yet.
    std::string guard_folder_;
    unsigned guard_questions_ = 0;
    bool guard_confirmed_ = false;
    std::string refusal_;
    void ask_guard();
    void refuse(std::string why);
    static void on_load_changed(WebKitWebView* view, int event, void* self);
    static int on_load_failed(WebKitWebView* view, int event, const char* uri, GError* error, void* self);
    static void on_web_process_gone(WebKitWebView* view, int reason, void* self);
    static void on_guard_answer(GObject* view, GAsyncResult* result, void* self);
    // The runtime folder made for this run when the session has none.
    std::string private_runtime_dir_;
    void remove_private_runtime_dir();

    static int run_print(void* self);
};

}  // namespace ostrel
