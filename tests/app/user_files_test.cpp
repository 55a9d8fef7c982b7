/*
 * Checks the files that the save_frames and export_activity commands leave in the user's download
 * folder: their names, their folder and their exact bytes. Commands run through the dispatcher by
 * way of `call`, and `ok` or `err` unwraps the answer, which on success is the path that the test
 * then reads back. Tests that write files declare TempHome before App, so HOME already points at
 * the scratch folder when the app is built, and the app is destroyed before that folder is
 * removed.
 */
#include <gtest/gtest.h>

#include "test_support.h"
#include "user_files.h"

namespace ostrel {
namespace {
using namespace ostrel::testing;

TEST(UserFiles, FrameFilesAndNames) {
    TempHome home;
    App app;
    // Each character other than an ASCII letter or digit turns into one dash, then dashes at both
    // ends are dropped. Runs are kept, and a multi-byte character counts once: é, the space and
    // the emoji are seven bytes but give the three dashes in "caf---x".
    const std::pair<std::string, std::string> names[] = {
        {"deploy payload!", "ostrel-deploy-payload.txt"},
        {"--a b--", "ostrel-a-b.txt"},
        {"!!!", "ostrel-.txt"},
        {"a  b", "ostrel-a--b.txt"},
        {"caf\xC3\xA9 \xF0\x9F\x98\x80x", "ostrel-caf---x.txt"},
        // Nothing typed can leave the folder or hide in the name.
        {"../../etc/passwd", "ostrel-etc-passwd.txt"},
        {"..", "ostrel-.txt"},
        {"/abs\\win:c", "ostrel-abs-win-c.txt"},
        {std::string("a\0b", 3), "ostrel-a-b.txt"},
        {"\x01\n\t x \x7f", "ostrel-x.txt"},
        {"\xFF\xFEx\x80", "ostrel-x.txt"},
    };
    for (const auto& [name, file] : names) {
        auto path = ok(call(app, "save_frames", {{"name", name}, {"framesOut", nlohmann::json::array()}}));
        EXPECT_EQ(path, (home.root() / "Downloads" / file).string());
        // Frames are joined by newlines and one more ends the file, so an empty list still leaves
        // a single newline.
        EXPECT_EQ(read_bytes(path.get<std::string>()), "\n");
    }
    auto path = ok(call(app, "save_frames", {{"name", "x"}, {"framesOut", {"OL1/1/2/AB/x", "OL1/2/2/CD/y"}}}));
    EXPECT_EQ(read_bytes(path.get<std::string>()), "OL1/1/2/AB/x\nOL1/2/2/CD/y\n");
    // The same name gives the same path again; the shorter text shows that the old content is
    // replaced, not appended to or partly overwritten.
    ok(call(app, "save_frames", {{"name", "x"}, {"framesOut", {"z"}}}));
    EXPECT_EQ(read_bytes(path.get<std::string>()), "z\n");
    EXPECT_EQ(err(call(app, "save_frames", {{"name", "x"}, {"framesOut", {1}}})),
              "command save_frames: argument `framesOut`: invalid type: integer `1`, expected a string");
}

TEST(UserFiles, DownloadsFolderFromUserDirsAndNoFollowingLinks) {
    TempHome home;
    App app;
    write_bytes(home.root() / ".config/user-dirs.dirs", "# comment\nXDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n");
    auto path = ok(call(app, "save_frames", {{"name", "n"}, {"framesOut", {"a"}}})).get<std::string>();
    EXPECT_EQ(path, (home.root() / "Fetched" / "ostrel-n.txt").string());

    // A link planted at the name is replaced, its target left alone.
    const auto target = home.root() / "precious";
    write_bytes(target, "keep me");
    // The saved file has to go first, since create_symlink fails on a name already in use.
    std::filesystem::remove(path);
    std::filesystem::create_symlink(target, path);
    ok(call(app, "save_frames", {{"name", "n"}, {"framesOut", {"b"}}}));
    EXPECT_EQ(read_bytes(target), "keep me");
    EXPECT_FALSE(std::filesystem::is_symlink(path));
    EXPECT_EQ(read_bytes(path), "b\n");

    // Nor is one planted where the new file is written first.
    const auto side = std::filesystem::path(path).parent_path() / ".ostrel-n.txt.part";
    std::filesystem::create_symlink(target, side);
    ok(call(app, "save_frames", {{"name", "n"}, {"framesOut", {"c"}}}));
    EXPECT_EQ(read_bytes(target), "keep me");
    EXPECT_EQ(read_bytes(path), "c\n");
    // symlink_status looks at the link itself; a plain exists() would follow it to its target.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(side)));

    // A folder that cannot be made is the system's error, not a path.
    write_bytes(home.root() / ".config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/precious/sub\"\n");
    // `precious` is a regular file, so no folder can be made beneath it.
    EXPECT_EQ(err(call(app, "save_frames", {{"name", "n"}, {"framesOut", {"d"}}})), "Not a directory");
    EXPECT_EQ(read_bytes(target), "keep me");
}

// The user-dirs file is read like the vault file: what is not a regular
// file, or is far too large, counts as no file and Downloads is the default.
TEST(UserFiles, UserDirsFileThatIsNoFile) {
    TempHome home;
    App app;
    const nlohmann::json args = {{"name", "n"}, {"framesOut", {"a"}}};
    const std::string fallback = (home.root() / "Downloads" / "ostrel-n.txt").string();
    const auto dirs = home.root() / ".config/user-dirs.dirs";
    // with_fifo makes the .config folder and the FIFO itself, and fails the test if the command
    // blocks on opening it.
    EXPECT_EQ(with_fifo(dirs, [&] { return ok(call(app, "save_frames", args)).get<std::string>(); }), fallback);
    std::filesystem::remove(dirs);
    std::filesystem::create_symlink("/dev/zero", dirs);
    EXPECT_EQ(ok(call(app, "save_frames", args)).get<std::string>(), fallback);
    // Without this removal write_bytes would follow the link and write into /dev/zero.
    std::filesystem::remove(dirs);
    // The first line is a valid setting, so falling back to Downloads shows that the size, 4 MiB
    // of padding, ruled the file out and not its syntax.
    write_bytes(dirs, "XDG_DOWNLOAD_DIR=\"$HOME/Big\"\n" + std::string(std::size_t{4} << 20, '#'));
    EXPECT_EQ(ok(call(app, "save_frames", args)).get<std::string>(), fallback);
    // The environment variable of that name is not where the folder comes from.
    write_bytes(dirs, "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n");
    ::setenv("XDG_DOWNLOAD_DIR", (home.root() / "Elsewhere").c_str(), 1);
    EXPECT_EQ(ok(call(app, "save_frames", args)).get<std::string>(), (home.root() / "Fetched" / "ostrel-n.txt").string());
    ::unsetenv("XDG_DOWNLOAD_DIR");
}

TEST(UserFiles, CsvFieldsAndDates) {
    const std::pair<std::string, std::string> cases[] = {
        {"", "\"\""},           {"plain", "\"plain\""},        {"=1+2", "\"'=1+2\""},      {"-5", "\"'-5\""},
        {"+x", "\"'+x\""},      {"@a", "\"'@a\""},             {"\tx", "\"'\tx\""},        {"\rx", "\"'\rx\""},
        {"a\"b", "\"a\"\"b\""}, {"a,b\nc", "\"a,b\nc\""},       {"x=1", "\"x=1\""},
    };
    // Every field is quoted and inner quotes are doubled. A leading =, +, -, @, tab or carriage
    // return gets an apostrophe, so a spreadsheet takes it as text; "x=1" stays as it is because
    // only the first character counts.
    for (const auto& [text, field] : cases) EXPECT_EQ(csv_field(text), field) << text;
    EXPECT_EQ(utc_date_time(0), "1970-01-01 00:00:00");
    EXPECT_EQ(utc_date_time(1798190700), "2026-12-25 09:25:00");
    // 2000 is a leap year although it is a century, as it divides by 400.
    EXPECT_EQ(utc_date_time(951782400), "2000-02-29 00:00:00");
    // This value is past the signed 32-bit range, so the time must be held in something wider.
    EXPECT_EQ(utc_date_time(4102444799), "2099-12-31 23:59:59");
}

TEST(UserFiles, ActivityExport) {
    TempHome home;
    App app;
    // No session is open yet, and the refusal must come before the download folder is created.
    EXPECT_EQ(err(call(app, "export_activity")), "the vault is locked");
    EXPECT_FALSE(std::filesystem::exists(home.root() / "Downloads"));

    const SecretArray<32> entropy = fixed_entropy(12);
    RiverState st = fresh_state(entropy, "Caf\xC3\xA9 vault");
    HistRec newest;
    newest.nonce = 2;
    newest.at = 1798190700;
    newest.kind = 9;
    newest.text = "-say \"hi\"";
    newest.mode = "nist";
    newest.ok = false;
    newest.tx = "0xab";
    HistRec oldest;
    oldest.nonce = 1;
    oldest.at = 60;
    oldest.kind = 1;
    oldest.text = "Send 1 ETH";
    oldest.mode = "fast";
    oldest.to = "0x11";
    // History is held newest first, while the export below lists nonce 1 before nonce 2.
    st.history = {newest, oldest};
    open_test_session(app, entropy, st, "0123456789");

    const std::string path = ok(call(app, "export_activity"));
    const std::string name = std::filesystem::path(path).filename().string();
    // Just the first 29 characters, up to "20", and the extension are compared; what lies between
    // may differ from run to run.
    EXPECT_EQ(name.substr(0, 29), "ostrel-Caf--vault-activity-20") << name;
    EXPECT_EQ(name.substr(name.size() - 4), ".csv");
    // The oldest record sets neither `ok` nor `tx`, which reads as not seen yet with an empty
    // transaction; `ok` false reads as failed.
    EXPECT_EQ(read_bytes(path),
              "nonce,signed_utc,kind,description,mode,to,result,transaction\n"
              "1,\"1970-01-01 00:01:00\",\"Send\",\"Send 1 ETH\",\"fast\",\"0x11\",\"not seen on chain yet\",\"\"\n"
              "2,\"2026-12-25 09:25:00\",\"Action\",\"'-say \"\"hi\"\"\",\"nist\",\"\",\"failed on chain\",\"0xab\"\n");

    {
        // The block releases the mutex before the next command runs, as std::mutex cannot be
        // locked twice by one thread.
        std::lock_guard<std::mutex> guard(app.session_mutex);
        app.session->state.history.clear();
    }
    EXPECT_EQ(read_bytes(ok(call(app, "export_activity")).get<std::string>()),
              "nonce,signed_utc,kind,description,mode,to,result,transaction\n");
}

}  // namespace
}  // namespace ostrel
