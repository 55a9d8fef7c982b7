// The way in, in the real window on WebKitGTK: a vault is created through the
// page's first-run screens, locked and unlocked again, and its deploy QR
// plays; the vault locks under the playing dialog, which keeps its frames and
// saves and copies them. Screenshots of the welcome, create and Overview screens, the
// deploy QR and the dialog over the unlock screen are written to
// $OSTREL_SHOTS_DIR. Runs under a private X server
// with a scratch HOME (xvfb_run.sh).
#include <cairo.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app.h"
#include "dispatch.h"
#include "webkit_host.h"
#include "window_support.h"

namespace {

using namespace ostrel;
using namespace ostrel::testwin;
using nlohmann::json;

class WindowGetIn : public testwin::WindowSuite<> {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(open_window()); }

    // Types a text into a field: its value, then the input event.
    static void type(const std::string& selector, const std::string& text) {
        js("const el = document.querySelector(" + json(selector).dump() + "); el.focus(); el.value = " +
           json(text).dump() + "; el.dispatchEvent(new Event('input', { bubbles: true })); return 1");
    }

    static void snapshot(const std::string& name) {
        const char* dir = std::getenv("OSTREL_SHOTS_DIR");
        std::filesystem::path out = dir && *dir ? dir : "e2e-shots/getin-window";
        std::filesystem::create_directories(out);
        rendered();  // the page has drawn what it just changed
        const Shot s = save_snapshot(view(), (out / (name + ".png")).string());
        EXPECT_TRUE(s.written) << s.path;
    }
};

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
    ASSERT_TRUE(shown("v-app", 2 * kWaitMs));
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
    ASSERT_TRUE(shown("v-app", 2 * kWaitMs));
    EXPECT_EQ(js("return document.getElementById('hLabel').textContent"), "Window vault");
    EXPECT_EQ(js("return document.getElementById('uPw').value"), "");

    // The deploy QR plays: it starts at its first frame, the counter moves
    // on, and the canvas holds a code that the page's own reader takes back.
    // Every counter the player shows is kept as it shows it, so that the
    // first is seen however late the test looks.
    js("window.__counters = []; const info = document.getElementById('qrInfo');"
       "window.__counting = new MutationObserver(() => { if (info.textContent) window.__counters.push(info.textContent); });"
       "window.__counting.observe(info, { childList: true, characterData: true, subtree: true }); return 1");
    click("#showGenesis");
    ASSERT_TRUE(wait_js("document.getElementById('dlg').open && window.__counters.length > 0"));
    const json first = js("return window.__counters[0]");
    EXPECT_TRUE(first.is_string() && std::regex_match(first.get<std::string>(), std::regex("frame 1 of \\d+"))) << first;
    ASSERT_TRUE(wait_js("window.__counters.some((c) => c !== window.__counters[0])"));
    js("window.__counting.disconnect(); return 1");
    json read = js(
        "const c = document.getElementById('qr'); const img = c.getContext('2d').getImageData(0, 0, c.width, c.height);"
        "const code = jsQR(img.data, img.width, img.height); return code ? code.data : null");
    ASSERT_TRUE(read.is_string());
    EXPECT_EQ(read.get<std::string>().rfind("OL1/", 0), 0u) << read;
    snapshot("deploy-qr");

    // The vault locks under the playing loop. The idle timer calls lock();
    // five minutes cannot pass here, so the test calls it in its place.
    js("lock(); return 1");
    ASSERT_TRUE(shown("v-unlock"));
    EXPECT_EQ(js("return document.getElementById('dlg').open"), true);
    const std::string held = js("return document.getElementById('qrInfo').textContent").get<std::string>();
    // The player steps on a page timer every 160 ms; the page fires its
    // timers in the order they are due, so a player still running would step
    // before a timer set now for 500 ms, however slow the machine.
    EXPECT_EQ(js("await new Promise((r) => setTimeout(r, 500)); return document.getElementById('qrInfo').textContent"), held)
        << "the player stopped on its frame";
    snapshot("locked-dialog");

    // Save to file still works, and names the file for no vault.
    click("#saveFrames");
    ASSERT_TRUE(wait_js("document.getElementById('dNote').textContent.startsWith('Saved to ')"));
    const std::string note = js("return document.getElementById('dNote').textContent").get<std::string>();
    const std::string downloads = std::string(std::getenv("HOME")) + "/Downloads/";
    ASSERT_EQ(note.rfind("Saved to " + downloads + "ostrel-river-", 0), 0u) << note;
    const std::string path = note.substr(9, note.find(". Paste") - 9);
    EXPECT_EQ(path.size(), downloads.size() + std::string("ostrel-river-").size() + 13 + 4) << path;
    std::ifstream file(path);
    ASSERT_TRUE(file.good()) << path;
    std::vector<std::string> lines;
    for (std::string l; std::getline(file, l);) lines.push_back(l);
    const int count = std::stoi(held.substr(held.rfind(' ') + 1));
    ASSERT_EQ(static_cast<int>(lines.size()), count);
    // The frame left on the canvas is the one the counter names, as saved.
    const int at = std::stoi(held.substr(6));
    json shown_frame = js(
        "const c = document.getElementById('qr'); const img = c.getContext('2d').getImageData(0, 0, c.width, c.height);"
        "const code = jsQR(img.data, img.width, img.height); return code ? code.data : null");
    ASSERT_TRUE(shown_frame.is_string());
    EXPECT_EQ(shown_frame.get<std::string>(), lines[at - 1]);

    // Copy frames still works too: the same frames, one a line, reach the
    // system's clipboard.
    std::string want;
    for (const auto& l : lines) want += (want.empty() ? "" : "\n") + l;
    GtkClipboard* clip = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    gtk_clipboard_set_text(clip, "", 0);
    click("#copyFrames");
    std::string copied;
    pump_until([&] {
        gchar* t = gtk_clipboard_wait_for_text(clip);
        copied = t ? t : "";
        g_free(t);
        return copied == want;
    });
    EXPECT_TRUE(copied == want) << "the clipboard holds " << copied.size() << " characters, not the " << want.size() << " of the frames";

    // Closed, then unlocked: nothing of the dialog is left.
    click("#dClose");
    EXPECT_TRUE(wait_js("!document.getElementById('dlg').open"));
    type("#uPw", "window password 1");
    click("#unlockForm button");
    ASSERT_TRUE(shown("v-app"));
    EXPECT_EQ(js("return ['dTitle', 'dText', 'dNote', 'dWarn', 'dErr', 'qrInfo'].map((id) => document.getElementById(id).textContent).join('')"), "");
    EXPECT_EQ(js("const c = document.getElementById('qr'); return c.getContext('2d').getImageData(0, 0, c.width, c.height).data.some((v) => v !== 0)"), false);
}

}  // namespace
