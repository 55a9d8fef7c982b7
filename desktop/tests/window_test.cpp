// The real window on WebKitGTK, driven from inside: one window for the whole
// run, scripts run in its page, and what the host allows or refuses is read
// back from the page and the toolkit. Needs a display: ctest runs it under a
// private X server with a scratch HOME (xvfb_run.sh).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app.h"
#include "command_names.h"
#include "dispatch.h"
#include "webkit_host.h"
#include "window_support.h"

namespace {

using namespace ostrel;
using namespace ostrel::testwin;
using nlohmann::json;

constexpr const char* kPageUri = "ostrel://localhost/index.html";

// The navigations the host was asked about, by kind and address: seen as
// the view's decide-policy signal is emitted, before any handler runs, so
// once the event loop is back the host has decided.
struct Decision {
    WebKitPolicyDecisionType type;
    std::string uri;
};
std::vector<Decision> decisions;

gboolean note_decision(GSignalInvocationHint*, guint, const GValue* params, gpointer) {
    auto* decision = WEBKIT_POLICY_DECISION(g_value_get_object(&params[1]));
    const auto type = static_cast<WebKitPolicyDecisionType>(g_value_get_enum(&params[2]));
    if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        decisions.push_back({type, uri ? uri : ""});
    }
    return TRUE;  // stay hooked
}

class Window : public testwin::WindowSuite<> {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(open_window());
        g_signal_add_emission_hook(g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW), 0, &note_decision, nullptr,
                                   nullptr);
    }

    // Waits until the host has decided on a navigation of this kind to an
    // address that starts with `uri`.
    static ::testing::AssertionResult decided(WebKitPolicyDecisionType type, const std::string& uri) {
        const auto seen = [&] {
            return std::any_of(decisions.begin(), decisions.end(),
                               [&](const Decision& d) { return d.type == type && d.uri.rfind(uri, 0) == 0; });
        };
        if (pump_until(seen)) return ::testing::AssertionSuccess();
        std::string asked;
        for (const auto& d : decisions) asked += " " + d.uri;
        return ::testing::AssertionFailure() << "the host was never asked about " << uri << " (asked about:" << asked << ")";
    }

    // Marks the current document, so that a test can tell whether the view
    // left it (a new document has no mark).
    static void mark_document() { js("window.__kept = 1; return 1"); }
    static bool same_document() {
        auto r = run_js("return window.__kept === 1");
        return r.error.empty() && r.value == true;
    }
};

TEST_F(Window, ShowsThePageFromOurOwnScheme) {
    EXPECT_STREQ(webkit_web_view_get_uri(view()), kPageUri);
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(host_->window())), "Ostrel River");
    EXPECT_EQ(js("return document.title"), "Ostrel River");
    ASSERT_TRUE(shown("v-welcome"));
    EXPECT_EQ(js("return window.ostrelHost.invoke('status')"), (json{{"exists", false}, {"unlocked", false}}));
}

// The page's engine runs in WebKit's sandbox: the web process of this
// window lives in mount namespaces of its own. (The other tests of this file
// show the page loading, invoking and using the camera stand-in under it.)
TEST_F(Window, WebProcessRunsInTheSandbox) {
    EXPECT_TRUE(webkit_web_context_get_sandbox_enabled(host_->web_context()));
    const auto ns_of = [](const std::string& pid) {
        std::error_code ec;
        return std::filesystem::read_symlink("/proc/" + pid + "/ns/mnt", ec).string();
    };
    const auto parent_of = [](const std::string& pid) {
        std::ifstream in("/proc/" + pid + "/stat");
        std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // "pid (comm) state ppid ...": comm may hold spaces, so read after ')'.
        const auto close = stat.rfind(')');
        if (close == std::string::npos) return std::string();
        std::istringstream rest(stat.substr(close + 2));
        std::string state, ppid;
        rest >> state >> ppid;
        return ppid;
    };
    const std::string self = std::to_string(::getpid());
    std::vector<std::string> web;
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
        const std::string pid = e.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream comm_in(e.path() / "comm");
        std::string comm;
        std::getline(comm_in, comm);
        if (comm.rfind("WebKitWebProces", 0) != 0) continue;
        std::string up = pid;
        for (int i = 0; i < 8 && !up.empty() && up != "0" && up != self; ++i) up = parent_of(up);
        if (up == self) web.push_back(pid);
    }
    ASSERT_FALSE(web.empty());
    for (const auto& pid : web) EXPECT_NE(ns_of(pid), ns_of(self)) << pid;
}

