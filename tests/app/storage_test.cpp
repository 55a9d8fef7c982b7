#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "commands.h"
#include "test_support.h"

namespace ostrel {
namespace {
using namespace ostrel::testing;

const std::string kSlot = R"({"salt":"aa","nonce":"bb","sealed":"cc"})";

std::string file_text(const std::string& slots, const std::string& extra = "") {
    return R"({"format":"f","kdf":"k",)" + extra + R"("slots":[)" + slots + "]}";
}

TEST(RiverFileText, ReaderRules) {
    struct Case {
        std::string text;
        bool reads;
    };
    const Case cases[] = {
        {file_text(kSlot + "," + kSlot), true},
        {R"({"slots":[)" + kSlot + "," + kSlot + R"(],"kdf":"k","format":"f"})", true},
        {file_text(kSlot + "," + kSlot, R"("extra":{"deep":[1,2,{"x":null}]},)"), true},
        {file_text(R"({"sealed":"cc","nonce":"bb","salt":"aa","more":1},)" + kSlot), true},
        {file_text(kSlot + "," + kSlot) + " \n\t\r\n", true},
        {file_text(kSlot + "," + kSlot) + " x", false},
        {file_text(kSlot), false},
        {file_text(kSlot + "," + kSlot + "," + kSlot), false},
        {file_text(kSlot + "," + kSlot, R"("kdf":"again",)"), false},
        {R"({"format":"f","slots":[)" + kSlot + "," + kSlot + "]}", false},
        {file_text(R"({"salt":"aa","nonce":"bb"},)" + kSlot), false},
        {file_text(R"({"salt":"aa","nonce":"bb","sealed":5},)" + kSlot), false},
        {R"({"format":1,"kdf":"k","slots":[)" + kSlot + "," + kSlot + "]}", false},
        {R"({"format":"f","kdf":"k","slots":{}})", false},
        {"[]", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(deserialize_river_file(c.text).ok(), c.reads) << c.text;
}

TEST(RiverFileText, WriteReadWriteGivesTheSameBytes) {
    RiverFile f;
    f.format = "ostrel-river/1";
    f.kdf = "k \"quoted\"";
    f.slots[0] = {"00ff", "11", std::string(65568, 'a')};
    f.slots[1] = {"AB", "cd", "ef"};
    const std::string text = serialize_river_file(f);
    auto back = deserialize_river_file(text);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, f);
    EXPECT_EQ(serialize_river_file(*back), text);
    EXPECT_TRUE(is_pre_020_file(f));
    f.slots[1].sealed = std::string(65568, 'b');
    EXPECT_FALSE(is_pre_020_file(f));
    EXPECT_EQ(slot_size(f.slots[0]), 32768u);
    EXPECT_EQ(slot_size(Slot{"", "", std::string(31, 'a')}), 0u);
    EXPECT_EQ(slot_size(Slot{"", "", std::string(35, 'a')}), 1u);
}

// A vault made once by `create`; its password is kPassword.
constexpr const char* kPassword = "0123456789";

void make_vault(App& app) {
    ok(call(app, "new_seed"));
    ok(call(app, "create", {{"password", kPassword}, {"mode", 0}, {"label", "Saves"}}));
}

// Every way a save can break leaves the previous file in place, byte for
// byte, and the next save still works.
TEST(Saving, InterruptedSavesLeaveTheOldFile) {
    TempHome home;
    App app;
    make_vault(app);
    const std::string before = read_bytes(home.river());
    const auto kept_backup = ok(call(app, "session"))["backup_at"];

    for (SaveFault fault : {SaveFault::CreateTemp, SaveFault::WriteTemp, SaveFault::SyncTemp, SaveFault::Rename}) {
        app.save_fault = fault;
        EXPECT_FALSE(err(call(app, "backup_done")).empty()) << int(fault);
        EXPECT_EQ(read_bytes(home.river()), before) << int(fault);
        // backup_done puts its one member back.
        EXPECT_EQ(ok(call(app, "session"))["backup_at"], kept_backup);
    }
    // WriteTemp and later faults leave a temporary file behind; it does not
    // stop the next save, which removes it.
    EXPECT_TRUE(std::filesystem::exists(home.data() / "river.ostrel.tmp"));
    ::chmod((home.data() / "river.ostrel.tmp").c_str(), 0400);

    // A process killed in the middle of writing the temporary file.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        app.save_fault = SaveFault::KillDuringWrite;
        (void)call(app, "backup_done");
        ::_exit(0);  // not reached
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(read_bytes(home.river()), before);

    auto saved = ok(call(app, "backup_done"));
    EXPECT_GT(saved["backup_at"].get<std::uint64_t>(), 0u);
    EXPECT_NE(read_bytes(home.river()), before);
    EXPECT_FALSE(std::filesystem::exists(home.data() / "river.ostrel.tmp"));
    struct stat st {};
    ASSERT_EQ(::stat(home.river().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // The saved file opens, with the saved change.
    ok(call(app, "lock"));
    EXPECT_EQ(ok(call(app, "unlock", {{"password", kPassword}}))["backup_at"], saved["backup_at"]);
}

void chown_tree(const std::filesystem::path& root, uid_t uid, gid_t gid) {
    ASSERT_EQ(::lchown(root.c_str(), uid, gid), 0);
    for (const auto& e : std::filesystem::recursive_directory_iterator(root))
        ASSERT_EQ(::lchown(e.path().c_str(), uid, gid), 0) << e.path();
}

// A folder the program may not write into. The superuser writes anywhere, so
// as root the save runs in a child process that has become an ordinary user
// owning the scratch HOME.
TEST(Saving, ReadOnlyFolderFailsTheSaveAndKeepsTheFile) {
    TempHome home;
    App app;
    make_vault(app);
    const std::string before = read_bytes(home.river());
    const bool root = ::geteuid() == 0;
    constexpr uid_t kNobody = 65534;
    if (root) chown_tree(home.root(), kNobody, kNobody);
    ASSERT_EQ(::chmod(home.data().c_str(), 0500), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (root && (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) ::_exit(2);
        Answer a = call(app, "backup_done");
        ::_exit(!a.ok && a.error == "Permission denied" ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::chmod(home.data().c_str(), 0700);
    if (root) chown_tree(home.root(), 0, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: could not become an ordinary user; 1: wrong answer";
    EXPECT_EQ(read_bytes(home.river()), before);
    ok(call(app, "lock"));
    ok(call(app, "unlock", {{"password", kPassword}}));
}

// The access modes (O_RDONLY, O_RDWR) of this process's open handles on the
// file at `path`.
std::vector<int> open_modes_of(const std::filesystem::path& path) {
    const auto target = std::filesystem::canonical(path);
    std::vector<int> modes;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        if (std::filesystem::read_symlink(e.path(), ec) != target || ec) continue;
        const int flags = ::fcntl(std::stoi(e.path().filename().string()), F_GETFL);
        if (flags >= 0) modes.push_back(flags & O_ACCMODE);
    }
    return modes;
}

// The open vault's hold on its file is open for writing (on a network file
// system an exclusive lock needs that), and a vault file that the user may
// only read still unlocks, held for reading. The superuser may write to any
// file, so as root the second unlock runs in a child process that has become
// an ordinary user owning the scratch HOME.
TEST(Holding, OpenForWritingWherePermitted) {
    TempHome home;
    App app;
    make_vault(app);
    ok(call(app, "lock"));
    ASSERT_EQ(::chmod(home.river().c_str(), 0400), 0);
    const bool root = ::geteuid() == 0;
    if (root) {
        ok(call(app, "unlock", {{"password", kPassword}}));
        EXPECT_EQ(open_modes_of(home.river()), std::vector<int>{O_RDWR});
        ok(call(app, "lock"));
        EXPECT_TRUE(open_modes_of(home.river()).empty());
    }
    constexpr uid_t kNobody = 65534;
    if (root) chown_tree(home.root(), kNobody, kNobody);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (root && (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) ::_exit(2);
        Answer a = call(app, "unlock", {{"password", kPassword}});
        if (!a.ok) ::_exit(3);
        ::_exit(open_modes_of(home.river()) == std::vector<int>{O_RDONLY} ? 0 : 4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (root) chown_tree(home.root(), 0, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: could not become an ordinary user; 3: did not unlock; 4: not held "
                                         "for reading";
}

// Real failures, without the test seam: a folder at the temporary file's
// name can be neither removed nor replaced, so creating the temporary file
// fails; a folder at the vault file's name cannot be read.
TEST(Saving, FoldersInTheWay) {
    TempHome home;
    App app;
    make_vault(app);
    const std::string before = read_bytes(home.river());
    std::filesystem::create_directories(home.data() / "river.ostrel.tmp" / "inside");
    EXPECT_EQ(err(call(app, "backup_done")), "File exists");
    EXPECT_EQ(read_bytes(home.river()), before);
    EXPECT_EQ(ok(call(app, "session"))["backup_at"], 0);
    std::filesystem::remove_all(home.data() / "river.ostrel.tmp");
    ok(call(app, "backup_done"));

    std::filesystem::remove(home.river());
    std::filesystem::create_directory(home.river());
    EXPECT_EQ(err(call(app, "backup_done")), "no vault on this computer yet");
    EXPECT_EQ(err(call(app, "unlock", {{"password", kPassword}})), "no vault on this computer yet");
    EXPECT_EQ(ok(call(app, "status"))["exists"], true);
}

TEST(Saving, MissingFileFailsTheSave) {
    TempHome home;
    App app;
    make_vault(app);
    std::filesystem::remove(home.river());
    EXPECT_EQ(err(call(app, "backup_done")), "no vault on this computer yet");
    EXPECT_EQ(ok(call(app, "session"))["backup_at"], 0);
}

HistRec big_entry(std::uint64_t nonce) {
    HistRec h;
    h.nonce = nonce;
    h.at = 1700000000 + nonce;
    h.kind = 1;
    h.text = std::string(190, 'x');
    h.mode = "fast";
    h.to = "0x" + std::string(40, '1');
    return h;
}

// A state that has outgrown its slot loses its oldest history on the next
// save, in the open session too; a failed save lets the caller's copy bring
// them back.
TEST(Saving, TrimsHistoryToFitTheSlot) {
    TempHome home;
    App app;
    make_vault(app);
    std::lock_guard<std::mutex> guard(app.session_mutex);
    Session& s = *app.session;
    for (std::uint64_t n = 200; n > 0; --n) s.state.history.push_back(big_entry(n));  // newest first
    auto full = serialize_river_state(s.state);
    ASSERT_TRUE(full.ok());
    ASSERT_GT(full->size() + 2, 32768u);

    RiverState copy = clone_river_state(s.state);
    app.save_fault = SaveFault::Rename;
    EXPECT_FALSE(persist_state(app, s).ok());
    EXPECT_LT(s.state.history.size(), 200u) << "trimmed before the write failed";
    s.state = std::move(copy);
    EXPECT_EQ(s.state.history.size(), 200u);

    ASSERT_TRUE(persist_state(app, s).ok());
    const std::size_t kept = s.state.history.size();
    EXPECT_LT(kept, 200u);
    EXPECT_EQ(s.state.history.front().nonce, 200u) << "the newest entries stay";
    EXPECT_EQ(s.state.history.back().nonce, 200u - kept + 1);
    EXPECT_LE(serialize_river_state(s.state)->size() + 2, 32768u);
    auto file = deserialize_river_file(read_bytes(home.river()));
    ASSERT_TRUE(file.ok());
    auto opened = open_slot(kPassword, file->slots[s.slot]);
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(opened->history, s.state.history);
}

// A file with small slots, as versions before 0.2.0 made them: no records
// are stored in it until upgrade_file rewrites it at today's size.
TEST(Saving, SmallSlotFileKeepsRecordsInMemoryUntilUpgraded) {
    TempHome home;
    const SecretArray<32> entropy = fixed_entropy(11);
    {
        RiverState st = fresh_state(entropy, "Old");
        auto real = seal_slot(kPassword, &st, 4096);
        auto decoy = seal_slot("some other password", nullptr, 4096);
        ASSERT_TRUE(real.ok() && decoy.ok());
        RiverFile f{"ostrel-river/1", "argon2id m=65536KiB t=3 p=1; xchacha20-poly1305", {*decoy, *real}};
        write_bytes(home.river(), serialize_river_file(f));
    }
    App app;
    auto view = ok(call(app, "unlock", {{"password", kPassword}}));
    EXPECT_EQ(view["v1"], true);
    EXPECT_EQ(app.session->slot, 1u);
    {
        std::lock_guard<std::mutex> guard(app.session_mutex);
        app.session->state.history.push_back(big_entry(1));
        app.session->state.contacts.push_back({"Ann", "0x" + std::string(40, '2')});
    }
    ok(call(app, "backup_done"));
    auto on_disk = [&]() {
        auto f = deserialize_river_file(read_bytes(home.river()));
        EXPECT_TRUE(f.ok());
        return *f;
    };
    RiverFile f = on_disk();
    EXPECT_EQ(f.slots[1].sealed.size(), 2u * (4096 + 16)) << "the slot keeps its size";
    auto stored = open_slot(kPassword, f.slots[1]);
    ASSERT_TRUE(stored.has_value());
    EXPECT_TRUE(stored->history.empty());
    EXPECT_TRUE(stored->contacts.empty());
    EXPECT_GT(stored->backup_at, 0u);
    EXPECT_EQ(app.session->state.history.size(), 1u);

    EXPECT_EQ(err(call(app, "upgrade_file", {{"password", std::string(kPassword) + " "}})), "wrong password");
    view = ok(call(app, "upgrade_file", {{"password", kPassword}}));
    EXPECT_EQ(view["v1"], false);
    f = on_disk();
    EXPECT_FALSE(is_pre_020_file(f));
    stored = open_slot(kPassword, f.slots[1]);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->history.size(), 1u);
    EXPECT_EQ(stored->contacts.size(), 1u);

    // On a file of today's size upgrade_file writes nothing.
    const std::string before = read_bytes(home.river());
    EXPECT_EQ(ok(call(app, "upgrade_file", {{"password", kPassword}, {"duress", nullptr}}))["v1"], false);
    EXPECT_EQ(read_bytes(home.river()), before);
}

// A file with small slots holding a real vault and a duress vault.
void write_small_duress_file(const std::filesystem::path& path) {
    RiverState real = fresh_state(fixed_entropy(30), "Real");
    RiverState duress = fresh_state(fixed_entropy(60), "Duress");
    auto a = seal_slot(kPassword, &real, 4096);
    auto b = seal_slot("duress password", &duress, 4096);
    ASSERT_TRUE(a.ok() && b.ok());
    RiverFile f{"ostrel-river/1", "argon2id m=65536KiB t=3 p=1; xchacha20-poly1305", {*b, *a}};
    write_bytes(path, serialize_river_file(f));
}

TEST(Saving, UpgradeKeepsOrReplacesTheDuressVault) {
    TempHome home;
    write_small_duress_file(home.river());
    App app;
    ASSERT_EQ(ok(call(app, "unlock", {{"password", kPassword}}))["v1"], true);
    const std::string before = read_bytes(home.river());

    // Refusals leave the file and the flag alone.
    EXPECT_EQ(err(call(app, "upgrade_file", {{"password", kPassword}, {"duress", "not the duress one"}})),
              "that password doesn't open the duress vault in this file");
    EXPECT_EQ(err(call(app, "upgrade_file", {{"password", kPassword}, {"duress", kPassword}})),
              "the duress password must differ from the real one");
    EXPECT_EQ(read_bytes(home.river()), before);
    EXPECT_EQ(ok(call(app, "session"))["v1"], true);

    // With the duress password the duress vault stays, at today's size.
    EXPECT_EQ(ok(call(app, "upgrade_file", {{"password", kPassword}, {"duress", "duress password"}}))["v1"], false);
    auto f = deserialize_river_file(read_bytes(home.river()));
    ASSERT_TRUE(f.ok());
    EXPECT_FALSE(is_pre_020_file(*f));
    auto kept = open_slot("duress password", f->slots[0]);
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->label, "Duress");
    EXPECT_EQ(open_slot(kPassword, f->slots[1])->label, "Real");

    // Without it (absent or empty) a decoy takes the duress vault's place.
    write_small_duress_file(home.river());
    ASSERT_EQ(ok(call(app, "unlock", {{"password", kPassword}}))["v1"], true);
    EXPECT_EQ(ok(call(app, "upgrade_file", {{"password", kPassword}, {"duress", ""}}))["v1"], false);
    f = deserialize_river_file(read_bytes(home.river()));
    ASSERT_TRUE(f.ok());
    EXPECT_FALSE(is_pre_020_file(*f));
    EXPECT_FALSE(open_slot("duress password", f->slots[0]).has_value());
    EXPECT_EQ(open_slot(kPassword, f->slots[1])->label, "Real");
}

// Another program moves files about in the moment before a save gives its
// new file the vault file's name: the session's own file aside, another
// vault's file onto the name. The save must not replace that file (the other
// vault would be lost, and the copy aside, with older counters, would be left
// to be opened again). The same on a file system without one-step swaps,
// where the save checks the name and renames.
TEST(Saving, NeverReplacesAFileMovedOntoTheName) {
    namespace fs = std::filesystem;
    TempHome home;
    App app;
    make_vault(app);
    ok(call(app, "set_contract", {{"address", "0x" + std::string(40, '1')}}));
    const nlohmann::json transfer = {{"kind", "transfer"},
                                     {"token", "0x" + std::string(40, '0')},
                                     {"to", "0x" + std::string(40, '3')},
                                     {"amount", "5"}};
    const fs::path aside = home.root() / "aside.json";
    const fs::path other = home.root() / "other.json";
    write_small_duress_file(other);
    const std::string mine = read_bytes(home.river());
    const std::string theirs = read_bytes(other);
    const RiverState before = clone_river_state(app.session->state);

    for (SaveFault way : {SaveFault::None, SaveFault::PlainRename}) {
        SCOPED_TRACE(way == SaveFault::None ? "one-step swap" : "check and rename");
        app.save_fault = way;
        app.before_naming = [&] {
            fs::rename(home.river(), aside);
            fs::rename(other, home.river());
        };
        EXPECT_EQ(err(call(app, "sign", {{"action", transfer}})),
                  std::string("could not save the vault file, nothing was signed: ") + kVaultFileReplaced);
        EXPECT_TRUE(read_bytes(home.river()) == theirs) << "the other vault's file was replaced";
        EXPECT_TRUE(read_bytes(aside) == mine) << "the session's own file was written";
        EXPECT_FALSE(fs::exists(home.data() / kRiverTempName));
        EXPECT_EQ(app.session->state, before) << "the counters moved for a signature that was refused";
        // Everything back where it was.
        fs::rename(home.river(), other);
        fs::rename(aside, home.river());
    }
    // The session signs where the refused signature would have, in both ways
    // of naming the new file.
    app.save_fault = SaveFault::PlainRename;
    EXPECT_EQ(ok(call(app, "sign", {{"action", transfer}}))["nonce"], before.nonce);
    EXPECT_EQ(ok(call(app, "sign", {{"action", transfer}}))["nonce"], before.nonce + 1);
    EXPECT_TRUE(read_bytes(other) == theirs);
    EXPECT_FALSE(fs::exists(home.data() / kRiverTempName));
    ok(call(app, "lock"));
    EXPECT_EQ(ok(call(app, "unlock", {{"password", kPassword}}))["nonce"], before.nonce + 2);
}

// A file that appears at the name while create writes is never replaced.
TEST(Saving, CreateNeverReplacesAFileThatAppeared) {
    namespace fs = std::filesystem;
    TempHome home;
    App app;
    const fs::path other = home.root() / "other.json";
    write_small_duress_file(other);
    const std::string theirs = read_bytes(other);
    const nlohmann::json create = {{"password", kPassword}, {"mode", 0}, {"label", "New"}};
    for (SaveFault way : {SaveFault::None, SaveFault::PlainRename}) {
        SCOPED_TRACE(way == SaveFault::None ? "no-replace rename" : "check and rename");
        ok(call(app, "new_seed"));
        app.save_fault = way;
        app.before_naming = [&] { fs::rename(other, home.river()); };
        EXPECT_EQ(err(call(app, "create", create)), kVaultExistsText);
        EXPECT_TRUE(read_bytes(home.river()) == theirs) << "the file that appeared was replaced";
        EXPECT_FALSE(fs::exists(home.data() / kRiverTempName));
        EXPECT_EQ(ok(call(app, "status"))["unlocked"], false);
        fs::rename(home.river(), other);
    }
    ok(call(app, "new_seed"));
    app.save_fault = SaveFault::PlainRename;
    ok(call(app, "create", create));
    ok(call(app, "lock"));
    EXPECT_EQ(ok(call(app, "unlock", {{"password", kPassword}}))["label"], "New");
}

}  // namespace
}  // namespace ostrel
