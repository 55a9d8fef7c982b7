// The page may send any JSON as a command's arguments. Every command is
// called here with seeded random arguments of every shape, with no vault,
// with an open vault whose saves fail, and with an open vault on disk; each
// call must answer (a value or an error text) and leave the program usable.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "command_names.h"
#include "json.h"
#include "test_support.h"

namespace ostrel {
namespace {
using namespace ostrel::testing;
using nlohmann::json;

// Used both to open the test vaults and as one of the values `text()` offers, so commands that ask
// for a password get the right one now and then and go past the password check.
constexpr const char* kPassword = "0123456789";
// The address the small vault holds. `text()` and `payload()` offer it too, so that a sync report
// can name the vault it is applied to.
constexpr const char* kRiver = "0x1111111111111111111111111111111111111111";

// The shape a command expects for one argument. `good()` has one case for each value, and a value
// added here without a case there would yield null.
enum class Arg { Str, OptStr, U8, OptU64, Answers, Action, Frames, Strings };

struct CommandArgs {
    const char* name;
    std::vector<std::pair<const char*, Arg>> keys;
};

// The entries must stay in the order of `kCommandNames`, which the first test compares. Entries
// and keys are also drawn by position, so moving one changes which cases the fixed seed produces.
const std::vector<CommandArgs>& commands() {
    static const std::vector<CommandArgs> table = {
        {"status", {}},
        {"session", {}},
        {"new_seed", {}},
        {"check_words", {{"answers", Arg::Answers}}},
        {"restore_words", {{"words", Arg::Str}}},
        {"restore_shares", {{"a", Arg::Str}, {"b", Arg::Str}}},
        {"lock", {}},
        {"create",
         {{"password", Arg::Str}, {"duress", Arg::OptStr}, {"mode", Arg::U8}, {"label", Arg::Str},
          {"chainId", Arg::OptU64}}},
        {"unlock", {{"password", Arg::Str}}},
        {"set_contract", {{"address", Arg::Str}}},
        {"describe", {{"action", Arg::Action}}},
        {"sign", {{"action", Arg::Action}}},
        {"backup_shares", {{"password", Arg::Str}}},
        {"backup_done", {}},
        {"reveal_words", {{"password", Arg::Str}}},
        {"upgrade_file", {{"password", Arg::Str}, {"duress", Arg::OptStr}}},
        {"apply_frames", {{"framesIn", Arg::Frames}}},
        {"genesis", {{"guardian", Arg::OptStr}, {"evacuateTo", Arg::OptStr}}},
        {"rotate", {}},
        {"chains", {}},
        {"records", {}},
        {"contact_save", {{"name", Arg::Str}, {"address", Arg::Str}}},
        {"contact_remove", {{"address", Arg::Str}}},
        {"agent_name", {{"address", Arg::Str}, {"name", Arg::Str}}},
        {"known_address", {{"address", Arg::Str}}},
        {"save_frames", {{"name", Arg::Str}, {"framesOut", Arg::Strings}}},
        {"export_activity", {}},
        {"print_page", {}},
    };
    return table;
}

// All random choices come from the one engine, so a seed fixes the whole run. Adding, removing or
// reordering a single draw changes every later case, which matters when a failure is to be
// repeated by its case number.
class Gen {
public:
    explicit Gen(std::uint64_t seed) : rng_(seed) {}

    // `n` must not be zero, since the remainder would be undefined. That is why `text()` tests for
    // an empty string or list before it picks from one.
    std::size_t below(std::size_t n) { return static_cast<std::size_t>(rng_() % n); }
    // `below(100)` gives 0 to 99, so `chance(15)` holds for the 15 values 0 to 14, `chance(0)`
    // would never hold and `chance(100)` would always hold.
    bool chance(unsigned percent) { return below(100) < percent; }
    // Set when the case's arguments hold a text that is not UTF-8.
    bool bad_utf8 = false;
    // Texts worth offering back: share texts and words the vault answered.
    std::vector<std::string> learned;