TEST_F(Window, NavigationAwayGoesNowhere) {
    // Addresses the page might be led to, by a link or a script.
    // The page runs an address given to `location` from a timer of its own
    // with no delay, before the timer that this script sets after it: when
    // the script returns, the navigation has been tried, and either the
    // engine refused it itself (a port it never opens, a local file) or the
    // host's answer is on its way to the page ahead of the next script, which
    // sees the document that answer left. A navigation that went on would
    // have told the view its new address by then.
    for (const char* target : {"https://example.invalid/", "http://localhost:9/index.html", "ostrel://other/index.html",
                               "file:///etc/hostname", "about:blank"}) {
        mark_document();
        js(std::string("location.href = ") + json(target).dump() + "; await new Promise((r) => setTimeout(r, 0)); return 1");
        const bool same = same_document();
        EXPECT_STREQ(webkit_web_view_get_uri(view()), kPageUri) << target;
        EXPECT_TRUE(same) << target;
    }
    // A dropped file is opened by the view itself, as a load of its file:
    // address; that goes nowhere either.
    mark_document();
    webkit_web_view_load_uri(view(), "file:///etc/hostname");
    ASSERT_TRUE(decided(WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION, "file:///etc/hostname"));
    const bool same = same_document();
    EXPECT_STREQ(webkit_web_view_get_uri(view()), kPageUri);
    EXPECT_TRUE(same);
    // Our own page may load again (a reload keeps the session).
    js("location.reload(); return 1");
    EXPECT_TRUE(pump_until([] { return !same_document(); }));
    ASSERT_TRUE(page_ready());
    EXPECT_STREQ(webkit_web_view_get_uri(view()), kPageUri);
}

int toplevel_windows() {
    GList* all = gtk_window_list_toplevels();
    int n = 0;
    for (GList* l = all; l; l = l->next)
        if (gtk_window_get_window_type(GTK_WINDOW(l->data)) == GTK_WINDOW_TOPLEVEL) ++n;
    g_list_free(all);
    return n;
}

TEST_F(Window, OpensNoOtherWindow) {
    // Let scripts open windows, so that the host's refusal, not the view's
    // pop-up blocker, is what stops them.
    WebKitSettings* settings = webkit_web_view_get_settings(view());
    webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
    EXPECT_EQ(toplevel_windows(), 1);
    auto opened = js(R"(
        const w = window.open("ostrel://localhost/index.html", "_blank");
        const a = document.createElement("a");
        a.href = "ostrel://localhost/art/side.png";
        a.target = "_blank";
        document.body.appendChild(a);
        a.click();
        a.remove();
        return w === null;)");
    // window.open asks the host for a view at once; the link asks the host
    // about a new window. Once the host has answered that, a script's answer
    // comes after whatever the page did with the answer.
    EXPECT_TRUE(decided(WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION, "ostrel://localhost/art/side.png"));
    js("return 1");
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    EXPECT_EQ(opened, true);
    EXPECT_EQ(toplevel_windows(), 1);
    EXPECT_STREQ(webkit_web_view_get_uri(view()), kPageUri);
}

struct DownloadSeen {
    int started = 0;
    int failed = 0;
    int finished = 0;
    int destinations = 0;
};

