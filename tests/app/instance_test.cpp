#include <gtest/gtest.h>
#include <stdio.h>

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

}  // namespace
}  // namespace ostrel