    // The first 16 characters of the table are the lower-case digits and the last 6 the upper-case
    // letters, so the bound 16 or 22 decides whether capitals can appear. An odd `digits` gives
    // text that is not whole bytes.
    std::string hex(std::size_t digits, bool mixed_case) {
        static constexpr char kHex[] = "0123456789abcdefABCDEF";
        std::string s;
        for (std::size_t i = 0; i < digits; ++i) s.push_back(kHex[below(mixed_case ? 22 : 16)]);
        return s;
    }

    std::string text() {
        switch (below(24)) {
            case 0: return "";
            case 1: return " \t\n";
            case 2: return kPassword;
            case 3: return "0x" + hex(40, chance(50));
            case 4: return hex(40, false);
            case 5: return kRiver;
            // 0 to 69 digits: a bare "0x", odd counts, and lengths on both sides of the 40 digits
            // of an address.
            case 6: return "0x" + hex(below(70), true);
            // The explicit length keeps the NUL and the b; built from the literal alone, the
            // string would end after the a.
            case 7: return std::string("a\0b", 3);
            // The flag is set before the text is returned so that `call_checked` skips its UTF-8
            // test for this case: an error text may quote these bytes.
            case 8: bad_utf8 = true; return std::string("\xff\xfe\xc3", 3);
            case 9: bad_utf8 = true; return std::string("ok\x80\xc0\xaf", 5);
            case 10: return "../../.." + std::string(below(2) ? "/etc/passwd" : "\\x");
            case 11: return std::string("/\x01\x1f\x7f\n\r");
            // One character repeated 2^10 to 2^17 times, which is 1024 to 131072 bytes.
            case 12: return std::string(1u << (10 + below(8)), static_cast<char>("a/.-"[below(4)]));
            case 13: return "\xe2\x80\x83 42 \xe3\x80\x80";
            case 14: return "+0012";
            case 15: return "340282366920938463463374607431768211456";  // 2^128
            // 2^128 - 1, the largest unsigned 128-bit value; the case above is one past it, so the
            // two sit on either side of the limit.
            case 16: return "340282366920938463463374607431768211455";
            // 2^64, one more than an unsigned 64-bit integer can hold.
            case 17: return "18446744073709551616";
            case 18: return "-1";
            case 19: return "\xc3\xa9t\xc3\xa9 \xf0\x9f\x94\x91 vault";
            case 20: return frame_text();
            // Until an answer has been learned there is nothing to give back, so a short fixed
            // text stands in.
            case 21: return learned.empty() ? "1 abandon" : learned[below(learned.size())];
            case 22: {
                // 23 words and a last one make 24, a full BIP-39 length. With "art" the checksum
                // is right and with "zoo" it is wrong, so both a restorable phrase and a near miss
                // are offered.
                std::string s;
                for (int i = 0; i < 23; ++i) s += "abandon ";
                return s + (chance(50) ? "art" : "zoo");
            }
            default: {
                std::string s = learned.empty() ? std::string(kRiver) : learned[below(learned.size())];
                // Replaces up to three characters of a good text with ASCII bytes, control
                // characters and NUL included. With k at 0, a quarter of the time, the text stays
                // as it was.
                for (std::size_t k = below(4); k > 0 && !s.empty(); --k) s[below(s.size())] = static_cast<char>(below(128));
                return s;
            }
        }
    }

    std::string frame_text() {
        // Number fields here include 2^64 - 1, which still fits 64 bits, and 2^64, which does not,
        // as well as a zero, a plus sign, an empty field and an extra slash. Random damage would
        // hardly ever hit such values.
        static const char* const kFixed[] = {
            "OL1/1/1/00000000/",
            "OL1/0/1/0/x",
            "OL1/2/1/0/x",
            "OL1/1/18446744073709551615/ffffffff/x",
            "OL1/18446744073709551615/18446744073709551615/0/x",
            "OL1/1/18446744073709551616/0/x",
            "OL1/1/4096/0/MFRGG",
            "OL1/1/4097/0/MFRGG",
            "OL1/+1/01/abcdef12/MFRGG",
            "OL1/1/2/123456789/x",
            "ol1/1/1/0/x",
            "OL1/1/1/0/a/b",
            "OL1//1/0/x",
        };
        return kFixed[below(std::size(kFixed))];
    }

