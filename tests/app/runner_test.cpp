// The JSON-lines command runner, driven as scripts drive it: one request per
// line in, one answer per line out, on a scratch HOME.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <functional>
#include <set>
#include <string>

#include "test_support.h"

namespace ostrel {
namespace {
using namespace ostrel::testing;

// One runner process with a pipe each way, so that several can run at once.
// It runs on the test's HOME, or on `home` when one is given.
class Runner {
public:
    explicit Runner(const std::string& home = {}) {
        ::signal(SIGPIPE, SIG_IGN);  // a runner that died shows as a failed write
        int in[2], out[2];
        // Close-on-exec, so that a later runner does not inherit this one's pipes
        // (it would keep its input open past finish()).
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) std::abort();
        pid_ = ::fork();
        if (pid_ < 0) std::abort();
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::close(in[0]);
            ::close(in[1]);
            ::close(out[0]);
            ::close(out[1]);
            if (!home.empty()) ::setenv("HOME", home.c_str(), 1);
            const std::string exe = std::string(OSTREL_BINARY_DIR) + "/tools/ostrel-cmd";
            ::execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        to_ = in[1];
        from_ = out[0];
    }
    Runner(const Runner&) = delete;
    Runner& operator=(const Runner&) = delete;
    ~Runner() { finish(); }

    // Sends `lines` (each ending in a line break) and reads `answers` lines.
    std::string send(const std::string& lines, int answers = 1) {
        for (std::size_t done = 0; done < lines.size();) {
            ssize_t n = ::write(to_, lines.data() + done, lines.size() - done);
            if (n <= 0) return "runner gone";
            done += static_cast<std::size_t>(n);
        }
        std::string got;
        while (answers > 0) {
            char c;
            if (::read(from_, &c, 1) != 1) return got + "<eof>";
            got.push_back(c);
            if (c == '\n') --answers;
        }
        return got;
    }

    // Closes its input; returns the exit status.
    int finish() {
        if (pid_ <= 0) return -1;
        ::close(to_);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        ::close(from_);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    int to_ = -1;
    int from_ = -1;
};

TEST(Runner, RequestsAndAnswersAreOneLineEach) {
    TempHome home;
    Runner r;
    struct Case {
        const char* request;
        const char* answer;
    };
    const Case cases[] = {
        {R"({"cmd":"status"})", R"({"ok":{"exists":false,"unlocked":false}})"},
        {R"({"cmd":"status","args":{}})", R"({"ok":{"exists":false,"unlocked":false}})"},
        {R"({"cmd":"lock","args":null})", R"({"ok":null})"},
        {R"({"cmd":"Status"})", R"({"err":"unknown command"})"},
        {R"({"cmd":"status "})", R"({"err":"unknown command"})"},
        {R"({"cmd":"unlock"})", R"({"err":"command unlock: argument `password`: missing field `password`"})"},
        {R"({"cmd":"unlock","args":"pw"})",
         R"({"err":"command unlock: argument `password`: invalid type: string \"pw\", expected a map"})"},
        {R"({"cmd":"reveal_words","args":{"password":"pw"}})", R"({"err":"the vault is locked"})"},
        {R"({"cmd":"check_words","args":{"answers":[]}})", R"({"err":"no new seed"})"},
        {R"({"cmd":"unlock","args":{"password":"pw"}})", R"({"err":"no vault on this computer yet"})"},
        {R"({"cmd":5})", R"({"err":"bad request: \"cmd\" must be a string"})"},
        {R"(["status"])", R"({"err":"bad request: not a JSON object"})"},
        {R"({"cmd":"status")", R"({"err":"bad request: not a JSON object"})"},
    };
    for (const Case& c : cases) EXPECT_EQ(r.send(std::string(c.request) + "\n"), std::string(c.answer) + "\n");
    // A NUL byte ends no request early: the line is no JSON text at all.
    for (const std::string& line : {std::string("{\"cmd\":\"status\"}\0", 17) + "x",
                                    std::string("{\"cmd\":\"status\"}\0", 17), std::string("\0", 1)})
        EXPECT_EQ(r.send(line + "\n"), "{\"err\":\"bad request: not a JSON object\"}\n");
    // A blank line is no request: the next answer is the next request's.
    EXPECT_EQ(r.send("\n  \n{\"cmd\":\"lock\"}\n"), "{\"ok\":null}\n");
    EXPECT_EQ(r.finish(), 0);
}

