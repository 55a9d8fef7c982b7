#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>

#include <string>

#include "test_support.h"

namespace ostrel {
namespace {
using namespace ostrel::testing;

// Runs the command runner on the current HOME with `input`; returns its
// standard output.
std::string run_runner(const std::string& input) {
    const std::string in_path = std::string(std::getenv("HOME")) + "/runner-input";
    write_bytes(in_path, input);
    const std::string cmd = std::string(OSTREL_BINARY_DIR) + "/tools/ostrel-cmd < " + in_path;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (p == nullptr) return {};
    std::string out;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    ::pclose(p);
    return out;
}

TEST(OneInstance, SecondProgramOnTheFolderIsRefused) {
    TempHome home;
    {
        App first;
        // Touching the vault file takes the folder's lock.
        EXPECT_EQ(err(call(first, "unlock", {{"password", "0123456789"}})), "no vault on this computer yet");
        const std::string out = run_runner(
            "{\"cmd\":\"status\"}\n"
            "{\"cmd\":\"unlock\",\"args\":{\"password\":\"0123456789\"}}\n"
            "{\"cmd\":\"new_seed\"}\n"
            "{\"cmd\":\"create\",\"args\":{\"password\":\"0123456789\",\"mode\":0,\"label\":\"x\"}}\n"
            "{\"cmd\":\"Status\"}\n");
        const std::string busy = std::string("{\"err\":\"") + kInstanceBusy + "\"}";
        std::vector<std::string> lines;
        for (std::size_t start = 0, end; (end = out.find('\n', start)) != std::string::npos; start = end + 1)
            lines.push_back(out.substr(start, end - start));
        ASSERT_EQ(lines.size(), 5u) << out;
        EXPECT_EQ(lines[0], R"({"ok":{"exists":false,"unlocked":false}})");
        EXPECT_EQ(lines[1], busy);
        EXPECT_EQ(lines[2].substr(0, 6), R"({"ok":)");
        EXPECT_EQ(lines[3], busy);
        EXPECT_EQ(lines[4], R"({"err":"unknown command"})");
        EXPECT_FALSE(std::filesystem::exists(home.river()));
        // A second App in this process is another holder, too.
        App second;
        EXPECT_EQ(err(call(second, "unlock", {{"password", "0123456789"}})), kInstanceBusy);
    }
    // Once the first holder is gone, the folder is free again.
    App later;
    EXPECT_EQ(err(call(later, "unlock", {{"password", "0123456789"}})), "no vault on this computer yet");
}

const char kBusyRunner[] =
    "{\"cmd\":\"unlock\",\"args\":{\"password\":\"0123456789\"}}\n";

std::string busy_line() { return std::string("{\"err\":\"") + kInstanceBusy + "\"}\n"; }

// A program that has only asked `status` already holds the folder.
TEST(OneInstance, StatusAloneHoldsTheFolder) {
    TempHome home;
    App first;
    EXPECT_EQ(ok(call(first, "status"))["exists"], false);
    EXPECT_EQ(run_runner(kBusyRunner), busy_line());
}

// The lock holds whatever happens to the lock file's name, and to the
// folder's: a second program is refused while the first runs.
TEST(OneInstance, DeletedLockFileOrReplacedFolderDoesNotLetASecondIn) {
    TempHome home;
    App first;
    EXPECT_EQ(err(call(first, "unlock", {{"password", "0123456789"}})), "no vault on this computer yet");
    const auto lock_file = home.data() / "river.ostrel.lock";
    ASSERT_TRUE(std::filesystem::exists(lock_file));
    std::filesystem::remove(lock_file);
    EXPECT_EQ(run_runner(kBusyRunner), busy_line());
    {
        App second;
        EXPECT_EQ(err(call(second, "unlock", {{"password", "0123456789"}})), kInstanceBusy);
    }

    // The folder moved away and a new one made at its name, which a second
    // program then takes: the first one no longer gets in.
    std::filesystem::rename(home.data(), home.root() / "moved");
    {
        App second;
        EXPECT_EQ(err(call(second, "unlock", {{"password", "0123456789"}})), "no vault on this computer yet");
        EXPECT_EQ(err(call(first, "unlock", {{"password", "0123456789"}})), kInstanceBusy);
        ok(call(second, "new_seed"));
        ok(call(second, "create", {{"password", "0123456789"}, {"mode", 0}, {"label", "x"}}));
        EXPECT_EQ(err(call(first, "unlock", {{"password", "0123456789"}})), kInstanceBusy);
    }
    // Once that one has ended, the first takes the folder now at the name.
    EXPECT_TRUE(ok(call(first, "unlock", {{"password", "0123456789"}})).contains("fingerprint"));
}

// Other users must not be able to change the folder (they could remove the
// lock file or the vault): group or other write permission is taken away.
TEST(OneInstance, DataFolderOpenToOthersIsTightened) {
    const std::pair<::mode_t, ::mode_t> cases[] = {
        {0777, 0700}, {0775, 0700}, {0707, 0700}, {0755, 0755}, {0700, 0700}, {0750, 0750}};
    for (const auto& [given, kept] : cases) {
        TempHome home;
        std::filesystem::create_directories(home.data());
        ASSERT_EQ(::chmod(home.data().c_str(), given), 0);
        App app;
        ok(call(app, "status"));
        struct stat st {};
        ASSERT_EQ(::stat(home.data().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, kept) << std::oct << given;
    }
}

}  // namespace
}  // namespace ostrel