    // A payload the companion might send, good or broken.
    std::string payload() {
        // Values 4 to 9 fall to the default, so six payloads in ten are sync reports.
        switch (below(10)) {
            case 0: return "hello";
            // Well-formed JSON, 200 arrays deep, so a refusal has to come from the nesting and not
            // from the syntax.
            case 1: return std::string(200, '[') + std::string(200, ']');
            case 2: return R"({"type":"genesis"})";
            case 3:
                // 2176 digits are 1088 bytes and 48 digits are 24. The sealed part has 0 to 399
                // digits, so it can be empty or an odd count that is not whole bytes.
                return json{{"type", "sync-kem"}, {"ct", hex(2176, false)}, {"nonce", hex(48, false)},
                            {"sealed", hex(below(400), false)}}
                    .dump();
            default: {
                json agents = json::array();
                // One list in ten holds 3000 agents; the others hold none, one or two.
                for (std::size_t k = chance(10) ? 3000 : below(3); k > 0; --k)
                    agents.push_back({{"agent", "0x" + hex(40, false)},
                                      {"token", chance(50) ? "0x" + std::string(40, '0') : "0x" + hex(40, false)},
                                      {"daily_cap", chance(80) ? "7" : text()}, {"total_cap", "5"},
                                      {"expiry", chance(80) ? json(below(9)) : number()},
                                      {"recipient", "0x" + hex(40, false)}, {"left_today", "1"}, {"left_total", "2"}});
                json executed = json::array();
                // Nonces are drawn from 0 to 3 independently, so two entries can carry the same
                // one.
                for (std::size_t k = below(3); k > 0; --k)
                    executed.push_back({{"nonce", below(4)}, {"ok", chance(50)}, {"tx", "0x" + hex(64, false)}});
                // Each small range stays near what the small vault can hold, so that many reports
                // get past the first checks; the remaining draws put in a hostile number or text.
                json report = {{"type", "sync"}, {"river", chance(80) ? kRiver : text()},
                               {"nonce", chance(85) ? json(below(5)) : number()},
                               {"chain_used", chance(85) ? json(below(6)) : number()},
                               {"next_leaf", chance(85) ? json(below(6)) : number()},
                               {"mode", chance(85) ? json(below(3)) : number()},
                               {"epoch", chance(85) ? json(below(2)) : number()},
                               {"executed", executed}, {"agents", agents}};
                // nlohmann's default object keeps its keys sorted, so the first entry is "agents"
                // and that is the field dropped.
                if (chance(20)) report.erase(report.begin());
                // A text drawn above may not be UTF-8, and a plain `dump()` would throw on it. The
                // `replace` handler writes the replacement character instead, so the payload can
                // still be framed.
                return report.dump(-1, ' ', false, json::error_handler_t::replace);
            }
        }
    }

