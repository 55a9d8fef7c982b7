/*
 * Checks the context that start-up builds from the embedded page table (configuration, versions,
 * icon, policy, permissions) and then the bridge that carries messages from the page to the
 * command handler. The context is built once and shared by tests that only read it. Bridge tests
 * that expect commands to run make their own host and app, and call register_state,
 * install_handler and build_context before the first message.
 */
#include "app_context.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "app.h"
#include "ostrel_version.h"
#include "dispatch.h"
#include "host.h"
#include "webkit_host.h"

namespace {

using namespace ostrel;

const AppContext& context() {
    // Built on the first call, which comes from inside a test and so after ScratchHome has set
    // HOME.
    static AppContext ctx = build_app_context(embedded_page_files());
    return ctx;
}

// Commands may touch the data folder; keep them in a scratch HOME.
class ScratchHome : public ::testing::Environment {
public:
    void SetUp() override {
        // The process id keeps test processes that run side by side in separate folders, so that
        // the clean-up of one does not remove the data of another. The two XDG variables are
        // cleared as well, because a value left in them could still name a folder outside the
        // scratch one.
        dir_ = std::filesystem::temp_directory_path() / ("ostrel-ctx-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
        ::setenv("HOME", dir_.c_str(), 1);
        ::unsetenv("XDG_DATA_HOME");
        ::unsetenv("XDG_CONFIG_HOME");
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

private:
    std::filesystem::path dir_;
};
// Registration has to happen before the tests start, and initialising a namespace-scope variable
// does that. GoogleTest takes ownership of the environment and deletes it, so nothing here may
// free it.
const auto* const k_env = ::testing::AddGlobalTestEnvironment(new ScratchHome);

// Stands in where the dispatcher is called directly and no window exists. print_page answers with
// a text, as WebKitHost also does before its start-up.
class NoHost : public Host {
public:
    std::optional<std::string> print_page() override { return std::string("no page"); }
};

TEST(AppContext, ConfigurationConstants) {
    const auto& c = context().config;
    EXPECT_EQ(c.product_title, "Ostrel River");
    EXPECT_EQ(c.version, "0.3.0");
    EXPECT_EQ(c.identifier, "zur.ododeraviro.viv");
    ASSERT_EQ(c.windows.size(), 1u);
    const auto& w = c.windows[0];
    EXPECT_EQ(w.label, "main");
    EXPECT_EQ(w.title, "Ostrel River");
    EXPECT_EQ(w.url, "index.html");
    EXPECT_EQ(std::make_pair(w.width, w.height), std::make_pair(1080, 760));
    EXPECT_EQ(std::make_pair(w.min_width, w.min_height), std::make_pair(860, 620));
    EXPECT_TRUE(w.resizable && w.visible && w.focus && w.decorations);
    EXPECT_FALSE(w.maximized || w.fullscreen || w.always_on_top || w.zoom_hotkeys);
    EXPECT_EQ(c.icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                                 "icons/icon.icns", "icons/icon.ico"}));
    // The icon paths are relative to the desktop folder. Looking each one up in the source tree
    // catches a file that was renamed or removed while the list stayed the same.
    for (const auto& icon : c.icons)
        EXPECT_TRUE(std::filesystem::exists(std::string(OSTREL_SOURCE_DIR) + "/desktop/" + icon)) << icon;
    EXPECT_EQ(c.page_folder, "../ui");
    EXPECT_TRUE(c.global_script_api);
    EXPECT_TRUE(c.plugins.empty());
}

TEST(AppContext, PackageInformation) {
    const auto& p = context().package;
    EXPECT_EQ(p.name, "Ostrel River");
    EXPECT_EQ(p.version, (SemVer{0, 3, 0, "", ""}));
    EXPECT_EQ(p.authors, "");
    EXPECT_EQ(p.description, "Ostrel River: offline post-quantum vault");
    EXPECT_EQ(p.description.size(), 40u);
    EXPECT_EQ(p.package_name, "ostrel-vault");
}

// One version number: the project's, in the configuration, the package
// information, the page's generated script and package.json.
TEST(AppContext, OneVersionEverywhere) {
    const std::string version = OSTREL_VERSION;
    EXPECT_EQ(context().config.version, version);
    EXPECT_EQ(parse_semver(version), context().package.version);
    const auto read = [](const std::string& path) {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    };
    // With exceptions turned off, bad JSON gives a discarded value, and so does the empty text
    // that read returns for a file it cannot open. The is_object check must stop the test there,
    // because value() throws on anything but an object.
    const auto npm = nlohmann::json::parse(read(std::string(OSTREL_SOURCE_DIR) + "/package.json"), nullptr, false);
    ASSERT_TRUE(npm.is_object());
    EXPECT_EQ(npm.value("version", ""), version);
    EXPECT_NE(read(std::string(OSTREL_BINARY_DIR) + "/generated/version.js")
                  .find("const APP_VERSION = \"" + version + "\";"),
              std::string::npos);
}

TEST(AppContext, SemVerParsing) {
    EXPECT_EQ(parse_semver("1.22.333-rc.1+b5"), (SemVer{1, 22, 333, "rc.1", "b5"}));
    EXPECT_EQ(parse_semver("0.0.0"), (SemVer{0, 0, 0, "", ""}));
    // These break the form in different ways: too few or too many parts, leading zeros, an empty
    // pre-release or build tag, letters, a sign, a trailing space. The last has a major number too
    // large for 64 bits, which must be refused and not wrapped.
    for (const char* bad : {"", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "1.2.3-", "1.2.3+", "a.b.c", "1..3", "-1.2.3",
                            "1.2.3 ", "99999999999999999999.0.0"})
        EXPECT_FALSE(parse_semver(bad)) << bad;
}

TEST(AppContext, WindowIconFromTheEmbeddedMark) {
    const auto& icon = context().window_icon;
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->width, 128);
    EXPECT_EQ(icon->height, 128);
    ASSERT_EQ(icon->rgba.size(), 128u * 128u * 4u);
    EXPECT_EQ(icon->rgba[3], 0) << "the corner is transparent";
    // Pixels lie row by row at four bytes each, so row 64, column 20 starts at byte (64 * 128 +
    // 20) * 4 = 32848. The size assertion above must hold before this index is used.
    const std::size_t mid = (64 * 128 + 20) * 4;  // inside the stone, left of the waves
    EXPECT_EQ(icon->rgba[mid + 3], 255);
    EXPECT_EQ(icon->rgba[mid + 0], 0x4c);
    EXPECT_EQ(icon->rgba[mid + 1], 0x7f);
    EXPECT_EQ(icon->rgba[mid + 2], 0xd0);
}

