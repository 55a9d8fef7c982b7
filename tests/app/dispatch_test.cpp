#include <gtest/gtest.h>

#include "test_support.h"

namespace ostrel {
namespace {
using namespace ostrel::testing;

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
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, (Reply{false, "no page here"}));
    host.error.reset();
    r = dispatch_command(app, host, "print_page", nlohmann::json::object());
    EXPECT_EQ(*r, (Reply{true, "null"}));
    EXPECT_EQ(host.prints, 2);
}

}  // namespace
}  // namespace ostrel