// The runner reads its lines through the command layer's one request path:
// the same outcome for each message as dispatch_request gives, in the
// runner's own format.
TEST(Runner, GoesThroughTheRequestPath) {
    TempHome home;
    const std::string messages[] = {
        "\xEF\xBB\xBF{\"cmd\":\"status\"}",
        R"({"cmd":"nope","cmd":"lock"})",
        R"({"cmd":"lock","cmd":"nope"})",
        R"({"cmd":"unlock","args":null})",
        R"({"cmd":"status"} x)",
        R"({"args":{}})",
        R"({"cmd":"lock","args":{"x":"\ud83d"}})",
    };
    // Worked out first: the runner then holds the data folder alone.
    std::vector<std::string> expected;
    {
        App app;
        PagelessHost host;
        for (const std::string& m : messages) {
            const RequestAnswer a = dispatch_request(app, host, m);
            switch (a.status) {
                case RequestStatus::answered:
                    expected.push_back(a.reply.ok ? "{\"ok\":" + a.reply.value + "}"
                                                  : nlohmann::json{{"err", a.reply.value}}.dump());
                    break;
                case RequestStatus::not_an_object:
                    expected.push_back(R"({"err":"bad request: not a JSON object"})");
                    break;
                case RequestStatus::no_command_name:
                    expected.push_back(R"({"err":"bad request: \"cmd\" must be a string"})");
                    break;
                case RequestStatus::unknown_command: expected.push_back(R"({"err":"unknown command"})"); break;
            }
        }
    }
    Runner r;
    for (std::size_t i = 0; i < std::size(messages); ++i)
        EXPECT_EQ(r.send(messages[i] + "\n"), expected[i] + "\n") << messages[i];
    EXPECT_EQ(r.finish(), 0);
}