TEST_F(Window, DownloadsAreCancelled) {
    DownloadSeen seen;
    auto on_started = +[](WebKitWebContext*, WebKitDownload* d, gpointer p) {
        auto* s = static_cast<DownloadSeen*>(p);
        ++s->started;
        g_signal_connect(d, "failed", G_CALLBACK(+[](WebKitDownload*, GError*, gpointer q) {
                             ++static_cast<DownloadSeen*>(q)->failed;
                         }), s);
        g_signal_connect(d, "finished", G_CALLBACK(+[](WebKitDownload*, gpointer q) {
                             ++static_cast<DownloadSeen*>(q)->finished;
                         }), s);
        g_signal_connect(d, "decide-destination", G_CALLBACK(+[](WebKitDownload*, gchar*, gpointer q) -> gboolean {
                             ++static_cast<DownloadSeen*>(q)->destinations;
                             return FALSE;
                         }), s);
    };
    gulong id = g_signal_connect(host_->web_context(), "download-started", G_CALLBACK(on_started), &seen);
    // A saved blob and a page file marked for download.
    js(R"(
        for (const href of [URL.createObjectURL(new Blob(["not for the disk"], { type: "text/plain" })),
                            "ostrel://localhost/art/side.png"]) {
          const a = document.createElement("a");
          a.href = href;
          a.download = "ostrel-download-check.txt";
          document.body.appendChild(a);
          a.click();
          a.remove();
        }
        return 1;)");
    // The host has decided on both links, and each download that started
    // has ended.
    EXPECT_TRUE(decided(WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION, "blob:"));
    EXPECT_TRUE(decided(WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION, "ostrel://localhost/art/side.png"));
    EXPECT_TRUE(pump_until([&] { return seen.started > 0 && seen.finished == seen.started; }))
        << "started " << seen.started << ", ended " << seen.finished;
    // A download that the view would complete on its own.
    const int before = seen.finished;
    g_object_unref(webkit_web_view_download_uri(view(), "data:text/plain,not%20for%20the%20disk"));
    EXPECT_TRUE(pump_until([&] { return seen.finished > before && seen.finished == seen.started; }))
        << "started " << seen.started << ", ended " << seen.finished;
    g_signal_handler_disconnect(host_->web_context(), id);
    // The blob never gets as far as a download (it is no page address); the
    // page file does, and is cancelled before it is given a file.
    EXPECT_GE(seen.started, 1);
    EXPECT_EQ(seen.failed, seen.started);
    EXPECT_EQ(seen.destinations, 0);
    const std::filesystem::path home = g_get_home_dir();
    for (auto& e : std::filesystem::recursive_directory_iterator(home))
        EXPECT_NE(e.path().filename(), "ostrel-download-check.txt") << e.path();
    EXPECT_STREQ(webkit_web_view_get_uri(view()), kPageUri);
}

TEST_F(Window, KeepsNoWebsiteData) {
    EXPECT_TRUE(webkit_web_context_is_ephemeral(host_->web_context()));
    EXPECT_TRUE(webkit_web_view_is_ephemeral(view()));
    // Whatever a page would store lives in memory only.
    js(R"(
        localStorage.setItem("k", "v");
        document.cookie = "c=1";
        await new Promise((done) => { const r = indexedDB.open("db"); r.onsuccess = r.onerror = done; });
        return 1;)");
    // A span, not a state: a store that kept data on disk would write it
    // some time later, and nothing of the engine tells when that chance has
    // passed (nor lists what a page of our own scheme stored).
    pump_for(300);
    const std::filesystem::path home = g_get_home_dir();
    for (auto& e : std::filesystem::recursive_directory_iterator(home)) {
        if (!e.is_regular_file()) continue;
        EXPECT_NE(e.path().string().find("/zur.ododeraviro.viv/"), std::string::npos) << e.path();
    }
}

TEST_F(Window, DeveloperToolsOnlyInADebugBuild) {
#ifdef NDEBUG
    const bool debug = false;
#else
    const bool debug = true;
#endif
    EXPECT_EQ(static_cast<bool>(webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(view()))), debug);
}

TEST_F(Window, OnlyTheCameraMayBeUsed) {
    // A stand-in camera and microphone, so that the request reaches the
    // host's permission check instead of failing for want of a device.
    WebKitSettings* settings = webkit_web_view_get_settings(view());
    webkit_settings_set_enable_mock_capture_devices(settings, TRUE);
    auto got = js(R"(
        const media = async (c) => {
          try {
            const s = await navigator.mediaDevices.getUserMedia(c);
            const kinds = s.getTracks().map((t) => t.kind).sort().join("+");
            s.getTracks().forEach((t) => t.stop());
            return "allowed " + kinds;
          } catch (e) { return e.name; }
        };
        const out = {};
        out.camera = await media({ video: { facingMode: { ideal: "environment" } } });
        out.microphone = await media({ audio: true });
        out.both = await media({ video: true, audio: true });
        out.screen = await navigator.mediaDevices.getDisplayMedia({ video: true }).then(
          (s) => { s.getTracks().forEach((t) => t.stop()); return "allowed"; }, (e) => e.name);
        out.location = await new Promise((done) => navigator.geolocation.getCurrentPosition(
          () => done("allowed"), (e) => done(e.code === e.PERMISSION_DENIED ? "denied" : "error " + e.code)));
        out.notification = typeof Notification === "undefined" ? "denied" : await Notification.requestPermission();
        return out;)");
    webkit_settings_set_enable_mock_capture_devices(settings, FALSE);
    EXPECT_EQ(got["camera"], "allowed video");
    EXPECT_EQ(got["microphone"], "NotAllowedError");
    EXPECT_EQ(got["both"], "NotAllowedError");
    EXPECT_NE(got["screen"], "allowed");
    EXPECT_EQ(got["location"], "denied");
    EXPECT_EQ(got["notification"], "denied");
}