    // The frames of a payload, clean or damaged in one way.
    json frames() {
        json out = json::array();
        // In this branch the entries have nothing to do with one another, and the list may be
        // empty.
        if (chance(15)) {
            for (std::size_t k = below(4); k > 0; --k) out.push_back(chance(50) ? frame_text() : text());
            return out;
        }
        auto fs = frames_of(payload());
        // Frames are offered out of order, since they may arrive that way. The order
        // `std::shuffle` gives is left to the standard library, so the same seed can differ
        // between libraries.
        std::shuffle(fs.begin(), fs.end(), rng_);
        for (auto& f : fs) out.push_back(chance(10) ? " " + f + "\n" : f);
        // The value 9 matches no damage case, so about six lists in ten stay whole and the rest
        // get one of the four kinds of damage.
        switch (chance(60) ? 9 : below(4)) {
            case 0: {
                // `f` is a copy, so the damaged frame joins the good one instead of replacing it,
                // and the reader meets two versions of the same frame.
                std::string f = out[below(out.size())];
                f[below(f.size())] = static_cast<char>(below(128));
                out.push_back(f);
                break;
            }
            // A payload that fits one frame leaves an empty list here.
            case 1: out.erase(out.begin() + static_cast<std::ptrdiff_t>(below(out.size()))); break;
            case 2: out.push_back(chance(50) ? frame_text() : text()); break;
            case 3: out.push_back(out[0]); break;
            default: break;
        }
        return out;
    }

    // Edges of the usual integer widths: 255 and 256 lie around the 8-bit limit, 4294967296 is
    // 2^32, one past 32 bits, and the `numeric_limits` values are the 64-bit ends. The doubles add
    // a fraction, a negative zero, a value near the largest and the smallest positive one.
    json number() {
        switch (below(12)) {
            case 0: return 0;
            case 1: return 1;
            case 2: return 255;
            case 3: return 256;
            case 4: return -1;
            case 5: return std::numeric_limits<std::int64_t>::min();
            case 6: return std::numeric_limits<std::uint64_t>::max();
            case 7: return 4294967296ull;
            case 8: return 1.5;
            case 9: return -0.0;
            case 10: return chance(50) ? 1e308 : 5e-324;
            default: return 4663;
        }
    }

    json action() {
        static const char* const kTags[] = {"transfer", "set_allowance", "revoke", "set_guardian",
                                            "set_mode", "set_relayer", "rotate", "Transfer"};
        static const char* const kFields[] = {"token", "to", "amount", "agent", "daily_cap", "total_cap",
                                              "expiry", "recipient", "guardian", "evacuate_to", "mode",
                                              "relayer", "allowed", "chain_head", "chain_len", "wots_root"};
        // An action given as an array instead of an object: a tag followed by up to seven values.
        if (chance(15)) {
            // The bound 8 is the length of `kTags` and must change with it. The last tag differs
            // from the first only in its capital letter.
            json a = json::array({kTags[below(8)]});
            for (std::size_t k = below(8); k > 0; --k) a.push_back(chance(60) ? json(text()) : any(2));
            return a;
        }
        json a = json::object();
        if (chance(95)) a["kind"] = chance(90) ? json(kTags[below(8)]) : any(1);
        for (const char* f : kFields) {
            // Fields are kept or dropped without regard to the tag, so an action can lack a field
            // it needs and carry others that belong to different tags. About 11 of the 16 are
            // present on average.
            if (!chance(70)) continue;
            const std::string key = f;
            // Amounts are decimal strings: half are below 1000000, a quarter are arbitrary texts
            // and a quarter are JSON numbers, the wrong type.
            if (key == "amount" || key == "daily_cap" || key == "total_cap")
                a[f] = chance(50) ? json(std::to_string(below(1000000))) : chance(50) ? json(text()) : number();
            else if (key == "expiry" || key == "mode" || key == "chain_len")
                a[f] = chance(80) ? json(below(4)) : number();
            else if (key == "allowed")
                a[f] = chance(80) ? json(chance(50)) : any(1);
            else
                a[f] = chance(75) ? json("0x" + hex(key == "chain_head" || key == "wots_root" ? 64 : 40, chance(20)))
                                  : json(text());
        }
        return a;
    }

