// The acting pages in the real window on WebKitGTK: the Sync page's camera
// with WebKit's stand-in capture device up to the live picture and a clean
// stop on leaving the page, and one signature from the Send form to the QR
// player, whose dialog still fits the window at its smallest. The vault is
// prepared through the same bridge the page uses; the page is then driven by
// its own buttons and fields. Needs a display: ctest runs it under a private
// X server with a scratch HOME (xvfb_run.sh).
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
#include "window_support.h"

namespace {

using namespace ostrel;
using namespace ostrel::testwin;
using nlohmann::json;

constexpr const char* kContract = "0x5fbdb2315678afecb367f032d93f642f64180aa3";
constexpr const char* kPassword = "window acting password";

class ActingWindow : public testwin::WindowSuite<> {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(open_window());
        // A fast-mode vault with its contract, opened in the native side; the
        // page, loaded again, enters it as after a restart of the window.
        for (const json& call : {json{{"cmd", "new_seed"}},
                                 json{{"cmd", "create"},
                                      {"args", {{"password", kPassword}, {"duress", nullptr}, {"mode", 0},
                                                {"label", "Window vault"}, {"chainId", 4663}}}},
                                 json{{"cmd", "set_contract"}, {"args", {{"address", kContract}}}}}) {
            const std::string answer = host_->invoke_from_page(call.dump());
            ASSERT_EQ(answer.substr(0, 1), "1") << call.dump() << ": " << answer;
        }
        webkit_web_view_reload(view());
        ASSERT_TRUE(page_ready());
        ASSERT_TRUE(shown("v-app"));
    }

    static void click(const std::string& selector) {
        js("document.querySelector(" + json(selector).dump() + ").click(); return 1");
    }

    // Types into a field as a person does: the value, then its input event.
    static void type(const std::string& id, const std::string& text) {
        js("const f = document.getElementById(" + json(id).dump() + "); f.focus(); f.value = " + json(text).dump() +
           "; f.dispatchEvent(new Event('input', { bubbles: true })); f.dispatchEvent(new Event('change', { bubbles: true })); return 1");
    }

    static std::string text_of(const std::string& id) {
        auto v = js("return document.getElementById(" + json(id).dump() + ").textContent");
        return v.is_string() ? v.get<std::string>() : "";
    }

    static void screenshot(const std::string& name) {
        const char* dir = std::getenv("OSTREL_SHOTS");
        if (!dir) return;
        std::filesystem::create_directories(dir);
        save_snapshot(view(), std::string(dir) + "/" + name + ".png");
    }
};

TEST_F(ActingWindow, CameraShowsItsLivePictureAndStopsCleanlyWhenThePageIsLeft) {
    WebKitSettings* settings = webkit_web_view_get_settings(view());
    webkit_settings_set_enable_mock_capture_devices(settings, TRUE);
    click(".nav[data-page=sync]");
    EXPECT_EQ(text_of("camBtn"), "Start camera");
    EXPECT_EQ(text_of("scanProg"), "Camera off");
    // Each scan tick hands the picture to the page's QR reader: counted, so
    // that the test can wait for ticks instead of for a time.
    js("window.__scans = 0; const read = jsQR; window.__readQr = read; "
       "jsQR = (...a) => { window.__scans += 1; return read(...a); }; return 1");
    click("#camBtn");
    ASSERT_TRUE(wait_js("document.getElementById('camBtn').textContent === 'Stop' && (() => { "
                        "const v = document.getElementById('cam'); return v.videoWidth > 0 && !v.paused && v.readyState >= 2; })()"))
        << text_of("syncErr");
    EXPECT_EQ(text_of("syncErr"), "");
    // Kept to look at after the page let go of it.
    EXPECT_EQ(js("window.__tracks = document.getElementById('cam').srcObject.getTracks(); "
                 "return window.__tracks.map((t) => t.kind + ' ' + t.readyState)"),
              json::array({"video live"}));
    // A few scan ticks run over the stand-in picture without a message.
    const json ticks = js("return window.__scans");
    ASSERT_TRUE(wait_js("window.__scans >= " + std::to_string(ticks.get<int>() + 5)))
        << "the scanner did not read the picture";
    js("jsQR = window.__readQr; return 1");
    EXPECT_EQ(text_of("syncErr"), "");
    screenshot("sync-live");

    click(".nav[data-page=home]");
    EXPECT_EQ(js("return window.__tracks.map((t) => t.readyState)"), json::array({"ended"}));
    EXPECT_EQ(js("return document.getElementById('cam').srcObject === null"), true);
    click(".nav[data-page=sync]");
    EXPECT_EQ(text_of("camBtn"), "Start camera");
    EXPECT_EQ(text_of("scanProg"), "Camera off");
    webkit_settings_set_enable_mock_capture_devices(settings, FALSE);
}

TEST_F(ActingWindow, OneSignatureFromTheSendFormToThePlayer) {
    const std::string to = "0x9f8e7d6c5b4a39281706f5e4d3c2b1a098765432";
    click(".nav[data-page=send]");
    js("const s = document.getElementById('tAsset'); s.value = '0xEeeeeEeeeEeEeeEeEeEeeEEEeeeeEeeeeeeeEEeE'; "
       "s.dispatchEvent(new Event('change', { bubbles: true })); return 1");
    type("tTo", to);
    type("tAmt", "0.25");
    click("[data-review=transfer]");
    ASSERT_TRUE(wait_js("document.getElementById('dTitle').textContent === 'Approve this action?'"));
    EXPECT_EQ(text_of("dText"), "Send 0.25 ETH to " + to + " on Robinhood Chain");
    EXPECT_EQ(js("return document.getElementById('dWarn').hidden"), false);
    screenshot("review");
    click("#dOk");
    ASSERT_TRUE(wait_js("document.getElementById('dTitle').textContent === 'Signed'", 2 * kWaitMs)) << text_of("dErr");
    // The player loops: the counter moves, and what the canvas shows is a
    // frame of the loop, read with the page's own QR reader.
    const std::string first = text_of("qrInfo");
    ASSERT_TRUE(wait_js("document.getElementById('qrInfo').textContent !== " + json(first).dump()));
    auto read = js(R"(
        const cv = document.getElementById("qr");
        const code = jsQR(cv.getContext("2d").getImageData(0, 0, cv.width, cv.height).data, cv.width, cv.height);
        return [code ? code.data : "", document.getElementById("qrInfo").textContent];)");
    const std::string frame = read[0].get<std::string>(), info = read[1].get<std::string>();
    ASSERT_EQ(frame.rfind("OL1/", 0), 0u) << frame;
    const std::string count = info.substr(info.rfind(' ') + 1);
    EXPECT_EQ(frame.substr(4).substr(frame.substr(4).find('/') + 1).rfind(count + "/", 0), 0u) << frame << " / " << info;
    EXPECT_EQ(js("return window.ostrelHost.invoke('session').then((s) => s.nonce)"), 1);
    screenshot("signed");
    // At the window's smallest size the code keeps its size and "Done" shows
    // without scrolling the dialog.
    resize(860, 620);
    auto fit = js(R"(
        const d = document.getElementById("dlg"), done = document.getElementById("dClose").getBoundingClientRect();
        const code = document.getElementById("qr").getBoundingClientRect();
        return [d.scrollHeight <= d.clientHeight, done.bottom <= Math.min(d.getBoundingClientRect().bottom, innerHeight),
                Math.round(code.width), Math.round(code.height)];)");
    EXPECT_EQ(fit, json::array({true, true, 340, 340}));
    screenshot("signed-860x620");
    resize(1080, 760);
    click("#dClose");
}

}  // namespace