TEST_F(Window, PageReachesTheOwnCommandsAndNoHostCommand) {
    // Every own command answers from the dispatcher (here mostly with its
    // own error for empty arguments); print_page is left out: it would open
    // the print dialog.
    json own_names = json::array();
    for (std::string_view n : kCommandNames)
        if (n != "print_page") own_names.push_back(std::string(n));
    auto got = js("const own = " + own_names.dump() + ";" + R"(
        const host = ["plugin:window|close", "plugin:webview|print", "plugin:app|exit", "plugin:fs|read_file",
          "plugin:shell|open", "plugin:http|fetch", "plugin:dialog|open", "print", "Status", ""];
        // The page's own invoke: inside the host it is the bridge, never the
        // preview's sample answers.
        const answer = (name) => invoke(name, {}).then(() => "answered", (e) => String(e));
        const out = { own: {}, host: {} };
        for (const n of own) out.own[n] = await answer(n);
        for (const n of host) out.host[n] = await answer(n);
        out.raw = await window.webkit.messageHandlers.ostrel.postMessage({ cmd: "status" }).then(String, String);
        return out;)");
    ASSERT_EQ(got["own"].size(), kCommandCount - 1);
    for (auto& [name, answer] : got["own"].items()) {
        EXPECT_NE(answer, "unknown command") << name;
        EXPECT_EQ(answer.get<std::string>().find("preview"), std::string::npos) << name << ": " << answer;
    }
    for (auto& [name, answer] : got["host"].items()) EXPECT_EQ(answer, "unknown command") << name;
    EXPECT_EQ(got["raw"], "0unknown command");
}

TEST_F(Window, TextsCrossTheBridgeWhole) {
    // An error that quotes what was typed, NUL and all, reaches the page
    // unchanged.
    auto got = js(R"(
        return invoke("describe", { action: { kind: "transfer", token: "a\u0000b", to: "x", amount: "1" } })
          .then(() => "answered", String);)");
    EXPECT_EQ(got, std::string("not an address: a\0b", 19));
}

TEST_F(Window, ArgumentsJsonCannotCarryAreARejection) {
    auto got = js(R"(
        const cyclic = {};
        cyclic.self = cyclic;
        const out = [];
        for (const args of [{ n: 1n }, cyclic]) {
          let p;
          try { p = invoke("describe", args); } catch (e) { out.push("threw"); continue; }
          out.push(await p.then(() => "answered", (e) => typeof e));
        }
        return out.join(",");)");
    EXPECT_EQ(got, "string,string");
}

TEST_F(Window, PolicyHoldsInTheWindow) {
    auto got = js(R"(
        const seen = [];
        document.addEventListener("securitypolicyviolation", (e) => seen.push(e.effectiveDirective));
        const out = {};
        out.fetch = await fetch("http://localhost:9/x", { mode: "no-cors" }).then(() => "fetched", () => "refused");
        out.img = await new Promise((done) => {
          const i = new Image();
          i.onload = () => done("loaded");
          i.onerror = () => done("refused");
          i.src = "https://example.invalid/pixel.png";
        });
        out.ws = await new Promise((done) => {
          try {
            const ws = new WebSocket("ws://localhost:9/socket");
            ws.onopen = () => done("open");
            ws.onerror = () => done("refused");
          } catch (e) { done("refused"); }
        });
        const s = document.createElement("script");
        s.textContent = "window.__inline = true;";
        document.body.appendChild(s);
        await new Promise((r) => setTimeout(r, 100));
        out.inline = window.__inline === true ? "ran" : "refused";
        out.seen = [...new Set(seen)].sort();
        return out;)");
    EXPECT_EQ(got["fetch"], "refused");
    EXPECT_EQ(got["img"], "refused");
    EXPECT_EQ(got["ws"], "refused");
    EXPECT_EQ(got["inline"], "refused");
    // Refused by the policy, not merely unreachable.
    EXPECT_EQ(got["seen"], (json{"connect-src", "img-src", "script-src-elem"}));
}

}  // namespace