    // Any JSON value at all, up to `depth` levels of ordinary nesting, with
    // the odd huge array or very deep nesting.
    json any(int depth) {
        // At depth 0 only the first six cases can be drawn, and these are plain values, so the
        // recursion through `depth - 1` ends.
        switch (below(depth > 0 ? 12 : 6)) {
            case 0: return nullptr;
            case 1: return chance(50);
            case 2:
            case 3: return number();
            case 4:
            case 5: return text();
            case 6: {
                json a = json::array();
                for (std::size_t k = below(4); k > 0; --k) a.push_back(any(depth - 1));
                return a;
            }
            case 7: {
                json o = json::object();
                // A key drawn twice overwrites the earlier value, so the object can end up with
                // fewer entries than the loop has turns.
                for (std::size_t k = below(4); k > 0; --k) o[text()] = any(depth - 1);
                return o;
            }
            case 8: {
                json a = json::array();
                // 2^8 to 2^16 elements, so 256 to 65536.
                const std::size_t n = std::size_t{1} << (8 + below(9));
                for (std::size_t k = 0; k < n; ++k) a.push_back(chance(50) ? json("OL1/1/2/0/x") : json(k));
                return a;
            }
            case 9: {  // nesting far beyond any reader's limit
                json v = json::array();
                // Built from the inside out in a loop, so the generator itself does not recurse.
                // The moves matter: copying the inner value at each of 100000 levels would come to
                // some five billion copied levels.
                const std::size_t levels = chance(50) ? 200 : 100000;
                for (std::size_t k = 0; k < levels; ++k) {
                    json outer = chance(50) ? json::array() : json::object();
                    if (outer.is_array()) outer.push_back(std::move(v));
                    else outer["k"] = std::move(v);
                    v = std::move(outer);
                }
                return v;
            }
            // One number and text pair on its own; the default case wraps such a pair in a list,
            // the shape `check_words` is given by `good()`.
            case 10: return json::array({below(30), text()});
            default: return json::array({json::array({chance(80) ? json(below(30)) : number(), text()})});
        }
    }

    json good(Arg kind) {
        switch (kind) {
            case Arg::Str: return text();
            // Null in 30 of 100 draws, an empty string in 21 and some text in 49.
            case Arg::OptStr: return chance(30) ? json(nullptr) : json(chance(30) ? std::string() : text());
            // `small_state` is opened with modes 0 to 2, the range drawn here; `number()` adds
            // values that do not fit 8 bits.
            case Arg::U8: return chance(70) ? json(below(3)) : number();
            case Arg::OptU64: return chance(40) ? json(nullptr) : chance(50) ? json(4663) : number();
            case Arg::Answers: {
                json a = json::array();
                for (std::size_t k = below(5); k > 0; --k)
                    a.push_back(chance(90) ? json::array({chance(80) ? json(below(26)) : number(),
                                                          chance(50) ? json("abandon") : json(text())})
                                           : any(2));
                return a;
            }
            case Arg::Action: return action();
            case Arg::Frames: return frames();
            case Arg::Strings: {
                json a = json::array();
                // One list in twenty has 5000 texts, the others at most three.
                for (std::size_t k = chance(5) ? 5000 : below(4); k > 0; --k) a.push_back(text());
                return a;
            }
        }
        // Reached only by a value outside the enumeration, since every kind returns above.
        return nullptr;
    }

