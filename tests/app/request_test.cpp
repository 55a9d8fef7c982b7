// The one request path (dispatch_request): its JSON reader against the
// library's parser, the envelope outcomes every host maps to its own format,
// and the one list of command names with everything made from it.
#include <fstream>
#include <set>
#include <sstream>

#include "command_names.h"
#include "test_support.h"

namespace ostrel {
namespace {
using namespace ostrel::testing;
using nlohmann::json;

// The reader must accept exactly what the library's parser accepts, with the
// same value: hosts answered through that parser before.
TEST(RequestReader, AgreesWithTheLibraryParser) {
    // No outcome is written beside a text, because the library's parser decides it. Several sit on
    // a limit: 18446744073709551615 is the largest unsigned 64-bit integer, and one more no longer
    // fits and is read as a floating-point number. The text with a zero byte is given its length,
    // 5, since a plain literal would end at that byte and test an unclosed string instead.
    const std::string texts[] = {
        "{}", "[]", " \t\r\n{ } ", "{\"a\":1}", "{\"a\" : [1, 2.5, -0, -1e3, 1E+2, 0.5e-1]}",
        "18446744073709551615", "18446744073709551616", "-9223372036854775808", "-9223372036854775809",
        "123456789012345678901234567890", "1.7976931348623157e309", "true", "false", "null", "\"\"",
        "\"a\\\"b\\\\c\\/d\\b\\f\\n\\r\\t\"", "\"\\u0000\\u00e9\\u20AC\\ud83d\\ude00\"", "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\"",
        "{\"cmd\":\"a\",\"cmd\":\"b\"}", "{\"x\":{\"y\":[1]},\"x\":2}", "[[[[[]]]]]", "[{}, {\"a\":[]}]",
        "\xEF\xBB\xBF{\"cmd\":\"status\"}", "\xEF\xBB{}", "\xEF{}",
        // Rejected, each for its own reason.
        "", "   ", "{", "}", "[1,]", "{\"a\":1,}", "{,}", "[,1]", "{\"a\" 1}", "{a:1}", "{'a':1}", "01", "-", "1.",
        ".5", "1e", "1e+", "+1", "0x10", "NaN", "Infinity", "tru", "nul", "nulls", "{} {}", "{}x", "[1 2]",
        "\"\\x\"", "\"\\u12\"", "\"\\uZZZZ\"", "\"\\ud83d\"", "\"\\ud83dx\"", "\"\\ude00\"", "\"\\ud83d\\u0041\"",
        std::string("\"a\0b\"", 5), "\"tab\there\"", "\"\x7f\"", "\"\xff\"", "\"\xc0\xaf\"", "\"\xe0\x80\xaf\"",
        "\"\xed\xa0\x80\"", "\"\xf4\x90\x80\x80\"", "\"\xc3\"", "\"abc", "[\"a\"", "{\"a\":", "/*c*/{}",
    };
    for (const std::string& t : texts) {
        // With false as the third argument a bad text gives a discarded value instead of an
        // exception.
        const json expected = json::parse(t, nullptr, false);
        json got;
        const bool ok = read_json_wiped(t, got);
        ASSERT_EQ(ok, !expected.is_discarded()) << t;
        if (!ok) continue;
        EXPECT_EQ(got, expected) << t;
        // The library's == treats the integer 1 and the float 1.0 as equal, so the type is
        // compared too. The dump catches what both miss, such as -0.0 against 0.0.
        EXPECT_EQ(got.type(), expected.type()) << t;
        EXPECT_EQ(got.dump(), expected.dump()) << t;
    }
    // Nesting as deep as the message goes, without recursion.
    const std::size_t depth = 300000;
    // A reader that called itself for each level would need 300000 nested calls here and could run
    // out of stack. Wiping has to walk down the same depth.
    json deep;
    ASSERT_TRUE(read_json_wiped(std::string(depth, '[') + std::string(depth, ']'), deep));
    wipe_json_texts(deep);
}

TEST(RequestReader, WipesEveryTextValue) {
    json v;
    ASSERT_TRUE(read_json_wiped(R"({"a":"secret words","b":["short",{"c":"x"}],"n":1})", v));
    // These references point at the strings inside v, so they show the stored bytes after the
    // wipe. The lengths stay: 12 zero bytes for "secret words" and 5 for "short", while the number
    // is untouched.
    const std::string& a = v["a"].get_ref<const std::string&>();
    const std::string& b = v["b"][0].get_ref<const std::string&>();
    wipe_json_texts(v);
    EXPECT_EQ(a, std::string(12, '\0'));
    EXPECT_EQ(b, std::string(5, '\0'));
    EXPECT_EQ(v["n"], 1);
}

// Gives a readable name to a status, so a failed comparison prints words. The final "?" equals no
// expected status, so a value outside the list fails the test.
const char* status_name(RequestStatus s) {
    switch (s) {
        case RequestStatus::answered: return "answered";
        case RequestStatus::not_an_object: return "not_an_object";
        case RequestStatus::no_command_name: return "no_command_name";
        case RequestStatus::unknown_command: return "unknown_command";
    }
    return "?";
}

TEST(DispatchRequest, EnvelopeOutcomes) {
    TempHome home;
    App app;
    PagelessHost host;
    // For an answered request, reply is the ok flag as one character followed by the value:
    // "1null" means success with null. If cmd appears twice the last one wins, shown in both
    // orders. A message that does not parse, even for text after a complete object, counts as
    // not_an_object. For unlock, null arguments and absent arguments give different errors.
    struct Case {
        std::string message;
        const char* status;
        std::string reply;  // "1" / "0" + text, for answered
    } cases[] = {
        {R"({"cmd":"status"})", "answered", R"(1{"exists":false,"unlocked":false})"},
        {"\xEF\xBB\xBF {\"cmd\":\"status\",\"args\":{}}\n", "answered", R"(1{"exists":false,"unlocked":false})"},
        {R"({"cmd":"lock","args":null})", "answered", "1null"},
        {R"({"cmd":"unlock","args":null})", "answered",
         "0command unlock: argument `password`: invalid type: null, expected a map"},
        {R"({"cmd":"unlock"})", "answered", "0command unlock: argument `password`: missing field `password`"},
        {R"({"cmd":"nope","cmd":"status"})", "answered", R"(1{"exists":false,"unlocked":false})"},
        {R"({"cmd":"status","cmd":"nope"})", "unknown_command", ""},
        {R"({"cmd":"Status"})", "unknown_command", ""},
        {R"({"cmd":5})", "no_command_name", ""},
        {R"({"args":{}})", "no_command_name", ""},
        {R"(["status"])", "not_an_object", ""},
        {R"("status")", "not_an_object", ""},
        {R"({"cmd":"status"} x)", "not_an_object", ""},
        {"", "not_an_object", ""},
    };
    for (const Case& c : cases) {
        const RequestAnswer a = dispatch_request(app, host, c.message);
        EXPECT_STREQ(status_name(a.status), c.status) << c.message;
        // The other statuses carry no reply to compare, so their empty expected text is not looked
        // at.
        if (a.status == RequestStatus::answered) {
            EXPECT_EQ((a.reply.ok ? "1" : "0") + a.reply.value, c.reply) << c.message;
        }
    }
}

// The filter and the handler are the caller's: a refused name is unknown
// before any handler runs, and the handler gets the arguments in place.
TEST(DispatchRequest, CallersFilterAndHandler) {
    App app;
    PagelessHost host;
    // Static, so the lambda below can use it without a capture. It outlives the test body, so it
    // is cleared in case the test is repeated in one process.
    static std::vector<std::string> seen;
    seen.clear();
    const CommandHandler recorder = [](App&, Host&, std::string_view name,
                                       const json& args) -> std::optional<Reply> {
        seen.push_back(std::string(name) + " " + args.dump());
        // No reply from the handler means it does not have this command, which the caller sees as
        // unknown_command, the same as a name the filter refuses.
        if (name == "missing") return std::nullopt;
        return Reply{true, "\"fine\""};
    };
    const CommandFilter only_status = [](std::string_view n) { return n == "status" || n == "missing"; };
    // lock is a real command, so only the filter can be what makes it unknown here.
    EXPECT_EQ(dispatch_request(app, host, R"({"cmd":"lock"})", only_status, recorder).status,
              RequestStatus::unknown_command);
    // This name passes the filter and reaches the handler, which then gives no reply.
    EXPECT_EQ(dispatch_request(app, host, R"({"cmd":"missing"})", only_status, recorder).status,
              RequestStatus::unknown_command);
    const RequestAnswer a = dispatch_request(app, host, R"({"cmd":"status","args":[1,{"k":"v"}]})", only_status, recorder);
    EXPECT_EQ(a.status, RequestStatus::answered);
    EXPECT_EQ(a.reply, (Reply{true, "\"fine\""}));
    // Without a handler even status is unknown.
    EXPECT_EQ(dispatch_request(app, host, R"({"cmd":"status"})", {}, nullptr).status, RequestStatus::unknown_command);
    // Exactly two calls reached the recorder: neither the refused lock nor the request without a
    // handler left an entry. Absent arguments arrive as an empty object, and given ones arrive
    // unchanged, even as an array.
    EXPECT_EQ(seen, (std::vector<std::string>{"missing {}", R"(status [1,{"k":"v"}])"}));
}

// The one list: every name is a command, none twice, and the list the build
// writes for the page and the browser tests is the same list in its order.
TEST(CommandNames, OneListForEveryone) {
    App app;
    PagelessHost host;
    // A set keeps one of each name, so a repeated name would make it smaller than kCommandCount.
    std::set<std::string_view> distinct(kCommandNames.begin(), kCommandNames.end());
    EXPECT_EQ(distinct.size(), kCommandCount);
    TempHome home;
    for (std::string_view name : kCommandNames) {
        if (name == "print_page") continue;  // asks the host
        // Only known is checked. Most of these calls lack their arguments or an open vault, and an
        // error answer still proves that the command exists.
        EXPECT_TRUE(call(app, std::string(name)).known) << name;
    }
    // If the file cannot be opened, text stays empty, the parse gives a discarded value and the
    // is_array assertion stops the test.
    std::ifstream in(std::string(OSTREL_BINARY_DIR) + "/generated/commands.json");
    std::stringstream text;
    text << in.rdbuf();
    const json listed = json::parse(text.str(), nullptr, false);
    ASSERT_TRUE(listed.is_array()) << text.str();
    // Arrays compare element by element, so the order must match as well as the names.
    EXPECT_EQ(listed, json(std::vector<std::string>(kCommandNames.begin(), kCommandNames.end())));
    std::ifstream script_in(std::string(OSTREL_BINARY_DIR) + "/generated/commands.js");
    std::stringstream script;
    script << script_in.rdbuf();
    const std::string js = script.str();
    const auto from = js.find("const COMMAND_NAMES = Object.freeze([");
    ASSERT_NE(from, std::string::npos) << js;
    // Cuts out the array with both brackets, hence the + 1: from 40 to 45 is 6 characters. The
    // first ']' is taken as the end, so this relies on no command name containing one. The cut
    // text must itself be valid JSON, with double quotes and no trailing comma.
    const auto open = js.find('[', from), close = js.find(']', from);
    EXPECT_EQ(json::parse(js.substr(open, close - open + 1), nullptr, false), listed);
}

}  // namespace
}  // namespace ostrel
