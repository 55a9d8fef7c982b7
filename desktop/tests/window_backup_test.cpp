// The Backup page's print sheets in the real window: the page's own print
// goes through WebKit's print operation, here sent to a PDF file instead of
// the system dialog, and the file must hold the three sheets and nothing
// else. Needs a display: ctest runs it under a private X server with a
// scratch HOME (xvfb_run.sh), and poppler's pdfinfo and pdftotext.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <regex>
#include <sstream>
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

std::string run(const std::string& cmd) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

// What the print signal did with the page's own print.
struct PrintSeen {
    std::string file;
    int asked = 0;
    bool finished = false;
    std::string failed;
};

gboolean on_print(WebKitWebView*, WebKitPrintOperation* op, gpointer data) {
    auto* seen = static_cast<PrintSeen*>(data);
    ++seen->asked;
    GtkPrintSettings* settings = gtk_print_settings_new();
    gtk_print_settings_set_printer(settings, "Print to File");
    gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
    gchar* uri = g_filename_to_uri(seen->file.c_str(), nullptr, nullptr);
    gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
    g_free(uri);
    GtkPageSetup* setup = gtk_page_setup_new();
    GtkPaperSize* a4 = gtk_paper_size_new(GTK_PAPER_NAME_A4);
    gtk_page_setup_set_paper_size_and_default_margins(setup, a4);
    gtk_paper_size_free(a4);
    webkit_print_operation_set_print_settings(op, settings);
    webkit_print_operation_set_page_setup(op, setup);
    g_object_unref(settings);
    g_object_unref(setup);
    g_signal_connect(op, "finished", G_CALLBACK(+[](WebKitPrintOperation*, gpointer p) {
                         static_cast<PrintSeen*>(p)->finished = true;
                     }), seen);
    g_signal_connect(op, "failed", G_CALLBACK(+[](WebKitPrintOperation*, GError* e, gpointer p) {
                         static_cast<PrintSeen*>(p)->failed = e ? e->message : "failed";
                     }), seen);
    webkit_print_operation_print(op);
    return TRUE;  // no dialog
}

class BackupWindow : public testwin::WindowSuite<> {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(open_window()); }
};

constexpr const char* kPassword = "window backup password";

TEST_F(BackupWindow, ThePagesOwnPrintGivesThreeSheetsAndNothingElse) {
    // A vault made through the bridge; a reload then enters the app with it.
    auto made = js(std::string(R"(
        await invoke("new_seed");
        const s = await invoke("create", { password: ")") + kPassword + R"(", duress: null, mode: 0, label: "Window vault", chainId: 4663 });
        location.reload();
        return s.fingerprint;)");
    ASSERT_TRUE(made.is_string());
    const std::string fingerprint = made.get<std::string>();
    ASSERT_TRUE(wait_js("typeof S !== 'undefined' && S !== null && !document.getElementById('v-app').hidden"));
    // Not a Mac: the page prints with the view's own print, not print_page.
    EXPECT_EQ(js("return /mac/i.test(navigator.platform)"), false);

    js(std::string(R"(
        document.querySelector('.nav[data-page="backup"]').click();
        document.getElementById("bPw").value = ")") + kPassword + R"(";
        document.getElementById("sharesBtn").click();
        return 1;)");
    ASSERT_TRUE(wait_js("document.querySelectorAll('#backupOut .share').length === 3"));
    auto shares = js("return [...document.querySelectorAll('#backupOut .share')].map((e) => e.lastChild.textContent)");
    ASSERT_EQ(shares.size(), 3u);

    PrintSeen seen;
    // Printed into this run's scratch HOME, so that another run of this test
    // at the same time cannot print over it.
    seen.file = (std::filesystem::path(g_get_home_dir()) / "window-sheets.pdf").string();
    std::filesystem::remove(seen.file);
    const gulong handler = g_signal_connect(view(), "print", G_CALLBACK(on_print), &seen);
    // Clicked from a timer, so that a print that holds the page's script
    // until it is done cannot hold this call too.
    js("setTimeout(() => document.getElementById('printBtn').click(), 0); return 1");
    EXPECT_TRUE(pump_until([&] { return seen.finished || !seen.failed.empty(); }, 2 * kWaitMs))
        << "the print neither finished nor failed (asked " << seen.asked << " times)";
    g_signal_handler_disconnect(view(), handler);
    EXPECT_EQ(seen.asked, 1);
    ASSERT_EQ(seen.failed, "");
    ASSERT_TRUE(std::filesystem::exists(seen.file));
    // Kept with the browser tests' screenshots, to be looked at.
    const std::filesystem::path dir = std::filesystem::path(OSTREL_BINARY_DIR) / "e2e-shots" / "backup";
    std::filesystem::create_directories(dir);
    std::filesystem::copy_file(seen.file, dir / "window-sheets.pdf", std::filesystem::copy_options::overwrite_existing);
    EXPECT_EQ(js("return document.getElementById('backupErr').textContent"), "");

    const std::string info = run("pdfinfo '" + seen.file + "'");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(info, m, std::regex(R"(Pages:\s+(\d+))"))) << info;
    EXPECT_EQ(m[1].str(), "3");
    const std::regex token(R"((?:^|\s)(\d{1,2})\.\s+([a-z0-9]+))");
    for (int page = 1; page <= 3; ++page) {
        const std::string text =
            run("pdftotext -f " + std::to_string(page) + " -l " + std::to_string(page) + " '" + seen.file + "' -");
        EXPECT_NE(text.find("Backup share " + std::to_string(page) + " of 3"), std::string::npos) << text;
        EXPECT_NE(text.find(fingerprint), std::string::npos) << text;
        // By printed number: the text comes out row by row across the
        // three columns.
        std::vector<std::string> got(25);
        int seen_tokens = 0;
        for (auto it = std::sregex_iterator(text.begin(), text.end(), token); it != std::sregex_iterator(); ++it) {
            const int n = std::stoi((*it)[1].str());
            ASSERT_TRUE(n >= 1 && n <= 25) << n;
            EXPECT_EQ(got[n - 1], "") << "number " << n << " twice";
            got[n - 1] = (*it)[2].str();
            ++seen_tokens;
        }
        EXPECT_EQ(seen_tokens, 25);
        std::vector<std::string> want;
        std::istringstream in(shares[page - 1].get<std::string>());
        for (std::string w; in >> w;) want.push_back(w);
        EXPECT_EQ(got, want) << "sheet " << page;
        for (const char* app : {"Make shares", "Overview", "No network permission", "Lock", "Share 1 of 3"})
            EXPECT_EQ(text.find(app), std::string::npos) << app << " on sheet " << page;
    }
}

}  // namespace