    json args(const CommandArgs& c) {
        if (chance(4)) return any(2);
        json o = json::object();
        for (const auto& [key, kind] : c.keys) {
            // A key is present and well shaped with a chance of 0.9 times 0.8, or 0.72. For
            // `create` with its five keys that makes about 19 calls in 100 with every argument in
            // shape, enough for some to succeed.
            if (!chance(90)) continue;
            o[key] = chance(80) ? good(kind) : any(3);
        }
        if (chance(10)) o[text()] = any(2);
        return o;
    }

private:
    std::mt19937_64 rng_;
};

// A small vault: short chain and few one-time keys keep signing cheap.
RiverState small_state(std::uint8_t mode) {
    RiverState s = fresh_state(fixed_entropy(7), "Hostile");
    s.chain_len = 16;
    // A height of 3 gives 2^3 = 8 one-time keys.
    s.wots_height = 3;
    s.mode = mode;
    // Without an address `rotate` stops at once with an error, and its signing path would never
    // run.
    s.river = kRiver;
    return s;
}

// The session and the state are made from the same entropy, so the keys in the one belong to the
// other.
void open_small(App& app, std::uint8_t mode) { open_test_session(app, fixed_entropy(7), small_state(mode), kPassword); }

// Calls one command and checks that it answered; learns share texts and
// words from the answers.
void call_checked(App& app, Gen& gen, const CommandArgs& c, const json& args, const std::string& where) {
    PagelessHost host;
    std::optional<Reply> r;
    try {
        // Dispatched directly instead of through `call()`, because the checks below need the raw
        // answer text and must see an empty result or an exception for themselves.
        r = dispatch_command(app, host, c.name, args);
    } catch (const std::exception& e) {
        FAIL() << where << ": " << c.name << " threw " << e.what();
    }
    ASSERT_TRUE(r.has_value()) << where << ": " << c.name;
    if (r->ok) {
        // With exceptions turned off the parser returns a discarded value for bad JSON, which the
        // next line turns into a failure naming the command.
        json v = json::parse(r->value, nullptr, false);
        ASSERT_FALSE(v.is_discarded()) << where << ": " << c.name << " answered no JSON";
        if (v.is_string() && gen.learned.size() < 64) gen.learned.push_back(v.get<std::string>());
        // An answer of three items that begins with a string is taken as a set of share texts.
        // Offered back through `text()`, they give `restore_shares` real input.
        if (v.is_array() && v.size() == 3 && v[0].is_string()) {
            for (auto& s : v) gen.learned.push_back(s.get<std::string>());
        }
    } else {
        EXPECT_FALSE(r->value.empty()) << where << ": " << c.name << " failed without a text";
        // The page can only be answered in UTF-8; texts made from UTF-8
        // arguments must stay UTF-8.
        if (!gen.bad_utf8) {
            EXPECT_TRUE(ostrel::json::valid_utf8(r->value)) << where << ": " << c.name << ": " << r->value;
        }
    }
}

// The program still answers and its state is what it says it is.
void check_usable(App& app, const std::string& where) {
    auto st = call(app, "status");
    ASSERT_TRUE(st.ok) << where << ": status: " << st.error;
    bool open;
    {
        // The inner block releases the mutex before the next command is called; held longer, it
        // would block a command that takes it, as `std::mutex` cannot be locked twice by one
        // thread.
        std::lock_guard<std::mutex> guard(app.session_mutex);
        open = app.session != nullptr;
    }
    ASSERT_EQ(st.value["unlocked"], open) << where;
    // Whether a new seed is waiting depends on the cases before, so both outcomes are right; any
    // other error means the program's state has gone wrong.
    auto cw = call(app, "check_words", {{"answers", json::array()}});
    ASSERT_TRUE(cw.ok || cw.error == "no new seed") << where << ": " << cw.error;
}

void run_cases(App& app, Gen& gen, int cases, const std::string& phase, const std::function<void()>& restore) {
    // `restore` runs after each case, not before the first, so the caller sets up the opening
    // state. A fatal failure only leaves the function it happened in, hence the test in the loop
    // condition.
    for (int i = 0; i < cases && !::testing::Test::HasFatalFailure(); ++i) {
        const CommandArgs* c = &commands()[gen.below(commands().size())];
        // The two commands that make a hash-based signature every time are
        // the slow ones: fewer of them.
        while ((std::string_view(c->name) == "genesis" || std::string_view(c->name) == "rotate") && gen.chance(85))
            c = &commands()[gen.below(commands().size())];
        // Must come before the arguments are generated, which may set it. Left set, it would
        // switch off the UTF-8 check for all later cases.
        gen.bad_utf8 = false;
        const json args = gen.args(*c);
        const std::string where = phase + " case " + std::to_string(i);
        call_checked(app, gen, *c, args, where);
        check_usable(app, where);
        restore();
    }
}

// The table above names every command of the one list, in its order: a
// command added to the list and not here would escape these calls.
TEST(HostileArguments, TheTableCoversTheCommandList) {
    std::vector<std::string_view> names;
    for (const CommandArgs& c : commands()) names.push_back(c.name);
    EXPECT_EQ(names, std::vector<std::string_view>(kCommandNames.begin(), kCommandNames.end()));
}

// One program and one generator serve all three phases, so texts learned in one are offered in the
// next, and the phases depend on their order.
TEST(HostileArguments, EveryCommandAnswersAndTheProgramStaysUsable) {
    TempHome home;
    App app;
    Gen gen(0x05713e1);
    const auto file_exists = [&] { return std::filesystem::exists(home.river()); };

    // No vault at all: a vault that a lucky `create` makes is taken away again.
    run_cases(app, gen, 900, "locked", [&] {
        // A successful `create` also opens a session, so removing the file is not enough: the lock
        // brings the program back to having no vault.
        if (file_exists()) {
            std::filesystem::remove(home.river());
            call(app, "lock");
        }
    });
    // The next phase counts on saves failing for want of a file, so one left behind would change
    // what it tests.
    ASSERT_FALSE(file_exists());

    // An open vault without a file: every save fails, so every changing
    // command runs its roll-back.
    open_small(app, 0);
    run_cases(app, gen, 900, "open", [&] {
        if (file_exists()) {
            std::filesystem::remove(home.river());
            call(app, "lock");
        }
        // `lock` is among the commands drawn, so the vault may be closed after any case. Reopening
        // draws mode 0, 1 or 2, which spreads the cases over the modes.
        if (!app.session) open_small(app, static_cast<std::uint8_t>(gen.below(3)));
    });
    ok(call(app, "lock"));

    // An open vault on disk: saves succeed (each one an Argon2id derivation,
    // so fewer cases).
    std::size_t slot = 0;
    {
        auto file = create_river_file(kPassword, small_state(0));
        ASSERT_TRUE(file.ok());
        // The hold ends with this block, before the `unlock` command below has to reach the same
        // file.
        platform::FileHold written;
        ASSERT_TRUE(write_new_river_file(app, *file, written).ok());
        // Records which slot the password opens, so that sessions reopened in memory later save
        // back to that slot and the password still fits the file.
        slot = static_cast<std::size_t>(unlock_river_file(*file, kPassword)->slot);
    }
    ok(call(app, "unlock", {{"password", kPassword}}));
    run_cases(app, gen, 200, "on disk", [&] {
        // Reopened in memory: the next save reseals the slot all the same.
        if (!app.session) open_test_session(app, fixed_entropy(7), small_state(0), kPassword, slot);
    });

    // The vault on disk still opens with its password, signs and locks.
    ok(call(app, "unlock", {{"password", kPassword}}));
    {
        // The random cases may have left an action pending, spent the 16 links or 8 one-time keys,
        // or changed the address. Each would make the signature below fail for a reason that has
        // nothing to do with damage, so all are reset first.
        std::lock_guard<std::mutex> guard(app.session_mutex);
        RiverState& st = app.session->state;
        st.pending.clear();
        st.chain_used = 0;
        st.next_leaf = 0;
        st.river = kRiver;
    }
    const json transfer = {{"kind", "transfer"}, {"token", "0x" + std::string(40, '0')}, {"to", kRiver}, {"amount", "1"}};
    auto signed_answer = ok(call(app, "sign", {{"action", transfer}}));
    EXPECT_FALSE(signed_answer["frames"].empty());
    ok(call(app, "genesis"));
    ok(call(app, "lock"));
    // Compared as a whole object, so a locked vault must report these two fields and nothing more.
    EXPECT_EQ(ok(call(app, "status")), json({{"exists", true}, {"unlocked", false}}));
}

}  // namespace
}  // namespace ostrel
