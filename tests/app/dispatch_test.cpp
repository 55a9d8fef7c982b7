/*
 * Checks the command layer from outside: which names are known, how bad arguments are reported,
 * and what commands answer with no vault open or no usable data folder. Most tests go through the
 * call helper with a new App and a temporary home, while the print test calls dispatch_command
 * itself to supply its own host. Many expected texts depend on the order of checks inside a
 * command, so reordering those checks can break a test here.
 */
#include <gtest/gtest.h>

#include "commands.h"
#include "test_support.h"

namespace ostrel {
namespace {
using namespace ostrel::testing;

// An unknown name is reported apart from a failed command. The list varies case, surrounding
// spaces and length, so a prefix such as "stat" must not match either.
TEST(Dispatch, OnlyExactNamesAreCommands) {
    TempHome home;
    App app;
    for (const char* name : {"Status", "status ", " status", "STATUS", "stat", "statuses", "", "unknown"}) {
        EXPECT_FALSE(call(app, name).known) << '"' << name << '"';
    }
    EXPECT_TRUE(call(app, "status").known);
}

TEST(Dispatch, StatusOnAFreshComputer) {
    TempHome home;
    App app;
    auto a = call(app, "status");
    ASSERT_TRUE(a.ok);
    // Comparing the whole dump also rules out further members.
    EXPECT_EQ(a.value.dump(), R"({"exists":false,"unlocked":false})");
}

TEST(Dispatch, LockWithNothingOpenAnswersNull) {
    TempHome home;
    App app;
    EXPECT_TRUE(ok(call(app, "lock")).is_null());
}

TEST(Dispatch, PrintPageAnswersTheHostsError) {
    TempHome home;
    App app;
    PagelessHost host;
    host.error = "no page here";
    auto r = dispatch_command(app, host, "print_page", nlohmann::json::object());
    // The result is empty for an unknown command, so it is checked before being read.
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, (Reply{false, "no page here"}));
    host.error.reset();
    r = dispatch_command(app, host, "print_page", nlohmann::json::object());
    // A success without a value is the JSON text null.
    EXPECT_EQ(*r, (Reply{true, "null"}));
    // The call that failed was counted as well.
    EXPECT_EQ(host.prints, 2);
}

}  // namespace
}  // namespace ostrel

