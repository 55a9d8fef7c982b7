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
#include "window_support.h"

namespace {

using namespace ostrel;
using namespace ostrel::testwin;
using nlohmann::json;

constexpr const char* kPassword = "window password 1";
constexpr const char* kSite = "ostrel-river.invalid";

// The controls that WebKit's hit test finds beneath the offline pill while
// the page area scrolls from top to bottom in steps shorter than the pill.
// The hit test follows scrollTop at once (the page has no scroll handler that
// would move anything), so a step waits for no frame: with the pill's clip
// taken away, it finds the same controls at the same offsets as a step that
// waits two frames, and frames are what a busy machine makes slow.
constexpr const char* kUnderPill = R"(
    const pill = document.getElementById("offline"), box = pill.getBoundingClientRect();
    const main = document.querySelector("main");
    const under = new Set();
    for (let y = 0; ; y += 20) {
      main.scrollTop = y;
      for (let py = box.top + 0.5; py < box.bottom; py += 3) {
        for (let px = box.left + 0.5; px < box.right; px += 4) {
          for (const el of document.elementsFromPoint(px, py)) {
            const c = el.closest("button, input, select, textarea, summary, a[href], [tabindex]");
            if (c && c !== pill) under.add((c.id || c.textContent.trim().slice(0, 20)) + " at " + main.scrollTop);
          }
        }
      }
      if (main.scrollTop + main.clientHeight >= main.scrollHeight - 1) break;
    }
    main.scrollTop = 0;
    return [...under].join(", ");)";

class SettingsWindow : public testwin::WindowSuite<2 * kWaitMs> {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(open_window()); }

    // Saves what the view shows as build/e2e-shots/window/{name}.png, once
    // the page has drawn what the steps before changed.
    static void shot(const std::string& name) {
        rendered();
        const std::filesystem::path dir = std::filesystem::path(OSTREL_BINARY_DIR) / "e2e-shots/window";
        std::filesystem::create_directories(dir);
        const Shot s = save_snapshot(view(), (dir / (name + ".png")).string());
        ASSERT_TRUE(s.done);
        ASSERT_TRUE(s.surface) << name;
        EXPECT_TRUE(s.written) << name;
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
              const font = cs.fontStyle + " " + cs.fontWeight + " " + cs.fontSize + ' "' + first + '"';
              if (!["DM Mono", "Inter"].includes(first) || !document.fonts.check(font)) stray.push(el.tagName + "#" + el.id + " " + font);
            }
            return { faces, stray };)");
        EXPECT_EQ(got["faces"], (json{"DM Mono 400 loaded", "DM Mono 500 loaded", "Inter 400 600 loaded"})) << where;
        EXPECT_EQ(got["stray"], json::array()) << where;
    }

};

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

// The other first-run screens, reached by their buttons, at both sizes.
TEST_F(SettingsWindow, FirstRunScreensAtBothSizes) {
    const std::string phrase =
        "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon "
        "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon art";
    for (auto [w, h] : {std::pair{1080, 760}, std::pair{860, 620}}) {
        resize(w, h);
        const std::string size = std::to_string(w) + "x" + std::to_string(h);
        js("document.querySelector('#v-welcome [data-go=\"create\"]').click(); return 1");
        ASSERT_TRUE(wait_js("!document.getElementById('v-create').hidden && document.querySelectorAll('#words li').length === 24"));
        shot("create-" + size);
        js("document.getElementById('toConfirm').click(); return 1");
        ASSERT_TRUE(wait_js("!document.getElementById('v-confirm').hidden"));
        shot("confirm-" + size);
        js("document.querySelector('#v-confirm [data-go]').click(); return 1");
        ASSERT_TRUE(wait_js("!document.getElementById('v-create').hidden"));
        js("document.querySelector('#v-create [data-go=\"welcome\"]').click(); return 1");
        ASSERT_TRUE(wait_js("!document.getElementById('v-welcome').hidden"));
        js("document.querySelector('#v-welcome [data-go=\"restore\"]').click(); return 1");
        ASSERT_TRUE(wait_js("!document.getElementById('v-restore').hidden"));
        shot("restore-" + size);
        js("document.querySelector('[data-rtab=\"shares\"]').click(); return 1");
        shot("restore-shares-" + size);
        js("document.querySelector('[data-rtab=\"words\"]').click(); document.getElementById('rWords').value = '" +
           phrase + "'; document.getElementById('restoreBtn').click(); return 1");
        ASSERT_TRUE(wait_js("!document.getElementById('v-setup').hidden"));
        shot("setup-" + size);
        js("document.querySelector('#v-setup [data-go=\"welcome\"]').click(); return 1");
        ASSERT_TRUE(wait_js("!document.getElementById('v-welcome').hidden"));
    }
    resize(1080, 760);
}

