/*
 * Drives the JSON reader with two small structs whose rule tables tell it how to fill them, and
 * checks values and exact error messages. The same struct is reached by two routes: from_text
 * reads while it scans, so errors carry a line and column, while from_value first parses into a
 * value and then reads that, which changes key order, duplicate handling and messages. err turns
 * either outcome into one string so that tables of cases can be compared directly. Further tests
 * cover parse, dump, describe and write_string, and one of them switches the process locale for a
 * while, then sets it back to "C".
 */
#include "json.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace ostrel {
namespace {

struct Inner {
    std::uint64_t id = 0;
    bool on = false;
};

struct Demo {
    std::string name;
    std::uint8_t mode = 0;
    std::uint32_t count = 0;
    std::int64_t delta = 0;
    std::optional<std::uint64_t> opt;
    std::vector<Inner> list;
    // The non-zero initial value lets the tests tell a member left at its default (9) from one set
    // by the input (0).
    std::uint64_t extra = 9;
};

}  // namespace

namespace json {
// An explicit specialization has to be declared before the first use that would instantiate it, so
// this one stands ahead of Read<Demo>, whose list holds Inner elements.
template <>
struct Read<Inner> {
    static Result<Inner> from(const Reader& r, const Node& n) {
        // Neither rule has kDefault, so leaving out either key is an error: {"id":1} ends in
        // "missing field `on`".
        static const std::vector<FieldRule<Inner>> rules = {field("id", &Inner::id), field("on", &Inner::on)};
        return read_struct(r, n, "Inner", rules);
    }
};
template <>
struct Read<Demo> {
    static Result<Demo> from(const Reader& r, const Node& n) {
        // Rule order carries meaning. An array fills members by position, so ["a",1,2] sets name,
        // mode and count, and when several required keys are absent the first rule is the one
        // reported: {"count":2} lacks both name and mode, and the message names name. Reordering
        // the rules changes both results.
        static const std::vector<FieldRule<Demo>> rules = {
            field("name", &Demo::name),
            field("mode", &Demo::mode),
            field("count", &Demo::count),
            field("delta", &Demo::delta, kDefault),
            field("opt", &Demo::opt, kDefault),
            field("list", &Demo::list, kDefault),
            field("extra", &Demo::extra, kDefault),
        };
        return read_struct(r, n, "Demo", rules);
    }
};
}  // namespace json