namespace ostrel {
namespace {
using namespace ostrel::testing;

// Argument errors come before any check of the body: with no vault open and
// nothing pending, every case below would otherwise answer a body's text.
TEST(Dispatch, ArgumentErrorsNameCommandAndKeyAndComeFirst) {
    TempHome home;
    App app;
    // The arguments are kept as JSON text and parsed in the loop, so a case can hold numbers just
    // as they would be sent.
    struct Case {
        const char* name;
        const char* args;
        const char* error;
    };
    // A null is a wrong type rather than a missing field. Arguments that are not an object at all,
    // as in `[1]`, are reported under the command's first argument. In the case with only
    // `"mode":"0"` both password and mode are bad, and password is named because cmd_create reads
    // it first. Range errors say invalid value (300 for u8), other mismatches invalid type (1.5).
    const Case cases[] = {
        {"unlock", "{}", "command unlock: argument `password`: missing field `password`"},
        {"unlock", R"({"password":5})", "command unlock: argument `password`: invalid type: integer `5`, expected a string"},
        {"unlock", "[1]", "command unlock: argument `password`: invalid type: sequence, expected a map"},
        {"backup_shares", R"({"password":null})", "command backup_shares: argument `password`: invalid type: null, expected a string"},
        {"create", R"({"password":"0123456789","mode":300,"label":"x"})",
         "command create: argument `mode`: invalid value: integer `300`, expected u8"},
        {"create", R"({"password":"0123456789","mode":1.5,"label":"x"})",
         "command create: argument `mode`: invalid type: floating point `1.5`, expected u8"},
        {"create", R"({"password":"0123456789","mode":0,"label":"x","chainId":-1})",
         "command create: argument `chainId`: invalid value: integer `-1`, expected u64"},
        // One past the largest 64-bit number is read as a fraction, never wrapped.
        {"create", R"({"password":"0123456789","mode":0,"label":"x","chainId":18446744073709551616})",
         "command create: argument `chainId`: invalid type: floating point `18446744073709552000.0`, expected u64"},
        {"create", R"({"password":"0123456789","duress":7,"mode":0,"label":"x"})",
         "command create: argument `duress`: invalid type: integer `7`, expected a string"},
        // The first bad argument in the table's order is the one reported.
        {"create", R"({"mode":"0"})", "command create: argument `password`: missing field `password`"},
        {"restore_shares", R"({"a":"1 x"})", "command restore_shares: argument `b`: missing field `b`"},
        {"check_words", R"({"answers":[[-1,"abandon"]]})",
         "command check_words: argument `answers`: invalid value: integer `-1`, expected usize"},
        {"check_words", R"({"answers":[[18446744073709551616,"abandon"]]})",
         "command check_words: argument `answers`: invalid type: floating point `18446744073709552000.0`, expected usize"},
        {"check_words", R"({"answers":[[1]]})",
         "command check_words: argument `answers`: invalid length 1, expected a tuple of size 2"},
        {"check_words", R"({"answers":["abandon"]})",
         "command check_words: argument `answers`: invalid type: string \"abandon\", expected a tuple of size 2"},
        {"check_words", R"({"answers":[[0.5,"abandon"]]})",
         "command check_words: argument `answers`: invalid type: floating point `0.5`, expected usize"},
        {"check_words", R"({"answers":{}})", "command check_words: argument `answers`: invalid type: map, expected a sequence"},
    };
    for (const Case& c : cases) {
        // Name and arguments are printed on failure, since many rows share a command.
        EXPECT_EQ(err(call(app, c.name, nlohmann::json::parse(c.args))), c.error) << c.name << ' ' << c.args;
    }
    // Nothing of the bodies ran: no vault file was made.
    EXPECT_FALSE(std::filesystem::exists(home.river()));
}

TEST(Dispatch, CommandsNeedingTheVaultAnswerLockedWhileNothingIsOpen) {
    TempHome home;
    App app;
    // The quotes are part of the string, so it can be pasted into JSON as a finished value.
    const std::string ann = R"("0x1111111111111111111111111111111111111111")";
    const std::string transfer =
        R"({"kind":"transfer","token":"0xEeeeeEeeeEeEeeEeEeEeeEEEeeeeEeeeeeeeEEeE","to":)" + ann + R"(,"amount":"1"})";
    // Arguments here are complete and well formed; otherwise the argument error would come first
    // and hide the answer being tested.
    const std::pair<std::string, std::string> cases[] = {
        {"session", "{}"},
        {"set_contract", R"({"address":)" + ann + "}"},
        {"sign", R"({"action":)" + transfer + "}"},
        {"backup_shares", R"({"password":"whatever"})"},
        {"backup_done", "{}"},
        {"reveal_words", R"({"password":"whatever"})"},
        {"upgrade_file", R"({"password":"whatever"})"},
        {"genesis", "{}"},
        {"rotate", "{}"},
        {"records", "{}"},
        {"contact_save", R"({"name":"Ann","address":)" + ann + "}"},
        {"contact_remove", R"({"address":)" + ann + "}"},
        {"agent_name", R"({"address":)" + ann + R"(,"name":"Bot"})"},
        {"known_address", R"({"address":)" + ann + "}"},
        {"export_activity", "{}"},
    };
    for (const auto& [name, args] : cases) {
        EXPECT_EQ(err(call(app, name, nlohmann::json::parse(args))), "the vault is locked") << name;
    }
    // These work as usual with nothing open.
    EXPECT_TRUE(ok(call(app, "describe", {{"action", nlohmann::json::parse(transfer)}})).is_string());
    EXPECT_TRUE(ok(call(app, "lock")).is_null());
    EXPECT_EQ(ok(call(app, "status")).dump(), R"({"exists":false,"unlocked":false})");
    // No file exists in the new home, so the password is never tried.
    EXPECT_EQ(err(call(app, "unlock", {{"password", "whatever"}})), "no vault on this computer yet");
    // Ten characters is the shortest password accepted, so create passes its earlier checks and
    // stops at the missing seed.
    EXPECT_EQ(err(call(app, "create", {{"password", "0123456789"}, {"mode", 0}, {"label", ""}})), "no seed to save");
}

// Without a HOME there is no data folder: the commands that need the vault
// file answer the folder's error; when the folder cannot be made, the
// system's reason.
TEST(Dispatch, DataFolderErrorsAreAnswered) {
    // HOME is changed three times within one App: removed, pointed at a plain file, then put back.
    TempHome home;
    App app;
    ::unsetenv("HOME");
    EXPECT_EQ(err(call(app, "status")), "unknown path");
    EXPECT_EQ(err(call(app, "unlock", {{"password", "whatever"}})), "unknown path");
    // The network is checked before the path is asked for, so 5 is refused even without a HOME.
    // The next call leaves chainId out, gets the default network and reaches the path error.
    EXPECT_EQ(err(call(app, "create", {{"password", "0123456789"}, {"mode", 0}, {"label", ""}, {"chainId", 5}})),
              "that network isn't supported");
    EXPECT_EQ(err(call(app, "create", {{"password", "0123456789"}, {"mode", 0}, {"label", ""}})), "unknown path");
    // A plain file used as HOME cannot contain a folder, so creating one below it fails with the
    // system's own text.
    write_bytes(home.root() / "file", "");
    ::setenv("HOME", (home.root() / "file").c_str(), 1);
    EXPECT_EQ(err(call(app, "status")), "Not a directory");
    ::setenv("HOME", home.root().c_str(), 1);
    // The same App recovers once HOME is valid, so an earlier failure must not be remembered.
    EXPECT_EQ(ok(call(app, "status")).dump(), R"({"exists":false,"unlocked":false})");
}

// A wrong password has one fixed text that also covers a damaged file; the other two kinds hand on
// the text they were given.
TEST(Dispatch, WrongPasswordCoreErrorAlwaysReadsTheSame) {
    EXPECT_EQ(error_text(CoreError::wrong_password()), "wrong password or damaged vault file");
    EXPECT_EQ(error_text(CoreError::keys_used_up("the hash chain has 5 links; rotate the vault keys")),
              "the hash chain has 5 links; rotate the vault keys");
    EXPECT_EQ(error_text(CoreError::library("seal failed")), "seal failed");
}

TEST(Dispatch, AnswerThatCannotBeWrittenIsAFailure) {
    // A label that is not UTF-8 (possible in a crafted file) cannot become
    // JSON text; the writer's message is the answer.
    Reply r = reply(CommandResult::success(std::string("\xff\xfe")));
    // The bytes FF and FE occur nowhere in valid UTF-8.
    EXPECT_FALSE(r.ok);
    // Looks for one word only, as the full sentence belongs to the JSON library.
    EXPECT_NE(r.value.find("UTF-8"), std::string::npos) << r.value;
}

}  // namespace
}  // namespace ostrel
