// The way in, in the real window on WebKitGTK: a vault is created through the
// page's first-run screens, locked and unlocked again, and its deploy QR
// plays. Screenshots of the welcome, create and Overview screens (and the
// deploy QR) are written to $OSTREL_SHOTS_DIR. Runs under a private X server
// with a scratch HOME (xvfb_run.sh).
#include <cairo.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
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

bool pump_until(const std::function<bool()>& done, int ms = 10000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

void pump_for(int ms) {
    pump_until([] { return false; }, ms);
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
        if (jsc_value_is_undefined(v)) {
            call->value = nullptr;
        } else {
            char* text = jsc_value_to_json(v, 0);
            call->value = text ? json::parse(text, nullptr, false) : json();
            g_free(text);
        }
        g_object_unref(v);
    }
    call->done = true;
}

struct Shot {
    bool done = false;
    bool ok = false;
    std::string path;
};

void shot_finished(GObject* view, GAsyncResult* result, gpointer data) {
    auto* s = static_cast<Shot*>(data);
    GError* err = nullptr;
    cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, &err);
    if (err) g_error_free(err);
    if (surface) {
        s->ok = cairo_surface_write_to_png(surface, s->path.c_str()) == CAIRO_STATUS_SUCCESS;
        cairo_surface_destroy(surface);
    }
    s->done = true;
}

class WindowGetIn : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        host_ = new WebKitHost;
        app_ = new App;
        host_->register_state(*app_);
        host_->install_handler(&dispatch_command);
        ASSERT_TRUE(host_->build_context());
        std::string error;
        ASSERT_TRUE(host_->open_window(error)) << error;
        ASSERT_TRUE(pump_until([] {
            if (webkit_web_view_is_loading(view())) return false;
            auto r = run_js("return document.readyState === 'complete' && typeof boot === 'function'");
            return r.error.empty() && r.value == true;
        }, 30000));
    }

    static WebKitWebView* view() { return host_->view(); }

    static JsCall run_js(const std::string& body) {
        JsCall call;
        webkit_web_view_call_async_javascript_function(view(), body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                                       &js_finished, &call);
        pump_until([&] { return call.done; }, 20000);
        return call;
    }

    static json js(const std::string& body) {
        auto r = run_js(body);
        EXPECT_TRUE(r.done && r.error.empty()) << body << ": " << r.error;
        return r.value;
    }

    static bool wait_js(const std::string& condition, int ms = 15000) {
        return pump_until([&] {
            auto r = run_js("return !!(" + condition + ")");
            return r.error.empty() && r.value == true;
        }, ms);
    }

    // A click on the element the selector names, as the page receives one.
    static void click(const std::string& selector) {
        js("const el = document.querySelector(" + json(selector).dump() +
           "); if (!el) throw new Error('no ' + " + json(selector).dump() + "); el.click(); return 1");
    }

    // Types a text into a field: its value, then the input event.
    static void type(const std::string& selector, const std::string& text) {
        js("const el = document.querySelector(" + json(selector).dump() + "); el.focus(); el.value = " +
           json(text).dump() + "; el.dispatchEvent(new Event('input', { bubbles: true })); return 1");
    }

    static void snapshot(const std::string& name) {
        const char* dir = std::getenv("OSTREL_SHOTS_DIR");
        std::filesystem::path out = dir && *dir ? dir : "e2e-shots/getin-window";
        std::filesystem::create_directories(out);
        pump_for(300);  // let the page paint what it just changed
        Shot s;
        s.path = (out / (name + ".png")).string();
        webkit_web_view_get_snapshot(view(), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
                                     &shot_finished, &s);
        pump_until([&] { return s.done; }, 10000);
        EXPECT_TRUE(s.ok) << s.path;
    }

    static bool shown(const std::string& id) {
        return wait_js("!document.getElementById('" + id + "').hidden", 60000);
    }

    static WebKitHost* host_;
    static App* app_;
};

WebKitHost* WindowGetIn::host_ = nullptr;
App* WindowGetIn::app_ = nullptr;

TEST_F(WindowGetIn, CreateLockUnlockAndDeployQr) {
    ASSERT_TRUE(shown("v-welcome"));
    snapshot("welcome");

    click("#v-welcome [data-go='create']");
    ASSERT_TRUE(shown("v-create"));
    ASSERT_TRUE(wait_js("document.querySelectorAll('#words li').length === 24"));
    snapshot("create");
    json words = js("return [...document.querySelectorAll('#words li')].map((li) => li.textContent)");
    ASSERT_EQ(words.size(), 24u);

    click("#toConfirm");
    ASSERT_TRUE(shown("v-confirm"));
    json asked = js("return [...document.querySelectorAll('#checks [data-ci]')].map((e) => Number(e.dataset.ci))");
    ASSERT_EQ(asked.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        type("#checks label:nth-child(" + std::to_string(i + 1) + ") input", words[asked[i].get<int>()].get<std::string>());
    }
    click("#checkBtn");
    ASSERT_TRUE(shown("v-setup"));
    EXPECT_EQ(js("return document.querySelectorAll('#words li').length"), 0);

    type("#sLabel", "Window vault");
    type("#sPw", "window password 1");
    type("#sPw2", "window password 1");
    click("#setupBtn");
    ASSERT_TRUE(shown("v-app"));
    ASSERT_TRUE(wait_js("document.getElementById('hRecent').textContent === 'Nothing signed yet.'"));
    EXPECT_EQ(js("return document.getElementById('hLabel').textContent"), "Window vault");
    EXPECT_EQ(js("return document.getElementById('hState').textContent"), "not deployed");
    EXPECT_EQ(js("return document.getElementById('hLeft').textContent"), "2,048");
    snapshot("overview");

    click("#lockBtn");
    ASSERT_TRUE(shown("v-unlock"));
    EXPECT_EQ(js("return S"), nullptr);
    type("#uPw", "window password 1");
    click("#unlockForm button");
    ASSERT_TRUE(shown("v-app"));
    EXPECT_EQ(js("return document.getElementById('hLabel').textContent"), "Window vault");
    EXPECT_EQ(js("return document.getElementById('uPw').value"), "");

    // The deploy QR plays: the counter moves on and the canvas holds a code
    // that the page's own reader takes back.
    click("#showGenesis");
    ASSERT_TRUE(wait_js("document.getElementById('dlg').open && /^frame 1 of \\d+$/.test(document.getElementById('qrInfo').textContent)"));
    const std::string first = js("return document.getElementById('qrInfo').textContent").get<std::string>();
    ASSERT_TRUE(wait_js("document.getElementById('qrInfo').textContent !== " + json(first).dump(), 3000));
    json read = js(
        "const c = document.getElementById('qr'); const img = c.getContext('2d').getImageData(0, 0, c.width, c.height);"
        "const code = jsQR(img.data, img.width, img.height); return code ? code.data : null");
    ASSERT_TRUE(read.is_string());
    EXPECT_EQ(read.get<std::string>().rfind("OL1/", 0), 0u) << read;
    snapshot("deploy-qr");
    click("#dClose");
    EXPECT_TRUE(wait_js("!document.getElementById('dlg').open"));
}

}  // namespace
