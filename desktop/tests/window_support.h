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
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app.h"
#include "dispatch.h"
#include "webkit_host.h"

namespace ostrel::testwin {

// How long a wait may last before it counts as a failure. It is a safety net
// for a window that never gets there, not a guess at how long a step takes:
// the suites run side by side on a machine that other builds keep busy, and
// a step that takes a second alone can take many then.
inline constexpr int kWaitMs = 60000;

// Runs the window's event loop until `done` holds or the time is up.
inline bool pump_until(const std::function<bool()>& done, int ms = kWaitMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Runs the event loop for a span. Only for checking that something does not
// happen where no state marks the end of its chance to happen: a wait for a
// state is never written as a span.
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

// The engine answers a call whenever it gets to it, also after the wait for
// it gave up: the answer goes to a record on the heap that the last of the
// two to let go of it frees, never to the stack of a call that has returned.
inline void js_finished(GObject* view, GAsyncResult* result, gpointer data) {
    auto* held = static_cast<std::shared_ptr<JsCall>*>(data);
    JsCall& call = **held;
    GError* err = nullptr;
    JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &err);
    if (err) {
        call.error = err->message;
        g_error_free(err);
    } else if (v) {
        if (jsc_value_is_undefined(v)) {
            call.value = nullptr;
        } else {
            char* text = jsc_value_to_json(v, 0);
            call.value = text ? nlohmann::json::parse(text, nullptr, false) : nlohmann::json();
            g_free(text);
        }
        g_object_unref(v);
    }
    call.done = true;
    delete held;
}

// Runs `body` as an async function in the page and waits up to `ms` for it.
inline JsCall call_js(WebKitWebView* view, const std::string& body, int ms) {
    auto call = std::make_shared<JsCall>();
    webkit_web_view_call_async_javascript_function(view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                                   &js_finished, new std::shared_ptr<JsCall>(call));
    if (!pump_until([&] { return call->done; }, ms)) {
        JsCall late;
        late.error = "the script gave no answer within " + std::to_string(ms / 1000) + " s";
        return late;
    }
    return *call;
}

struct Shot {
    bool done = false;
    bool surface = false;  // the view gave a picture
    bool written = false;  // and it went to `path`
    std::string path;
};

inline void shot_finished(GObject* view, GAsyncResult* result, gpointer data) {
    auto* held = static_cast<std::shared_ptr<Shot>*>(data);
    Shot& shot = **held;
    GError* err = nullptr;
    cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, &err);
    if (err) g_error_free(err);
    if (surface) {
        shot.surface = true;
        shot.written = cairo_surface_write_to_png(surface, shot.path.c_str()) == CAIRO_STATUS_SUCCESS;
        cairo_surface_destroy(surface);
    }
    shot.done = true;
    delete held;
}

// Writes what the view shows now to `path` as PNG; waits up to `ms`.
inline Shot save_snapshot(WebKitWebView* view, const std::string& path, int ms = kWaitMs) {
    auto shot = std::make_shared<Shot>();
    shot->path = path;
    webkit_web_view_get_snapshot(view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
                                 &shot_finished, new std::shared_ptr<Shot>(shot));
    pump_until([&] { return shot->done; }, ms);
    Shot now = *shot;  // a copy: the record may still get the late answer
    return now;
}

// One window for the whole suite, with the command layer behind its bridge.
// `JsWaitMs` is how long a script in the page may take: the shared deadline
// unless a suite's scripts need longer (a busy machine slows every script).
template <int JsWaitMs = kWaitMs>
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
        if (!pump_until([] { return !host_->refusal().empty() || gtk_widget_get_visible(host_->window()); }, 2 * kWaitMs))
            return ::testing::AssertionFailure() << "the window did not show within " << 2 * kWaitMs / 1000
                                                 << " s (waited for the web process guard's answer)";
        if (!host_->refusal().empty()) return ::testing::AssertionFailure() << host_->refusal();
        return page_ready();
    }

    // The page has loaded and boot has put up its first screen.
    static ::testing::AssertionResult page_ready() {
        JsCall last;
        const bool ready = pump_until([&] {
            if (webkit_web_view_is_loading(view())) return false;
            last = run_js("return document.readyState === 'complete' && typeof boot === 'function'");
            return last.error.empty() && last.value == true;
        }, 2 * kWaitMs);
        if (ready) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << "the page did not boot within " << 2 * kWaitMs / 1000 << " s (waited for a loaded document with boot): "
               << (webkit_web_view_is_loading(view()) ? "still loading" : last.error.empty() ? last.value.dump() : last.error);
    }

    static WebKitWebView* view() { return host_->view(); }

    static JsCall run_js(const std::string& body) { return call_js(view(), body, JsWaitMs); }

    static nlohmann::json js(const std::string& body) {
        auto r = run_js(body);
        EXPECT_TRUE(r.done && r.error.empty()) << body << ": " << r.error;
        return r.value;
    }

    // Waits until the page's condition holds; a script error counts as not
    // yet. A failure names the condition and the last answer.
    static ::testing::AssertionResult wait_js(const std::string& condition, int ms = kWaitMs) {
        JsCall last;
        if (pump_until([&] {
                last = run_js("return !!(" + condition + ")");
                return last.error.empty() && last.value == true;
            }, ms))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "waited " << ms / 1000 << " s for the page to hold " << condition
                                             << "; it last gave " << (last.error.empty() ? last.value.dump() : last.error);
    }

    // The screens (the sections "v-...") that show now.
    static std::string screens_shown() {
        auto r = run_js("return [...document.querySelectorAll('[id^=\"v-\"]')].filter((e) => !e.hidden).map((e) => e.id).join(', ')");
        return r.error.empty() ? r.value.dump() : r.error;
    }

    // Waits until the screen `id` ("v-unlock") shows.
    static ::testing::AssertionResult shown(const std::string& id, int ms = kWaitMs) {
        auto r = wait_js("!document.getElementById('" + id + "').hidden", ms);
        if (!r) r << "; the page shows " << screens_shown();
        return r;
    }

    // A click on the element the selector names, as the page receives one.
    static void click(const std::string& selector) {
        js("const el = document.querySelector(" + nlohmann::json(selector).dump() +
           "); if (!el) throw new Error('no ' + " + nlohmann::json(selector).dump() + "); el.click(); return 1");
    }

    // Waits until the page has run a rendering update after what came
    // before: its resize and scroll events, style, layout and paint.
    static void rendered() {
        EXPECT_EQ(js("await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return 1"), 1)
            << "the page rendered no frame";
    }

    // Gives the window this inner size and waits until the page has it and
    // has drawn itself at it.
    static void resize(int w, int h) {
        gtk_window_resize(GTK_WINDOW(host_->window()), w, h);
        nlohmann::json got;
        EXPECT_TRUE(pump_until([&] {
            got = js("return [innerWidth, innerHeight]");
            return got == nlohmann::json{w, h};
        })) << "window did not take " << w << " x " << h << "; the page has " << got.dump();
        rendered();
    }

    static inline WebKitHost* host_ = nullptr;
    static inline App* app_ = nullptr;
};

}  // namespace ostrel::testwin