namespace {

Result<Demo> from_text(std::string_view t) {
    return json::read_text<Demo>(t, [](const json::Reader& r, const json::Node& n) { return json::Read<Demo>::from(r, n); });
}

Result<Demo> from_value(std::string_view t) {
    auto v = json::parse(t);
    // Syntax errors end the read here; the error is moved out because the parse result and
    // Result<Demo> are different types.
    if (!v.ok()) return std::move(v).error();
    return json::read_value<Demo>(*v, [](const json::Reader& r, const json::Node& n) { return json::Read<Demo>::from(r, n); });
}

// The "<ok>" text matches none of the expected messages, so a read that wrongly succeeds fails its
// comparison.
std::string err(const Result<Demo>& r) { return r.ok() ? std::string("<ok>") : r.error().text; }

TEST(JsonRead, ObjectFormDefaultsAndUnknownKeys) {
    auto d = from_text(R"( {"zz": {"deep": [1, {"x": null}]}, "count": 7, "mode": 255, "name": "a\u00e9\n"} )");
    ASSERT_TRUE(d.ok()) << err(d);
    EXPECT_EQ(d->name, "a\xC3\xA9\n");
    EXPECT_EQ(d->mode, 255);
    EXPECT_EQ(d->count, 7u);
    EXPECT_FALSE(d->opt.has_value());
    EXPECT_TRUE(d->list.empty());
    EXPECT_EQ(d->extra, 9u);

    // Empty and zero values satisfy the required fields, since presence is what counts. The list
    // mixes the object and the array form of Inner, and opt takes the largest unsigned 64-bit
    // number.
    auto full = from_text(R"({"name":"","mode":0,"count":0,"delta":-5,"opt":18446744073709551615,)"
                          R"("list":[{"id":1,"on":true},[2,false]],"extra":0})");
    ASSERT_TRUE(full.ok()) << err(full);
    EXPECT_EQ(full->delta, -5);
    EXPECT_EQ(full->opt, 18446744073709551615ull);
    // A fatal check, because the lines after it index the second element.
    ASSERT_EQ(full->list.size(), 2u);
    EXPECT_EQ(full->list[1].id, 2u);
    EXPECT_FALSE(full->list[1].on);
    EXPECT_EQ(full->extra, 0u);
}

// Messages of a text read carry the position where reading stopped.
TEST(JsonRead, TextMessages) {
    struct Case {
        const char* text;
        const char* message;
    };
    // Columns count from 1 and scalar errors point at the last character of the token: in
    // {"name":"a","mode":256 the digits fill columns 20 to 22, so 22 is reported. A container of
    // the wrong type is reported one column before its bracket, and a missing field at the closing
    // brace. Integers that fit 64 bits but not the member are an "invalid value";
    // 18446744073709551616 is 2^64, one too many for any 64-bit integer, so it turns into a
    // floating point number and becomes an "invalid type".
    const Case cases[] = {
        {R"({"mode":1,"count":2})", "missing field `name` at line 1 column 20"},
        {R"({"count":2})", "missing field `name` at line 1 column 11"},
        {R"({"name":"a","name":"b","mode":1,"count":1})", "duplicate field `name` at line 1 column 18"},
        {R"({"name":"a","mode":256,"count":1})", "invalid value: integer `256`, expected u8 at line 1 column 22"},
        {R"({"name":"a","mode":-1,"count":1})", "invalid value: integer `-1`, expected u8 at line 1 column 21"},
        {R"({"name":"a","mode":1,"count":4294967296})",
         "invalid value: integer `4294967296`, expected u32 at line 1 column 39"},
        {R"({"name":"a","mode":1.0,"count":1})", "invalid type: floating point `1.0`, expected u8 at line 1 column 22"},
        {R"({"name":"a","mode":1e3,"count":1})",
         "invalid type: floating point `1000.0`, expected u8 at line 1 column 22"},
        {R"({"name":"a","mode":1,"count":18446744073709551616})",
         "invalid type: floating point `18446744073709552000.0`, expected u32 at line 1 column 49"},
        {R"({"name":"a","mode":1,"count":1,"delta":9223372036854775808})",
         "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 58"},
        {R"({"name":5,"mode":1,"count":1})", "invalid type: integer `5`, expected a string at line 1 column 9"},
        {R"({"name":null})", "invalid type: null, expected a string at line 1 column 12"},
        {R"({"name":true})", "invalid type: boolean `true`, expected a string at line 1 column 12"},
        {R"({"name":[1]})", "invalid type: sequence, expected a string at line 1 column 8"},
        {R"({"name":{}})", "invalid type: map, expected a string at line 1 column 8"},
        {R"({"name":"x","mode":"3","count":1})", "invalid type: string \"3\", expected u8 at line 1 column 22"},
        {R"({"name":"x","mode":1,"count":1,"list":{}})", "invalid type: map, expected a sequence at line 1 column 38"},
        {R"({"name":"x","mode":1,"count":1,"list":[{"id":1}]})", "missing field `on` at line 1 column 47"},
        {R"({"name":"x","mode":1,"count":1,"list":[[1]]})",
         "invalid length 1, expected struct Inner with 2 elements at line 1 column 42"},
        {R"({"name":"x","mode":1,"count":1,"list":[[1,true,3]]})", "trailing characters at line 1 column 48"},
        {R"({"name":"x","mode":1,"count":1,"list":[7]})",
         "invalid type: integer `7`, expected struct Inner at line 1 column 40"},
        {R"("abc")", "invalid type: string \"abc\", expected struct Demo at line 1 column 5"},
        {R"({"name":"x","mode":1,"count":1} x)", "trailing characters at line 1 column 33"},
        {"{\"name\":\"x\",\n\"mode\":1,\n\"count\":1}\n\n,", "trailing characters at line 5 column 1"},
        {R"({"name":"x","mode":1,)", "EOF while parsing an object at line 1 column 21"},
        {R"({"name":"x)", "EOF while parsing a string at line 1 column 10"},
        {R"({"name":"x","mode":tru})", "expected ident at line 1 column 23"},
        {"", "EOF while parsing a value at line 1 column 0"},
        {R"({"name":"x",})", "trailing comma at line 1 column 13"},
        {R"({"name" "x"})", "expected `:` at line 1 column 9"},
        {R"({name:1})", "key must be a string at line 1 column 2"},
        {R"({"name":"a)" "\x01" R"("})", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 11"},
        {R"({"name":"\q"})", "invalid escape at line 1 column 11"},
        {R"({"name":"x","mode":01})", "invalid number at line 1 column 21"},
        {R"({"name":"x","mode":1e999})", "number out of range at line 1 column 24"},
        {"{\"name\":\"\xFF\"}", "invalid unicode code point at line 1 column 10"},
        // A type error before a later syntax error is reported first, as a
        // streaming reader would.
        {R"({"mode":300,"name":)", "invalid value: integer `300`, expected u8 at line 1 column 11"},
        // A syntax error inside an ignored value still fails.
        {R"({"other":[1,2,}, "name":"x","mode":1,"count":1})", "expected value at line 1 column 15"},
    };
    for (const auto& c : cases) EXPECT_EQ(err(from_text(c.text)), c.message) << c.text;
}

// The parsed-value form: keys in ascending byte order, last value wins, no
// positions, surplus array elements reported by count.
TEST(JsonRead, ParsedValueForm) {
    // The text form rejects this repeated key as a duplicate; here the parsed value has already
    // kept only "b".
    auto d = from_value(R"({"name":"a","name":"b","mode":1,"count":2})");
    ASSERT_TRUE(d.ok()) << err(d);
    EXPECT_EQ(d->name, "b");

    struct Case {
        const char* text;
        const char* message;
    };
    // Wrong types are met in key order, but missing fields are looked for in rule order:
    // {"mode":1} lacks count and name, and name is reported. An array of two stops short of the
    // required count, while one of eight exceeds the seven rules, hence the two different length
    // messages.
    const Case cases[] = {
        // "count" sorts before "mode" and "name": its failure is the one reported.
        {R"({"name":1,"mode":300,"count":-1})", "invalid value: integer `-1`, expected u32"},
        {R"({"name":1,"mode":300})", "invalid value: integer `300`, expected u8"},
        {R"({"mode":1})", "missing field `name`"},
        {R"(["a",1])", "invalid length 2, expected struct Demo with 7 elements"},
        {R"(["a",1,2,0,null,[],0,"x"])", "invalid length 8, expected fewer elements in array"},
        {R"(true)", "invalid type: boolean `true`, expected struct Demo"},
        {R"({"name":"a","mode":1,"count":-0})", "invalid type: floating point `-0.0`, expected u32"},
    };
    for (const auto& c : cases) EXPECT_EQ(err(from_value(c.text)), c.message) << c.text;

    // Three elements are just enough, as the other four rules all have defaults.
    auto arr = from_value(R"(["a",1,2])");
    ASSERT_TRUE(arr.ok()) << err(arr);
    EXPECT_EQ(arr->count, 2u);
    EXPECT_EQ(arr->extra, 9u);
}

TEST(JsonRead, DescribesFloatsAndTexts) {
    struct Case {
        const char* text;
        const char* described;
    };
    // Floats are written without an exponent and with at least one decimal, so -2.5e2 becomes
    // -250.0. The integer one below the signed 64-bit minimum turns into a float, while the
    // minimum itself stays an integer. Underflow such as 1e-400 gives zero with its sign kept,
    // unlike the overflow 1e999, which is an error.
    const Case cases[] = {
        {"1.5", "floating point `1.5`"},
        {"0.000001", "floating point `0.000001`"},
        {"-2.5e2", "floating point `-250.0`"},
        {"1e21", "floating point `1000000000000000000000.0`"},
        {"-9223372036854775809", "floating point `-9223372036854776000.0`"},
        {"-9223372036854775808", "integer `-9223372036854775808`"},
        {"1e-400", "floating point `0.0`"},
        {"-0.0001e-400", "floating point `-0.0`"},
        {R"("a\"b\\c\td\u0001")", R"(string "a\"b\\c\td\u{1}")"},
        {"[]", "sequence"},
        {"{}", "map"},
        {"null", "null"},
        {"false", "boolean `false`"},
    };
    for (const auto& c : cases) {
        auto d = json::parse_document(c.text);
        EXPECT_EQ(json::describe(d.root), c.described) << c.text;
    }
    // Within range although the exponent alone is not.
    EXPECT_EQ(json::describe(json::parse_document("0.00001e309").root),
              "floating point `1" + std::string(304, '0') + ".0`");
}

// The host may switch the process to a locale whose decimal mark is a comma;
// numbers must read the same. The locale is built for the test when the
// system lacks it.
TEST(JsonRead, NumbersIgnoreTheProcessLocale) {
    const char* const names[] = {"de_DE.UTF-8", "fr_FR.UTF-8"};
    const char* chosen = nullptr;
    for (const char* name : names) {
        // setlocale returns null and leaves the locale as it was when the name is not installed,
        // so the loop can simply try the next one.
        if (std::setlocale(LC_NUMERIC, name)) {
            chosen = name;
            break;
        }
    }
    // The process id keeps test processes that run at the same time out of each other's directory.
    const std::filesystem::path dir =
        std::filesystem::path(::testing::TempDir()) / ("ostrel_locale_" + std::to_string(getpid()));
    if (chosen == nullptr) {
        std::filesystem::create_directories(dir);
        const std::string cmd = "localedef -i de_DE -f UTF-8 '" + (dir / "de_DE.UTF-8").string() + "' >/dev/null 2>&1";
        // The order matters: the locale must be built and LOCPATH must point at it before
        // setlocale looks it up by name.
        if (std::system(cmd.c_str()) == 0 && setenv("LOCPATH", dir.c_str(), 1) == 0 &&
            std::setlocale(LC_NUMERIC, "de_DE.UTF-8"))
            chosen = "de_DE.UTF-8";
    }
    if (chosen == nullptr) {
        std::filesystem::remove_all(dir);
        GTEST_SKIP() << "no locale with a decimal comma";
    }
    // Without a comma as decimal mark the checks below would pass without testing anything.
    ASSERT_STREQ(std::localeconv()->decimal_point, ",");
    // Both numbers are read while the comma is active, and compared only after the locale,
    // environment and directory are restored. A conversion that follows the locale would stop at
    // the point and read 1.5 as 1.
    const std::string one_and_a_half = json::describe(json::parse_document("1.5").root);
    const std::string small = json::describe(json::parse_document("2.5e-3").root);
    std::setlocale(LC_NUMERIC, "C");
    unsetenv("LOCPATH");
    std::filesystem::remove_all(dir);
    EXPECT_EQ(one_and_a_half, "floating point `1.5`");
    EXPECT_EQ(small, "floating point `0.0025`");
}

TEST(JsonParse, DepthLimitAndValues) {
    // Recursion without a bound could exhaust the stack on this input. The parser stops at the
    // 129th bracket, hence column 129.
    std::string deep(100000, '[');
    auto r = json::parse(deep);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text, "recursion limit exceeded at line 1 column 129");
    // Exactly 128 levels are accepted; one more is refused even when every bracket is closed.
    std::string ok_depth = std::string(128, '[') + std::string(128, ']');
    EXPECT_TRUE(json::parse(ok_depth).ok());
    EXPECT_FALSE(json::parse(std::string(129, '[') + std::string(129, ']')).ok());

    // The two surrogate escapes join into one code point, U+1F600, written as four UTF-8 bytes.
    // The dump also shows keys sorted and the later "b" winning.
    auto v = json::parse(R"( {"b":1,"a":[true,null,-3,2.5,"\ud83d\ude00"],"b":2} )");
    ASSERT_TRUE(v.ok()) << v.error().text;
    EXPECT_EQ(json::dump(*v).value(), "{\"a\":[true,null,-3,2.5,\"\xF0\x9F\x98\x80\"],\"b\":2}");
    EXPECT_EQ(json::parse("[1] 2").error().text, "trailing characters at line 1 column 5");
    EXPECT_EQ(json::parse(R"("\udc00")").error().text, "lone leading surrogate in hex escape at line 1 column 7");
}

// Random texts built from JSON's own characters: the parser must end every
// one with a value or a positioned message, and what parses must write and
// parse back to the same value.
TEST(JsonParse, RandomTextsNeverBreakIt) {
    // Besides JSON's characters there is a control byte, the two halves of a UTF-8 sequence and
    // 0xFF, which is invalid anywhere in UTF-8. The letter after \xFF must not be a hex digit, or
    // it would become part of the escape.
    const char alphabet[] = "{}[]:,\"\\ \n0123456789-+.eEtruefalsnl\x01\xC3\xA9\xFFuabc";
    // A fixed start makes each run produce the same texts. It must not be zero, because the shifts
    // and xors below would then return zero for ever.
    std::uint64_t x = 0x9E3779B97F4A7C15ull;
    auto next = [&] {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        return x;
    };
    for (int round = 0; round < 20000; ++round) {
        std::string t;
        const std::size_t len = next() % 40;
        // The subtraction keeps the terminating NUL of the array out of the choice.
        for (std::size_t k = 0; k < len; ++k) t.push_back(alphabet[next() % (sizeof alphabet - 1)]);
        auto v = json::parse(t);
        if (!v.ok()) {
            EXPECT_NE(v.error().text.find(" at line "), std::string::npos) << t;
            continue;
        }
        auto text = json::dump(*v);
        ASSERT_TRUE(text.ok()) << t;
        auto again = json::parse(*text);
        ASSERT_TRUE(again.ok()) << *text;
        // Values are compared instead of texts, since dump drops spacing and duplicate keys and
        // sorts the rest.
        EXPECT_EQ(*again, *v) << t;
    }
    std::string nested;
    for (int k = 0; k < 5000; ++k) nested += "{\"a\":[";
    // Each repeat opens an object and an array, so both kinds count towards the limit. Searching
    // backwards from position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(json::parse(nested).error().text.rfind("recursion limit exceeded", 0), 0u);
}

TEST(JsonWrite, EscapingMatchesDump) {
    std::string all;
    // Covers the control characters from 1 up, the quote, the backslash and 0x7F; two- and
    // three-byte UTF-8 sequences follow.
    for (int c = 1; c < 0x80; ++c) all.push_back(static_cast<char>(c));
    all += "\xC3\xA9\xE2\x82\xAC";
    std::string mine;
    ASSERT_TRUE(json::write_string(mine, all));
    EXPECT_EQ(mine, json::dump(json::Value(all)).value());
    EXPECT_NE(mine.find("\\u001f"), std::string::npos);
    EXPECT_NE(mine.find("\x7F"), std::string::npos);

    std::string bad;
    // A lead byte without its continuation is refused, and the output string is left empty.
    EXPECT_FALSE(json::write_string(bad, "\xC3"));
    EXPECT_TRUE(bad.empty());
    EXPECT_FALSE(json::dump(json::Value("\xFF")).ok());
}

}  // namespace
}  // namespace ostrel