// Arguments nested far deeper than any reader accepts are answered like any
// other; the runner goes on.
TEST(Runner, DeeplyNestedArgumentsAreAnswered) {
    TempHome home;
    Runner r;
    const std::size_t depth = 200000;
    const std::string nested = std::string(depth, '[') + std::string(depth, ']');
    EXPECT_EQ(r.send(R"({"cmd":"status","args":)" + nested + "}\n"),
              R"({"ok":{"exists":false,"unlocked":false}})"
              "\n");
    EXPECT_EQ(r.send(R"({"cmd":"describe","args":{"action":)" + nested + "}}\n").substr(0, 42),
              R"({"err":"command describe: argument `action)");
    EXPECT_EQ(r.send(R"({"cmd":"lock"})"
                     "\n"),
              R"({"ok":null})"
              "\n");
    EXPECT_EQ(r.finish(), 0);
}

// A vault made by one runner opens in the next one with the same identity;
// while one runner holds the data folder, a second is refused, and it gets
// the folder as soon as the first has ended.
TEST(OneInstance, TwoRunnersOnOneFolder) {
    TempHome home;
    Runner first;
    ASSERT_EQ(first.send(R"({"cmd":"new_seed"})"
                         "\n")
                  .substr(0, 7),
              R"({"ok":")");
    const std::string made = first.send(
        R"({"cmd":"create","args":{"password":"0123456789","mode":0,"label":"Runner"}})"
        "\n");
    auto created = nlohmann::json::parse(made);
    ASSERT_TRUE(created.contains("ok")) << made;

    Runner second;
    const std::string busy = nlohmann::json({{"err", kInstanceBusy}}).dump() + "\n";
    EXPECT_EQ(second.send(R"({"cmd":"status"})"
                          "\n"),
              R"({"ok":{"exists":true,"unlocked":false}})"
              "\n");
    EXPECT_EQ(second.send(R"({"cmd":"unlock","args":{"password":"0123456789"}})"
                          "\n"),
              busy);
    second.send(R"({"cmd":"new_seed"})"
                "\n");
    EXPECT_EQ(second.send(R"({"cmd":"create","args":{"password":"0123456789","mode":0,"label":"x"}})"
                          "\n"),
              busy);

    EXPECT_EQ(first.finish(), 0);
    const std::string opened = second.send(R"({"cmd":"unlock","args":{"password":"0123456789"}})"
                                           "\n");
    auto view = nlohmann::json::parse(opened);
    ASSERT_TRUE(view.contains("ok")) << opened;
    EXPECT_EQ(view["ok"]["fingerprint"], created["ok"]["fingerprint"]);
    EXPECT_EQ(view["ok"]["label"], "Runner");
}

// What is at a path, to show that nobody wrote it: its bytes, its inode and
// its modification time.
struct FileMark {
    std::string bytes;
    ino_t inode = 0;
    long long mtime_ns = 0;
    bool operator==(const FileMark&) const = default;
};

FileMark mark_of(const std::filesystem::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return {};
    return {read_bytes(p), st.st_ino, st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec};
}

const std::string kOneContract = "0x" + std::string(40, 'a');
const std::string kTwoContract = "0x" + std::string(40, 'b');

// A vault file made once by a runner: created, its contract address set.
std::string made_vault(const std::string& password, const std::string& contract) {
    TempHome home;
    Runner maker(home.root());
    maker.send(R"({"cmd":"new_seed"})"
               "\n");
    const nlohmann::json create = {{"cmd", "create"},
                                   {"args", {{"password", password}, {"mode", 0}, {"label", "Made"}}}};
    const nlohmann::json set = {{"cmd", "set_contract"}, {"args", {{"address", contract}}}};
    EXPECT_EQ(maker.send(create.dump() + "\n").substr(0, 6), R"({"ok":)");
    EXPECT_EQ(maker.send(set.dump() + "\n").substr(0, 6), R"({"ok":)");
    EXPECT_EQ(maker.finish(), 0);
    return read_bytes(home.river());
}

// Two programs, each on a data folder of its own, and the vault files moved
// and linked between the folders while they run.
struct TwoPrograms {
    TempHome a, b;
    Runner one{a.root().string()}, two{b.root().string()};
    std::vector<std::string> said;  // what each step answered
    // The contract and nonce of each envelope handed out.
    std::vector<std::pair<std::string, std::uint64_t>> handed_out;

    void ask(Runner& r, const nlohmann::json& request) {
        const std::string line = r.send(request.dump() + "\n");
        auto answer = nlohmann::json::parse(line, nullptr, false);
        if (answer.is_object() && answer.contains("err")) {
            said.push_back(answer["err"].get<std::string>());
        } else if (answer.is_object() && answer.contains("ok") && answer["ok"].is_object() &&
                   answer["ok"].contains("frames")) {
            // The envelope as the companion reads it: from its frames.
            const auto envelope = nlohmann::json::parse(payload_of(answer["ok"]["frames"]));
            handed_out.emplace_back(envelope["river"].get<std::string>(), envelope["nonce"].get<std::uint64_t>());
            said.push_back("signed " + envelope["nonce"].dump());
        } else {
            said.push_back(answer.is_object() && answer.contains("ok") ? "ok" : line);
        }
    }
    void unlock(Runner& r, const std::string& password) {
        ask(r, {{"cmd", "unlock"}, {"args", {{"password", password}}}});
    }
    void sign(Runner& r) {
        const nlohmann::json transfer = {
            {"kind", "transfer"}, {"token", "0x" + std::string(40, '0')}, {"to", kTwoContract}, {"amount", "1"}};
        ask(r, {{"cmd", "sign"}, {"args", {{"action", transfer}}}});
    }
    void lock(Runner& r) { ask(r, {{"cmd", "lock"}}); }
};

// One vault file, one program at a time, whatever path leads to it: while a
// program has a vault open, a second one reaching the same file from its own
// data folder cannot use it, and a program whose file was moved, linked or
// replaced signs nothing until the file is back as it was. No two envelopes
// share a nonce, and no session writes another vault's file.
TEST(OneVaultFile, TwoProgramsNeverSignFromOneFile) {
    const std::string one = made_vault("first password", kOneContract);
    const std::string other = made_vault("second password", kTwoContract);
    const std::string busy =
        "another Ostrel River program has this vault file open, perhaps from another folder; close it first";
    const std::string linked =
        "the vault file has another name as well (a link); keep it as one file in the data folder";
    const std::string replaced =
        "the vault file was replaced since the vault was unlocked; lock the vault and unlock it again";
    const std::string missing = "no vault on this computer yet";
    // A sign refused for its file answers as a failed save does.
    const std::string unsaved = "could not save the vault file, nothing was signed: ";
    const std::string locked = "the vault is locked";

    struct Row {
        const char* name;
        std::function<void(TwoPrograms&)> play;
        std::vector<std::string> said;
    };
    namespace fs = std::filesystem;
    const Row rows[] = {
        {"moved to the second folder and back",
         [&](TwoPrograms& t) {
             t.sign(t.one);
             fs::rename(t.a.river(), t.b.river());
             t.unlock(t.two, "first password");
             t.sign(t.two);
             t.sign(t.one);
             fs::rename(t.b.river(), t.a.river());
             t.sign(t.one);
         },
         {"signed 0", busy, locked, unsaved + missing, "signed 1"}},
        {"hard-linked into the second folder",
         [&](TwoPrograms& t) {
             fs::create_hard_link(t.a.river(), t.b.river());
             t.unlock(t.two, "first password");
             t.sign(t.two);
             t.sign(t.one);
             t.lock(t.one);
             t.unlock(t.two, "first password");
             t.sign(t.two);
         },
         {busy, locked, unsaved + linked, "ok", linked, locked}},
        {"symlinked from the second folder",
         [&](TwoPrograms& t) {
             t.sign(t.one);
             fs::create_symlink(t.a.river(), t.b.river());
             t.unlock(t.two, "first password");
             t.sign(t.two);
             t.sign(t.one);
             t.lock(t.one);
             t.unlock(t.two, "first password");
             t.sign(t.two);
             t.unlock(t.one, "first password");
             t.sign(t.one);
         },
         {"signed 0", busy, locked, "signed 1", "ok", linked, locked, "ok", "signed 2"}},
        {"data folder renamed away, the other vault's file put at its path",
         [&](TwoPrograms& t) {
             t.sign(t.one);
             write_bytes(t.b.river(), other);
             t.unlock(t.two, "second password");
             fs::rename(t.a.data(), t.a.root() / "away");
             fs::create_directory(t.a.data());
             fs::rename(t.b.river(), t.a.river());
             const FileMark before = mark_of(t.a.river());
             t.sign(t.one);
             t.sign(t.two);
             EXPECT_TRUE(mark_of(t.a.river()) == before) << "the other vault's file was written";
             EXPECT_NE(mark_of(t.a.river()).bytes, "");
         },
         {"signed 0", "ok", unsaved + replaced, unsaved + missing}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TwoPrograms t;
        t.ask(t.two, {{"cmd", "status"}});  // the second data folder exists from here
        write_bytes(t.a.river(), one);
        t.unlock(t.one, "first password");
        ASSERT_EQ(t.said, (std::vector<std::string>{"ok", "ok"}));
        t.said.clear();
        row.play(t);
        EXPECT_EQ(t.said, row.said);
        std::set<std::pair<std::string, std::uint64_t>> seen;
        for (const auto& e : t.handed_out)
            EXPECT_TRUE(seen.insert(e).second) << "nonce " << e.second << " of " << e.first << " handed out twice";
    }
}

// The hold begins with create, passes to the next session when the same
// program unlocks the file's other slot, and ends with lock: a second program
// reaching the file through a link of its own is kept out until then.
TEST(OneVaultFile, HeldFromCreateUntilLock) {
    TempHome other;
    TempHome mine;  // the HOME of this process's App
    App app;
    ok(call(app, "new_seed"));
    ok(call(app, "create",
            {{"password", "real password"}, {"duress", "duress password"}, {"mode", 0}, {"label", "x"}}));
    Runner second(other.root().string());
    second.send(R"({"cmd":"status"})"
                "\n");
    std::filesystem::create_symlink(mine.river(), other.river());
    const std::string busy = nlohmann::json({{"err", kVaultFileBusy}}).dump() + "\n";
    const std::string unlock_duress = R"({"cmd":"unlock","args":{"password":"duress password"}})"
                                      "\n";
    EXPECT_EQ(second.send(R"({"cmd":"unlock","args":{"password":"real password"}})"
                          "\n"),
              busy);
    EXPECT_EQ(ok(call(app, "unlock", {{"password", "duress password"}}))["label"], "My vault");
    EXPECT_EQ(second.send(unlock_duress), busy);
    ok(call(app, "lock"));
    std::filesystem::remove(other.river());
    std::filesystem::rename(mine.river(), other.river());
    EXPECT_EQ(second.send(unlock_duress).substr(0, 6), R"({"ok":)");
}

}  // namespace
}  // namespace ostrel