TEST(AppContext, UnreadableIconsGiveNoIcon) {
    auto mark = context().page_files.get_page_file("/mark.png");
    ASSERT_TRUE(mark);
    auto cut = *mark;
    // Half the file still has a valid signature and header, so this shows that missing picture
    // data gives no icon at all, not a partly filled one.
    cut.resize(cut.size() / 2);
    EXPECT_FALSE(decode_png_rgba(cut));
    EXPECT_FALSE(decode_png_rgba({}));
    EXPECT_FALSE(decode_png_rgba({'G', 'I', 'F', '8', '9', 'a'}));
}

TEST(AppContext, PolicyAddsTheScriptHashesOnlyToThePage) {
    const auto& ctx = context();
    // The digest is computed afresh from the script the context holds, and that script is compared
    // with its source file at the end. A stored hash that has fallen out of step with either one
    // therefore fails here, where in the window the policy would block the script.
    const auto hash = script_hash_source(ctx.host_script);
    EXPECT_EQ(ctx.policy_for("/index.html"), content_security_policy("ipc://localhost", {hash}));
    EXPECT_EQ(ctx.policy_for("/app.js"), content_security_policy("ipc://localhost", {}));
    std::ifstream in(std::string(OSTREL_SOURCE_DIR) + "/desktop/host_api.js", std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    EXPECT_EQ(ctx.host_script, ss.str());
}

TEST(Permissions, OnlyTheOwnCommandsFromTheMainWindow) {
    const auto& perms = context().permissions;
    ASSERT_EQ(perms.own_commands.size(), 28u);
    // A set drops repeats, so the same size again proves that no command is listed twice.
    EXPECT_EQ(std::set<std::string>(perms.own_commands.begin(), perms.own_commands.end()).size(), 28u);
    EXPECT_EQ(perms.windows, std::vector<std::string>{"main"});
    for (const auto& c : perms.own_commands) {
        EXPECT_TRUE(page_may_invoke(perms, "main", c)) << c;
        EXPECT_FALSE(page_may_invoke(perms, "main2", c)) << c;
        EXPECT_FALSE(page_may_invoke(perms, "Main", c)) << c;
        EXPECT_FALSE(page_may_invoke(perms, "", c)) << c;
    }
    for (const char* host_cmd : {"plugin:window|close", "plugin:webview|print", "plugin:app|version", "print",
                                 "open", "fs_read", "Status", "status ", ""})
        EXPECT_FALSE(page_may_invoke(perms, "main", host_cmd)) << host_cmd;
}

TEST(Permissions, TheListMatchesTheDispatcher) {
    App app;
    NoHost host;
    // A value here only means that the dispatcher knows the name. With an empty argument object
    // the reply itself may well be an error, which this test does not look at.
    for (const auto& c : context().permissions.own_commands)
        EXPECT_TRUE(dispatch_command(app, host, c, nlohmann::json::object()).has_value()) << c;
    EXPECT_FALSE(dispatch_command(app, host, "Status", nlohmann::json::object()).has_value());
}

TEST(WindowBridge, InvocationsFromThePage) {
    WebKitHost host;
    App app;
    host.register_state(app);
    host.install_handler(&dispatch_command);
    ASSERT_TRUE(host.build_context());
    // The first character of an answer is the outcome, 1 or 0, and the rest is the reply's text.
    // Broken JSON, a missing or non-string cmd and a name that is not permitted all get the same
    // refusal, so the page cannot tell these cases apart.
    struct Case {
        std::string message, answer;
    } cases[] = {
        {R"({"cmd":"status"})", R"(1{"exists":false,"unlocked":false})"},
        {R"({"cmd":"status","args":{}})", R"(1{"exists":false,"unlocked":false})"},
        {R"({"cmd":"Status"})", "0unknown command"},
        {R"({"cmd":"plugin:window|close"})", "0unknown command"},
        {R"({"cmd":5})", "0unknown command"},
        {R"({"args":{}})", "0unknown command"},
        {R"(["status"])", "0unknown command"},
        {"not json", "0unknown command"},
        {"", "0unknown command"},
    };
    for (const auto& c : cases) EXPECT_EQ(host.invoke_from_page(c.message), c.answer) << c.message;
    // Without a window there is nothing to print, and the command says so.
    EXPECT_EQ(host.invoke_from_page(R"({"cmd":"print_page"})").substr(0, 1), "0");
}

// The bridge reads its messages through the command layer's one request
// path: the installed handler gets what dispatch_request hands on, and the
// permission table is asked before it.
TEST(WindowBridge, GoesThroughTheRequestPath) {
    // The recorder captures nothing, so the list it writes to has to be static. Clearing it
    // matters when the test is repeated within one process, since the old entries would still be
    // there.
    static std::vector<std::string> seen;
    seen.clear();
    const CommandHandler recorder = [](App&, Host&, std::string_view name,
                                       const nlohmann::json& args) -> std::optional<Reply> {
        seen.push_back(std::string(name) + " " + args.dump());
        return Reply{name != "lock", "\"from " + std::string(name) + "\""};
    };
    WebKitHost host;
    App app;
    host.register_state(app);
    host.install_handler(recorder);
    ASSERT_TRUE(host.build_context());
    // The first message starts with a UTF-8 byte order mark, which is skipped. In the second, cmd
    // appears twice and the later value wins. The third shows that an explicit null is passed on
    // as null, while absent args arrive as an empty object. The last two are refused, one by its
    // name and one for the text after the object.
    struct Case {
        std::string message, answer;
    } cases[] = {
        {"\xEF\xBB\xBF{\"cmd\":\"status\"}", "1\"from status\""},
        {R"({"cmd":"nope","cmd":"records","args":{"a":[1]}})", "1\"from records\""},
        {R"({"cmd":"lock","args":null})", "0\"from lock\""},
        {R"({"cmd":"plugin:app|exit"})", "0unknown command"},
        {R"({"cmd":"status"} x)", "0unknown command"},
    };
    for (const auto& c : cases) EXPECT_EQ(host.invoke_from_page(c.message), c.answer) << c.message;
    // Three entries for five messages: the refused ones never reached the handler. This has to be
    // compared before the next loop, which sends every message again and adds to the list.
    EXPECT_EQ(seen, (std::vector<std::string>{"status {}", R"(records {"a":[1]})", "lock null"}));
    // The same outcomes as the request path itself.
    for (const auto& c : cases) {
        const RequestAnswer a = dispatch_request(app, host, c.message,
            [&](std::string_view n) { return page_may_invoke(host.context()->permissions, "main", n); }, recorder);
        // Folds the status and reply into the bridge's one-string form, so that both routes can be
        // compared with the same expected text.
        const std::string outer = a.status == RequestStatus::answered ? (a.reply.ok ? "1" : "0") + a.reply.value
                                                                       : "0unknown command";
        EXPECT_EQ(outer, c.answer) << c.message;
    }
}

TEST(WindowBridge, NothingAnswersBeforeStartUpIsDone) {
    WebKitHost host;
    // status is a permitted command, yet with no app, handler or context in place it gets the
    // ordinary refusal and does not crash.
    EXPECT_EQ(host.invoke_from_page(R"({"cmd":"status"})"), "0unknown command");
    EXPECT_TRUE(host.print_page().has_value());
}

TEST(WindowBridge, PageAddressesAreOursOnly) {
    for (const char* yes : {"ostrel://localhost/index.html", "ostrel://localhost/art/side.png"})
        EXPECT_TRUE(is_page_uri(yes)) << yes;
    for (const char* no : {"ostrel://localhost", "ostrel://localhost.evil/index.html", "ostrel://other/index.html",
                           "https://localhost/index.html", "file:///etc/passwd", "OSTREL://localhost/index.html",
                           "ostrel://localhost@evil/x", "about:blank", "data:text/html,x", ""})
        EXPECT_FALSE(is_page_uri(no)) << no;
}

}  // namespace
