// What every real-window test needs: the window's event loop run until a
// condition holds, scripts run as async functions in its page with their
// JSON result, snapshots of the view written as PNG, and one fixture that
// opens the window the whole run shares and waits for its page to boot.
#pragma once

#include <cairo.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app.h"
#include "dispatch.h"
#include "webkit_host.h"

namespace ostrel::testwin {

// Runs the window's event loop until `done` holds or the time is up.
inline bool pump_until(const std::function<bool()>& done, int ms = 10000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

inline void pump_for(int ms) {
    pump_until([] { return false; }, ms);
}

// The processes under this one whose command name is `comm` (the kernel keeps
// 15 characters of it): the engine's web and network processes.
inline std::vector<pid_t> descendants_named(const std::string& comm) {
    std::map<pid_t, pid_t> parent;
    std::map<pid_t, std::string> name;
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
        const std::string base = e.path().filename();
        if (base.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(e.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        const auto open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        char state;
        pid_t ppid;
        rest >> state >> ppid;
        const pid_t pid = std::stoi(base);
        parent[pid] = ppid;
        name[pid] = line.substr(open + 1, close - open - 1);
    }
    std::vector<pid_t> out;
    for (const auto& [pid, n] : name) {
        if (n != comm) continue;
        for (pid_t p = parent[pid]; p > 1; p = parent.count(p) ? parent[p] : 0) {
            if (p == ::getpid()) {
                out.push_back(pid);
                break;
            }
        }
    }
    return out;
}

struct JsCall {
    bool done = false;
    nlohmann::json value;  // null for undefined
    std::string error;
};

inline void js_finished(GObject* view, GAsyncResult* result, gpointer data) {
    auto* call = static_cast<JsCall*>(data);
    GError* err = nullptr;
    JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &err);
    if (err) {
        call->error = err->message;
        g_error_free(err);
    } else if (v) {
        if (jsc_value_is_undefined(v)) {
            call->value = nullptr;
        } else {
            char* text = jsc_value_to_json(v, 0);
            call->value = text ? nlohmann::json::parse(text, nullptr, false) : nlohmann::json();
            g_free(text);
        }
        g_object_unref(v);
    }
    call->done = true;
}

// Runs `body` as an async function in the page and waits up to `ms` for it.
inline JsCall call_js(WebKitWebView* view, const std::string& body, int ms) {
    JsCall call;
    webkit_web_view_call_async_javascript_function(view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                                   &js_finished, &call);
    pump_until([&] { return call.done; }, ms);
    return call;
}

struct Shot {
    bool done = false;
    bool surface = false;  // the view gave a picture
    bool written = false;  // and it went to `path`
    std::string path;
};

inline void shot_finished(GObject* view, GAsyncResult* result, gpointer data) {
    auto* shot = static_cast<Shot*>(data);
    GError* err = nullptr;
    cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, &err);
    if (err) g_error_free(err);
    if (surface) {
        shot->surface = true;
        shot->written = cairo_surface_write_to_png(surface, shot->path.c_str()) == CAIRO_STATUS_SUCCESS;
        cairo_surface_destroy(surface);
    }
    shot->done = true;
}

// Writes what the view shows now to `path` as PNG; waits up to `ms`.
inline Shot save_snapshot(WebKitWebView* view, const std::string& path, int ms = 10000) {
    Shot shot;
    shot.path = path;
    webkit_web_view_get_snapshot(view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
                                 &shot_finished, &shot);
    pump_until([&] { return shot.done; }, ms);
    return shot;
}

// One window for the whole suite, with the command layer behind its bridge.
// `JsWaitMs` is how long a script in the page may take.
template <int JsWaitMs>
class WindowSuite : public ::testing::Test {
protected:
    // Opens the window and waits for its page to boot.
    static ::testing::AssertionResult open_window() {
        host_ = new WebKitHost;
        app_ = new App;
        host_->register_state(*app_);
        host_->install_handler(&dispatch_command);
        if (!host_->build_context()) return ::testing::AssertionFailure() << "no web context";
        std::string error;
        if (!host_->open_window(error)) return ::testing::AssertionFailure() << error;
        // The window shows once the page's web process confirmed its guard.
        if (!pump_until([] { return !host_->refusal().empty() || gtk_widget_get_visible(host_->window()); }, 30000))
            return ::testing::AssertionFailure() << "the window did not show";
        if (!host_->refusal().empty()) return ::testing::AssertionFailure() << host_->refusal();
        if (!page_ready()) return ::testing::AssertionFailure() << "the page did not boot";
        return ::testing::AssertionSuccess();
    }

    // The page has loaded and boot has put up its first screen.
    static bool page_ready() {
        return pump_until([] {
            if (webkit_web_view_is_loading(view())) return false;
            auto r = run_js("return document.readyState === 'complete' && typeof boot === 'function'");
            return r.error.empty() && r.value == true;
        }, 30000);
    }

    static WebKitWebView* view() { return host_->view(); }

    static JsCall run_js(const std::string& body) { return call_js(view(), body, JsWaitMs); }

    static nlohmann::json js(const std::string& body) {
        auto r = run_js(body);
        EXPECT_TRUE(r.done && r.error.empty()) << body << ": " << r.error;
        return r.value;
    }

    // Waits until the page's condition holds; a script error counts as not yet.
    static bool wait_js(const std::string& condition, int ms = 20000) {
        return pump_until([&] {
            auto r = run_js("return !!(" + condition + ")");
            return r.error.empty() && r.value == true;
        }, ms);
    }

    // A click on the element the selector names, as the page receives one.
    static void click(const std::string& selector) {
        js("const el = document.querySelector(" + nlohmann::json(selector).dump() +
           "); if (!el) throw new Error('no ' + " + nlohmann::json(selector).dump() + "); el.click(); return 1");
    }

    // Gives the window this inner size and waits until the page has it.
    static void resize(int w, int h) {
        gtk_window_resize(GTK_WINDOW(host_->window()), w, h);
        EXPECT_TRUE(pump_until([&] { return js("return innerWidth") == w && js("return innerHeight") == h; }))
            << "window did not take " << w << " x " << h;
        pump_for(200);
    }

    static inline WebKitHost* host_ = nullptr;
    static inline App* app_ = nullptr;
};

}  // namespace ostrel::testwin
