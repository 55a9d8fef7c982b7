/*
 * Pins how an action is read from JSON and how it is written back. One helper expects the reading
 * to fail and returns the message, the other expects success and returns the written text, so most
 * cases are pairs of input and exact output. Inputs are parsed first, so each has to be
 * well-formed JSON even where the action in it is wrong.
 */
#include <gtest/gtest.h>

#include "action_json.h"

namespace ostrel {
namespace {

// When a reading succeeds against expectation, the empty text makes the caller's comparison fail
// too, without touching an error that does not exist.
std::string read_error(const std::string& json_text) {
    auto r = deserialize_action(nlohmann::json::parse(json_text));
    EXPECT_FALSE(r.ok()) << json_text;
    return r.ok() ? std::string() : r.error().text;
}

// Sends the text through reader and writer. A failed reading is reported with its message and
// gives an empty string, since there is no action to write.
std::string written(const std::string& json_text) {
    auto r = deserialize_action(nlohmann::json::parse(json_text));
    EXPECT_TRUE(r.ok()) << json_text << ": " << (r.ok() ? "" : r.error().text);
    std::string out;
    if (r.ok()) write_action(out, *r);
    return out;
}

// The tail of the unknown-variant message, so the order of the names matters here.
const char* const kUnknownList =
    "one of `transfer`, `set_allowance`, `revoke`, `set_guardian`, `set_mode`, `set_relayer`, `rotate`";

// An action may be an object with `kind` or an array that starts with it. Array lengths in the
// messages leave the kind out: `["transfer","t"]` has length 1 and `["revoke"]` has 0. A number of
// the right type but out of range is an invalid value (256 for u8), while 1.0 is an invalid type
// even though it is whole.
TEST(ActionJson, ReaderMessages) {
    const std::pair<std::string, std::string> cases[] = {
        {R"("transfer")", "invalid type: string \"transfer\", expected internally tagged enum Action"},
        {R"(7)", "invalid type: integer `7`, expected internally tagged enum Action"},
        {R"({"agent":"a"})", "missing field `kind`"},
        {R"([])", "missing field `kind`"},
        {R"({"kind":"Transfer"})", std::string("unknown variant `Transfer`, expected ") + kUnknownList},
        {R"({"kind":7})", "invalid type: integer `7`, expected variant identifier"},
        {R"({"kind":"revoke"})", "missing field `agent`"},
        {R"({"kind":"set_allowance","agent":"a"})", "missing field `token`"},
        {R"({"kind":"revoke","agent":null})", "invalid type: null, expected a string"},
        {R"({"kind":"set_allowance","agent":"a","token":"t","daily_cap":"1","total_cap":"1","expiry":"5","recipient":"r"})",
         "invalid type: string \"5\", expected u64"},
        {R"({"kind":"set_mode","mode":256})", "invalid value: integer `256`, expected u8"},
        {R"({"kind":"set_mode","mode":1.0})", "invalid type: floating point `1.0`, expected u8"},
        {R"({"kind":"rotate","chain_head":"h","chain_len":4294967296,"wots_root":"r"})",
         "invalid value: integer `4294967296`, expected u32"},
        {R"({"kind":"set_relayer","relayer":"r","allowed":1})", "invalid type: integer `1`, expected a boolean"},
        {R"(["transfer","t"])", "invalid length 1, expected struct variant Action::Transfer with 3 elements"},
        {R"(["revoke"])", "invalid length 0, expected struct variant Action::Revoke with 1 element"},
    };
    for (const auto& [text, message] : cases) EXPECT_EQ(read_error(text), message) << text;
    // Surplus array elements fail too.
    EXPECT_FALSE(read_error(R"(["revoke","a","b"])").empty());
}

// Amounts are read as whole numbers up to 2^128 - 1, from text or from a plain JSON number. Text
// may carry surrounding spaces, Unicode ones included, one plus sign and leading zeros, all of
// which are gone from the written form.
TEST(ActionJson, Amounts) {
    const std::pair<std::string, std::string> reads[] = {
        {R"(" 42 ")", "42"},
        {R"("+42")", "42"},
        {R"("007")", "7"},
        {R"("\u00a042\u3000")", "42"},
        {R"(42)", "42"},
        {R"(18446744073709551615)", "18446744073709551615"},
        {R"("340282366920938463463374607431768211455")", "340282366920938463463374607431768211455"},
        {R"("0000000000000000000000000000000000000000001")", "1"},
    };
    for (const auto& [amount, digits] : reads) {
        // The amount comes out in quotes even when it went in as a bare number.
        EXPECT_EQ(written(R"({"kind":"transfer","token":"t","to":"x","amount":)" + amount + "}"),
                  R"({"kind":"transfer","token":"t","to":"x","amount":")" + digits + "\"}")
            << amount;
    }
    // Quoted values that are not whole numbers get the message about token units. The last one is
    // 2^128, one more than the largest amount accepted above.
    const char* const not_whole[] = {R"("")",    R"("  ")",  R"("+")",   R"("-")",    R"("-5")", R"("-0")",
                                     R"("4 2")", R"("1.0")", R"("1e3")", R"("0x10")", R"("++1")",
                                     R"("340282366920938463463374607431768211456")"};
    for (const char* amount : not_whole) {
        EXPECT_EQ(read_error(std::string(R"({"kind":"transfer","token":"t","to":"x","amount":)") + amount + "}"),
                  "amount must be a whole number of token units")
            << amount;
    }
    // Values that are neither text nor an unsigned 64-bit integer fail earlier, with a different
    // message. 18446744073709551616 is 2^64, so it is accepted in quotes only.
    const char* const untagged[] = {"18446744073709551616", "-1", "1.5", "1e3", "true", "null", "[]", "{}"};
    for (const char* amount : untagged) {
        EXPECT_EQ(read_error(std::string(R"({"kind":"transfer","token":"t","to":"x","amount":)") + amount + "}"),
                  "data did not match any variant of untagged enum N")
            << amount;
    }
}

TEST(ActionJson, WrittenFormNormalisesAllButTexts) {
    // Members come out in a fixed order whatever the input order, `extra` is dropped and " +0012"
    // shrinks to "12", but the mixed case of `to` stays.
    EXPECT_EQ(written(R"({"amount":" +0012","to":"0xAbC","token":"x","kind":"transfer","extra":1})"),
              R"({"kind":"transfer","token":"x","to":"0xAbC","amount":"12"})");
    // Keys of other variants are ignored even when their values are invalid.
    EXPECT_EQ(written(R"({"kind":"revoke","agent":" A\"\\\n","amount":"nope","zzz":[1]})"),
              R"({"kind":"revoke","agent":" A\"\\\n"})");
    // The array form is written as an object.
    EXPECT_EQ(written(R"(["transfer","t","to","5"])"), R"({"kind":"transfer","token":"t","to":"to","amount":"5"})");
    // The caps become text, so 0 turns into "0", while the expiry remains a number.
    EXPECT_EQ(written(R"({"kind":"set_allowance","agent":"a","token":"t","daily_cap":0,"total_cap":"10","expiry":9,"recipient":"é"})"),
              R"({"kind":"set_allowance","agent":"a","token":"t","daily_cap":"0","total_cap":"10","expiry":9,"recipient":"é"})");
    // An empty text counts as present and is kept.
    EXPECT_EQ(written(R"({"kind":"set_guardian","guardian":"g","evacuate_to":""})"),
              R"({"kind":"set_guardian","guardian":"g","evacuate_to":""})");
    EXPECT_EQ(written(R"({"kind":"set_mode","mode":9})"), R"({"kind":"set_mode","mode":9})");
    EXPECT_EQ(written(R"({"kind":"set_relayer","relayer":"r","allowed":false})"),
              R"({"kind":"set_relayer","relayer":"r","allowed":false})");
    // The largest u32 still passes; one more is refused in ReaderMessages.
    EXPECT_EQ(written(R"({"kind":"rotate","chain_head":"h","chain_len":4294967295,"wots_root":"w"})"),
              R"({"kind":"rotate","chain_head":"h","chain_len":4294967295,"wots_root":"w"})");
    auto r = deserialize_action(nlohmann::json::parse(R"({"kind":"set_mode","mode":2})"));
    // Stops the test here on failure, because the next line dereferences the result.
    ASSERT_TRUE(r.ok());
    // Kinds count from 1 in the order of kUnknownList, where set_mode is fifth. kind_word in
    // user_files.cpp has "Mode" at the same index.
    EXPECT_EQ(action_kind(*r), 5);
}

}  // namespace
}  // namespace ostrel
