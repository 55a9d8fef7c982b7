/*
 * Drives the create, unlock, lock and save commands of an App inside a temporary home folder and
 * compares replies, error texts and the bytes on disk. Vault files come either from the create
 * command or straight from a test through write_bytes. The App carries the pending seed and the
 * open session from one call to the next, so the order of calls within a test matters. Error texts
 * also serve as probes: the message that comes back shows how far a command got before it stopped.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>

#include "test_support.h"

namespace ostrel {
namespace {
using namespace ostrel::testing;

// Entries of extra are written after the defaults, so a key such as chainId is added and a key
// already present would be replaced.
nlohmann::json create_args(std::string password, nlohmann::json extra = nlohmann::json::object()) {
    nlohmann::json a = {{"password", std::move(password)}, {"mode", 0}, {"label", "Vault"}};
    for (auto& [k, v] : extra.items()) a[k] = v;
    return a;
}

// Nine code points, but 24 bytes (5*2 + 2*3 + 2*4) and 11 UTF-16 units, so a minimum of 10 counted
// in either of those units would let it through. It has to be refused, while the one character
// more in kTenWide has to be enough.
const std::string kNineWide = "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xE6\xBC\xA2\xE6\xBC\xA2\xF0\x9F\x98\x80\xF0\x9F\x98\x80";
const std::string kTenWide = kNineWide + "\xC3\xA9";

// Everything create checks before it takes the pending seed costs no key
// derivation, so the whole order is shown here.
TEST(Create, ChecksInOrder) {
    TempHome home;
    App app;
    ok(call(app, "new_seed"));

    // The network comes first, even with a vault file present.
    EXPECT_EQ(err(call(app, "create", create_args("short", {{"chainId", 5}}))), "that network isn't supported");
    // Content that isn't JSON shows that create goes by the file's presence. The two calls below
    // differ only in chainId: with 5 the network error wins, without it the existing vault is
    // reported ahead of the short password.
    write_bytes(home.river(), "not even json");
    EXPECT_EQ(err(call(app, "create", create_args("short", {{"chainId", 5}}))), "that network isn't supported");
    EXPECT_EQ(err(call(app, "create", create_args("short"))),
              "a vault already exists on this computer; unlock it instead");
    // The file has to go, or its error would hide the password checks that follow.
    std::filesystem::remove(home.river());

    EXPECT_EQ(err(call(app, "create", create_args(kNineWide))), "use a password of at least 10 characters");
    // The real password passes with exactly ten characters, so the nine of the duress password are
    // what fails.
    EXPECT_EQ(err(call(app, "create", create_args("0123456789", {{"duress", "012345678"}}))),
              "use a duress password of at least 10 characters");
    EXPECT_EQ(err(call(app, "create", create_args("0123456789", {{"duress", "0123456789"}}))),
              "the duress password must be different from the real one");
    // Nothing so far took the pending seed.
    EXPECT_TRUE(app.pending_seed.has_value());

    // Locking drops the pending seed, so from here "no seed to save" means that a call got through
    // all the earlier checks.
    ok(call(app, "lock"));
    // Ten wide characters pass; an empty duress counts as none.
    EXPECT_EQ(err(call(app, "create", create_args(kTenWide, {{"duress", ""}, {"chainId", 42161}}))), "no seed to save");
    EXPECT_EQ(err(call(app, "create", create_args("0123456789", {{"duress", nullptr}}))), "no seed to save");
    EXPECT_FALSE(std::filesystem::exists(home.river()));
}

// One vault with a duress password, followed through create, lock and the
// unlocks of both passwords.
TEST(Create, DuressVaultStory) {
    TempHome home;
    App app;
    ok(call(app, "new_seed"));
    const std::string real_pw = "correct horse battery";
    const std::string duress_pw = "duress horse battery";
    // With no chainId given, the 4663 expected below is the default network.
    auto made = ok(call(app, "create",
                        {{"password", real_pw}, {"duress", duress_pw}, {"mode", 2}, {"label", "  Savings \n"}}));
    EXPECT_EQ(made["label"], "Savings");
    EXPECT_EQ(made["mode"], 1) << "a mode other than 0 makes a strict vault";
    EXPECT_EQ(made["chain_id"], 4663);
    EXPECT_EQ(made["chain_name"], "Robinhood Chain");
    EXPECT_EQ(made["v1"], false);
    EXPECT_GT(made["created"].get<std::uint64_t>(), 1700000000u);
    EXPECT_FALSE(app.pending_seed.has_value());
    // The slot is remembered, not assumed to be 0, so the later checks hold whichever of the two
    // slots received the real vault.
    const std::size_t created_slot = app.session->slot;
    const std::string real_words = ok(call(app, "reveal_words", {{"password", real_pw}}));

    // The file on disk: 16 lines, two-space indentation, the user's alone.
    const std::string text = read_bytes(home.river());
    std::vector<std::string> lines;
    {
        std::istringstream in(text);
        // getline yields 16 lines with or without a final newline, so the separate check on
        // text.back() is what rules that newline out.
        for (std::string l; std::getline(in, l);) lines.push_back(l);
    }
    ASSERT_EQ(lines.size(), 16u);
    EXPECT_NE(text.back(), '\n');
    EXPECT_EQ(lines[0], "{");
    EXPECT_EQ(lines[1], R"(  "format": "ostrel-river/1",)");
    EXPECT_EQ(lines[2], R"(  "kdf": "argon2id m=65536KiB t=3 p=1; xchacha20-poly1305",)");
    EXPECT_EQ(lines[3], R"(  "slots": [)");
    EXPECT_EQ(lines[4], "    {");
    // Only the part up to the value's opening quote is compared (6 + 6 + 3 = 15 characters),
    // because the test can't predict the salt.
    EXPECT_EQ(lines[5].substr(0, 15), R"(      "salt": ")");
    EXPECT_EQ(lines[6].substr(0, 16), R"(      "nonce": ")");
    // 65568 hex digits are 32784 bytes: 32768 of plaintext plus the 16-byte Poly1305 tag. The
    // second slot must come out equally long although it holds a different state, so the plaintext
    // has to be padded to a fixed size.
    EXPECT_EQ(lines[7].size(), std::string(R"(      "sealed": "")").size() + 65568);
    EXPECT_EQ(lines[8], "    },");
    EXPECT_EQ(lines[12].size(), lines[7].size());
    EXPECT_EQ(lines[9], "    {");
    EXPECT_EQ(lines[13], "    }");
    EXPECT_EQ(lines[14], "  ]");
    EXPECT_EQ(lines[15], "}");
    struct stat st {};
    ASSERT_EQ(::stat(home.river().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(home.data().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((home.data() / "river.ostrel.lock").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The lock file stays after a save; the temporary file must not.
    EXPECT_FALSE(std::filesystem::exists(home.data() / "river.ostrel.tmp"));

    EXPECT_EQ(ok(call(app, "status")).dump(), R"({"exists":true,"unlocked":true})");
    ok(call(app, "lock"));
    EXPECT_EQ(ok(call(app, "status")).dump(), R"({"exists":true,"unlocked":false})");

    EXPECT_EQ(err(call(app, "unlock", {{"password", "wrong horse battery"}})), "wrong password or damaged vault file");
    EXPECT_EQ(app.session, nullptr);

    auto real = ok(call(app, "unlock", {{"password", real_pw}}));
    EXPECT_EQ(real["fingerprint"], made["fingerprint"]);
    EXPECT_EQ(real["label"], "Savings");
    EXPECT_EQ(app.session->slot, created_slot);

    // A failing unlock leaves the open session as it was.
    EXPECT_EQ(err(call(app, "unlock", {{"password", "wrong horse battery"}})), "wrong password or damaged vault file");
    ASSERT_NE(app.session, nullptr);
    EXPECT_EQ(ok(call(app, "session"))["fingerprint"], made["fingerprint"]);

    // The duress password opens the other slot: its own name and entropy,
    // replacing the open session.
    auto duress = ok(call(app, "unlock", {{"password", duress_pw}}));
    EXPECT_EQ(duress["label"], "My vault");
    EXPECT_NE(duress["fingerprint"], made["fingerprint"]);
    EXPECT_EQ(duress["mode"], 1);
    // Both slots carry the same creation time, so it doesn't tell them apart.
    EXPECT_EQ(duress["created"], made["created"]);
    // Slots are numbered 0 and 1, so 1 - created_slot is the other one.
    EXPECT_EQ(app.session->slot, 1 - created_slot);
    EXPECT_NE(ok(call(app, "reveal_words", {{"password", duress_pw}})), real_words);
    // reveal_words goes by the open session, now the duress one, and so refuses the real password
    // although that still belongs to a slot of the file.
    EXPECT_EQ(err(call(app, "reveal_words", {{"password", real_pw}})), "wrong password");
}

TEST(Create, FailedWriteConsumesTheSeedAndDefaultsApply) {
    TempHome home;
    App app;
    ok(call(app, "new_seed"));
    // The fault is never reset here, yet the create after the next new_seed must succeed, so it
    // may affect one save only.
    app.save_fault = SaveFault::Rename;
    EXPECT_FALSE(err(call(app, "create", create_args("0123456789"))).empty());
    EXPECT_FALSE(std::filesystem::exists(home.river()));
    EXPECT_EQ(err(call(app, "create", create_args("0123456789"))), "no seed to save");

    ok(call(app, "new_seed"));
    // This label is empty once trimmed and falls back to the default name.
    auto made = ok(call(app, "create", {{"password", "0123456789"}, {"duress", ""}, {"mode", 0}, {"label", " \t "}}));
    EXPECT_EQ(made["label"], "My vault");
    EXPECT_EQ(made["mode"], 0);
    // An empty duress must not turn into a working empty password.
    EXPECT_EQ(err(call(app, "unlock", {{"password", ""}})), "wrong password or damaged vault file");
}

// Files whose slot opens to a state with an entropy text that is not 32
// bytes of hexadecimal.
TEST(Unlock, EntropyOfTheOpenedStateIsChecked) {
    TempHome home;
    struct Case {
        std::string entropy;
        const char* error;
    };
    const std::string good = std::string(64, 'a');
    // Each file carries two cases, one per slot. 62 digits decode to 31 bytes and fail on length,
    // 63 fail as an odd count, and the other two fail at their first character that isn't
    // hexadecimal, so a 0x prefix is not accepted.
    const std::pair<Case, Case> files[] = {
        {{good.substr(0, 62), "bad vault"}, {"0x" + good, "Invalid character 'x' at position 1"}},
        {{good.substr(0, 63), "Odd number of digits"}, {"zz" + good.substr(2), "Invalid character 'z' at position 0"}},
    };
    for (const auto& [a, b] : files) {
        // Both states are otherwise valid, so only the replaced entropy can cause the error.
        RiverState sa = fresh_state(fixed_entropy(0));
        sa.entropy = SecretString(a.entropy.data(), a.entropy.size());
        RiverState sb = fresh_state(fixed_entropy(0));
        sb.entropy = SecretString(b.entropy.data(), b.entropy.size());
        auto file = create_river_file("first password", sa, DuressPair{"second password", &sb});
        ASSERT_TRUE(file.ok());
        write_bytes(home.river(), serialize_river_file(*file));
        App app;
        EXPECT_EQ(err(call(app, "unlock", {{"password", "first password"}})), a.error);
        EXPECT_EQ(err(call(app, "unlock", {{"password", "second password"}})), b.error);
        EXPECT_EQ(app.session, nullptr);
    }
}

TEST(Unlock, FilesThatDoNotRead) {
    TempHome home;
    App app;
    EXPECT_EQ(err(call(app, "unlock", {{"password", "0123456789"}})), "no vault on this computer yet");
    // One-byte fields satisfy the reader but are far too short to open, which separates reading
    // errors from opening errors.
    const std::string slot = R"({"salt":"00","nonce":"00","sealed":"00"})";
    // In order: a byte that isn't valid UTF-8, one slot where two are needed, text after the
    // closing brace, and an empty file. The first is reported as no vault, the others as damage.
    const std::pair<std::string, const char*> cases[] = {
        {"{\"format\":\"\xff\",\"kdf\":\"\",\"slots\":[" + slot + "," + slot + "]}", "no vault on this computer yet"},
        {R"({"format":"","kdf":"","slots":[)" + slot + "]}", "the vault file is damaged"},
        {R"({"format":"","kdf":"","slots":[)" + slot + "," + slot + "]} x", "the vault file is damaged"},
        {"", "the vault file is damaged"},
    };
    for (const auto& [text, error] : cases) {
        write_bytes(home.river(), text);
        EXPECT_EQ(err(call(app, "unlock", {{"password", "0123456789"}})), error) << text;
    }
    // Readable, but no slot opens.
    write_bytes(home.river(), R"({"format":"","kdf":"","slots":[)" + slot + "," + slot + "]}");
    EXPECT_EQ(err(call(app, "unlock", {{"password", "0123456789"}})), "wrong password or damaged vault file");
}

// What sits at the vault file's name may be no file at all, or far larger
// than any vault: the answer comes at once, memory stays bounded.
TEST(Unlock, SpecialFilesAndOversizeFiles) {
    TempHome home;
    App app;
    const nlohmann::json pw = {{"password", "first password"}};
    // No vault has been created yet, so the folder that will hold the FIFO and the links must be
    // made first.
    std::filesystem::create_directories(home.data());
    // A plain open of a FIFO for reading blocks until a writer appears, so a careless read would
    // hang the test here.
    EXPECT_EQ(with_fifo(home.river(), [&] { return err(call(app, "unlock", pw)); }), "no vault on this computer yet");
    // One device ends at once and the other never does. Both count as no vault, unlike the empty
    // regular file in FilesThatDoNotRead, which counts as damaged.
    for (const char* device : {"/dev/null", "/dev/zero"}) {
        // create_symlink fails if the name is taken; remove deletes the link itself, not the
        // device behind it.
        std::filesystem::remove(home.river());
        std::filesystem::create_symlink(device, home.river());
        EXPECT_EQ(err(call(app, "unlock", pw)), "no vault on this computer yet") << device;
    }

    // A real vault padded with white space: up to 4 MiB it reads, one byte
    // more and it is damaged.
    std::filesystem::remove(home.river());
    auto file = create_river_file("first password", fresh_state(fixed_entropy(3)));
    ASSERT_TRUE(file.ok());
    const std::string text = serialize_river_file(*file);
    const std::size_t cap = std::size_t{4} << 20;
    // The subtraction is unsigned and relies on the vault text being shorter than the cap of
    // 4194304 bytes; two padded slots take roughly 131 KiB.
    write_bytes(home.river(), text + std::string(cap - text.size(), ' '));
    // This session stays open through the failed unlock below, and backup_done needs it to reach
    // the save.
    ok(call(app, "unlock", pw));
    write_bytes(home.river(), text + std::string(cap - text.size() + 1, ' '));
    EXPECT_EQ(err(call(app, "unlock", pw)), "the vault file is damaged");
    // A save reads the file the same way and leaves it alone.
    EXPECT_EQ(err(call(app, "backup_done")), "the vault file is damaged");
    EXPECT_EQ(std::filesystem::file_size(home.river()), cap + 1);
}

}  // namespace
}  // namespace ostrel
