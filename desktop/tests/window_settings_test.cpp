// The Settings page and the look in the real window on WebKitGTK: the offline
// proof under WebKit's own policy reports, the embedded faces, and
// screenshots of the welcome, unlock and Overview screens at the window's two
// sizes (saved under build/e2e-shots/window/ to be looked at). Needs a
// display: ctest runs it under a private X server (xvfb_run.sh).
#include <cairo.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "app.h"
#include "dispatch.h"
#include "webkit_host.h"

namespace {

using namespace ostrel;
using nlohmann::json;

constexpr const char* kPassword = "window password 1";
constexpr const char* kSite = "ostrel-river.invalid";

bool pump_until(const std::function<bool()>& done, int ms = 10000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

struct JsCall {
    bool done = false;
    json value;
    std::string error;
};

void js_finished(GObject* view, GAsyncResult* result, gpointer data) {
    auto* call = static_cast<JsCall*>(data);
    GError* err = nullptr;
    JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &err);
    if (err) {
        call->error = err->message;
        g_error_free(err);
    } else if (v) {
        if (!jsc_value_is_undefined(v)) {
            char* text = jsc_value_to_json(v, 0);
            call->value = text ? json::parse(text, nullptr, false) : json();
            g_free(text);
        }
        g_object_unref(v);
    }
    call->done = true;
}

struct Snapshot {
    bool done = false;
    cairo_surface_t* surface = nullptr;
};

void snapshot_finished(GObject* view, GAsyncResult* result, gpointer data) {
    auto* shot = static_cast<Snapshot*>(data);
    shot->surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
    shot->done = true;
}

class SettingsWindow : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        host_ = new WebKitHost;
        app_ = new App;
        host_->register_state(*app_);
        host_->install_handler(&dispatch_command);
        ASSERT_TRUE(host_->build_context());
        std::string error;
        ASSERT_TRUE(host_->open_window(error)) << error;
        ASSERT_TRUE(wait_for_boot());
    }

    static bool wait_for_boot() {
        return pump_until([] {
            if (webkit_web_view_is_loading(view())) return false;
            auto r = run_js("return document.readyState === 'complete' && typeof boot === 'function'");
            return r.error.empty() && r.value == true;
        }, 30000);
    }

    static WebKitWebView* view() { return host_->view(); }

    static JsCall run_js(const std::string& body) {
        JsCall call;
        webkit_web_view_call_async_javascript_function(view(), body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                                       &js_finished, &call);
        pump_until([&] { return call.done; }, 60000);
        return call;
    }

    static json js(const std::string& body) {
        auto r = run_js(body);
        EXPECT_TRUE(r.done && r.error.empty()) << body << ": " << r.error;
        return r.value;
    }

    static bool wait_js(const std::string& cond, int ms = 20000) {
        return pump_until([&] { return js("return !!(" + cond + ")") == true; }, ms);
    }

    static void resize(int w, int h) {
        gtk_window_resize(GTK_WINDOW(host_->window()), w, h);
        EXPECT_TRUE(pump_until([&] { return js("return innerWidth") == w && js("return innerHeight") == h; }))
            << "window did not take " << w << " x " << h;
        pump_until([] { return false; }, 200);
    }

    // Saves what the view shows now as build/e2e-shots/window/{name}.png.
    static void shot(const std::string& name) {
        pump_until([] { return false; }, 250);
        Snapshot s;
        webkit_web_view_get_snapshot(view(), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
                                     &snapshot_finished, &s);
        ASSERT_TRUE(pump_until([&] { return s.done; }));
        ASSERT_NE(s.surface, nullptr) << name;
        const std::filesystem::path dir = std::filesystem::path(OSTREL_BINARY_DIR) / "e2e-shots/window";
        std::filesystem::create_directories(dir);
        EXPECT_EQ(cairo_surface_write_to_png(s.surface, (dir / (name + ".png")).c_str()), CAIRO_STATUS_SUCCESS);
        cairo_surface_destroy(s.surface);
        EXPECT_EQ(js("return document.scrollingElement.scrollWidth <= innerWidth"), true) << name << ": overflows sideways";
    }

    // Every element with text of its own names an embedded face first, and
    // that face is loaded for its weight and size.
    static void expect_embedded_faces(const std::string& where) {
        auto got = js(R"(
            await document.fonts.ready;
            const faces = [...document.fonts].map((f) => f.family.replace(/"/g, "") + " " + f.weight + " " + f.status).sort();
            const stray = [];
            for (const el of document.querySelectorAll("body *")) {
              if (!el.getClientRects().length) continue;
              const own = [...el.childNodes].some((n) => n.nodeType === 3 && n.textContent.trim());
              if (!own) continue;
              const cs = getComputedStyle(el);
              const first = cs.fontFamily.split(",")[0].trim().replace(/"/g, "");
              const spec = cs.fontStyle + " " + cs.fontWeight + " " + cs.fontSize + ' "' + first + '"';
              if (!["DM Mono", "Inter"].includes(first) || !document.fonts.check(spec)) stray.push(el.tagName + "#" + el.id + " " + spec);
            }
            return { faces, stray };)");
        EXPECT_EQ(got["faces"], (json{"DM Mono 400 loaded", "DM Mono 500 loaded", "Inter 400 600 loaded"})) << where;
        EXPECT_EQ(got["stray"], json::array()) << where;
    }

    static WebKitHost* host_;
    static App* app_;
};

WebKitHost* SettingsWindow::host_ = nullptr;
App* SettingsWindow::app_ = nullptr;

// Runs first: the welcome screen of a computer without a vault.
TEST_F(SettingsWindow, WelcomeAtBothSizes) {
    ASSERT_TRUE(wait_js("!document.getElementById('v-welcome').hidden"));
    for (auto [w, h] : {std::pair{1080, 760}, std::pair{860, 620}}) {
        resize(w, h);
        shot("welcome-" + std::to_string(w) + "x" + std::to_string(h));
    }
    expect_embedded_faces("welcome");
    resize(1080, 760);
}

TEST_F(SettingsWindow, UnlockAndOverviewAtBothSizes) {
    // A vault made through the bridge, then locked: the page shows the
    // unlock screen after a reload, and the password typed there opens it.
    auto made = js(std::string(R"(
        await invoke("new_seed");
        await invoke("create", { password: ")") + kPassword + R"(", duress: null, mode: 1, label: "Window vault", chainId: 4663 });
        await invoke("set_contract", { address: "0x" + "cd".repeat(20) });
        await invoke("lock");
        location.reload();
        return 1;)");
    EXPECT_EQ(made, 1);
    pump_until([] { return false; }, 300);
    ASSERT_TRUE(wait_for_boot());
    ASSERT_TRUE(wait_js("!document.getElementById('v-unlock').hidden"));
    for (auto [w, h] : {std::pair{1080, 760}, std::pair{860, 620}}) {
        resize(w, h);
        shot("unlock-" + std::to_string(w) + "x" + std::to_string(h));
    }
    expect_embedded_faces("unlock");
    js(std::string("document.getElementById('uPw').value = '") + kPassword +
       "'; document.querySelector('#unlockForm button').click(); return 1");
    ASSERT_TRUE(wait_js("!document.getElementById('v-app').hidden", 60000));
    for (auto [w, h] : {std::pair{1080, 760}, std::pair{860, 620}}) {
        resize(w, h);
        shot("overview-" + std::to_string(w) + "x" + std::to_string(h));
    }
    expect_embedded_faces("overview");
    resize(1080, 760);
}

TEST_F(SettingsWindow, OfflineProofUnderWebKitsOwnPolicy) {
    ASSERT_TRUE(wait_js("!document.getElementById('v-app').hidden"));
    js("document.querySelector('.nav[data-page=\"settings\"]').click(); "
       "document.getElementById('proofBtn').click(); return 1");
    EXPECT_EQ(js("return document.getElementById('proofBtn').disabled"), true);
    ASSERT_TRUE(wait_js("[...document.querySelectorAll('#proofOut > li b')].some((b) => b.textContent.startsWith('Result:'))"));
    auto rows = js(R"(
        return [...document.querySelectorAll("#proofOut > li")].map((li) =>
          [li.className, li.querySelector(".ic").textContent, li.querySelector("b").textContent, li.querySelector(".t").textContent]);)");
    ASSERT_EQ(rows.size(), 5u) << rows.dump();
    const std::string site = kSite;
    EXPECT_EQ(rows[0][0], "info");
    EXPECT_EQ(rows[0][2], "This computer");
    const json want = {
        {"ok", "✓", "HTTP request", "Tried a fetch() to https://" + site + ": blocked by the app's own security policy (connect-src)."},
        {"ok", "✓", "Image from another site", "Tried an image from https://" + site + ": blocked by the app's own security policy (img-src)."},
        {"ok", "✓", "WebSocket", "Tried a socket to wss://" + site + ": blocked by the app's own security policy (connect-src)."},
    };
    for (int i = 0; i < 3; ++i) EXPECT_EQ(rows[i + 1], want[i]) << i;
    EXPECT_EQ(rows[4][0], "ok");
    EXPECT_EQ(rows[4][2], "Result: no way out");
    EXPECT_EQ(js("return document.getElementById('proofBtn').disabled"), false);
    // The run fed the Checkup.
    EXPECT_EQ(js("return [...document.querySelectorAll('#ckList b')].some((b) => b.textContent === 'Proved offline')"), true);
    js("document.getElementById('proofOut').scrollIntoView(); return 1");
    shot("settings-proof-1080x760");
    expect_embedded_faces("settings");
}

}  // namespace