TEST_F(SettingsWindow, UnlockAndOverviewAtBothSizes) {
    // A vault made through the bridge, then locked: the page shows the
    // unlock screen after a reload, and the password typed there opens it.
    auto made = js(std::string(R"(
        window.__beforeReload = 1;
        await invoke("new_seed");
        await invoke("create", { password: ")") + kPassword + R"(", duress: null, mode: 1, label: "Window vault", chainId: 4663 });
        await invoke("set_contract", { address: "0x" + "cd".repeat(20) });
        await invoke("lock");
        location.reload();
        return 1;)");
    EXPECT_EQ(made, 1);
    // The reload has replaced the document (the one that ran the script has
    // the mark) and the new one has booted.
    ASSERT_TRUE(pump_until([] {
        auto r = run_js("return window.__beforeReload === 1");
        return r.error.empty() && r.value == false;
    })) << "the page was not loaded again";
    ASSERT_TRUE(page_ready());
    ASSERT_TRUE(wait_js("!document.getElementById('v-unlock').hidden"));
    for (auto [w, h] : {std::pair{1080, 760}, std::pair{860, 620}}) {
        resize(w, h);
        shot("unlock-" + std::to_string(w) + "x" + std::to_string(h));
    }
    expect_embedded_faces("unlock");
    js(std::string("document.getElementById('uPw').value = '") + kPassword +
       "'; document.querySelector('#unlockForm button').click(); return 1");
    ASSERT_TRUE(shown("v-app", 2 * kWaitMs));
    for (auto [w, h] : {std::pair{1080, 760}, std::pair{860, 620}}) {
        resize(w, h);
        shot("overview-" + std::to_string(w) + "x" + std::to_string(h));
    }
    expect_embedded_faces("overview");
    resize(1080, 760);
}

// Every page of the open vault, with nothing to click or type into under the
// pill as it scrolls, and the deploy QR in the dialog, at both sizes.
TEST_F(SettingsWindow, PagesAtBothSizes) {
    ASSERT_TRUE(wait_js("!document.getElementById('v-app').hidden"));
    for (auto [w, h] : {std::pair{1080, 760}, std::pair{860, 620}}) {
        resize(w, h);
        const std::string size = std::to_string(w) + "x" + std::to_string(h);
        for (const char* p : {"home", "checkup", "send", "receive", "agents", "activity", "guardian", "sync",
                              "backup", "settings"}) {
            js(std::string("document.querySelector('.side [data-page=\"") + p + "\"]').click(); return 1");
            ASSERT_TRUE(wait_js(std::string("!document.querySelector('[data-p=\"") + p + "\"]').hidden"));
            shot(std::string("page-") + p + "-" + size);
            EXPECT_EQ(js(kUnderPill), "") << p << " at " << size;
            // A little way down, for looking at what passes the pill.
            if (js("const m = document.querySelector('main'); m.scrollTop = 150; return m.scrollTop > 0") == true) {
                shot(std::string("page-") + p + "-scrolled-" + size);
                js("document.querySelector('main').scrollTop = 0; return 1");
            }
        }
        js("document.querySelector('.side [data-page=\"home\"]').click(); "
           "document.getElementById('showGenesis').click(); return 1");
        ASSERT_TRUE(wait_js("document.getElementById('dlg').open && !document.getElementById('qrBox').hidden", 2 * kWaitMs));
        shot("dialog-player-" + size);
        js("document.getElementById('dClose').click(); return 1");
        ASSERT_TRUE(wait_js("!document.getElementById('dlg').open"));
    }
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
