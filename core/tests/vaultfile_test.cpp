// Each seal and each opening attempt costs one real Argon2id derivation
// (64 MiB, 3 passes), so the cases share slots where they can.
#include "vaultfile.h"

#include <argon2.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "json.h"
#include "test_util.h"

namespace ostrel {
namespace {

using test_util::unhex;
using test_util::upper;

// An array, not a pointer, so that sizeof kPassword - 1 gives its length of 21 without the closing
// NUL.
const char kPassword[] = "correct horse battery";

// Every value is fixed, so two calls with the same label compare equal and tests can call this
// again instead of keeping a copy. A longer label is the way to make a state too big for a slot.
RiverState sample_state(std::string label = "My vault") {
    RiverState s;
    s.label = std::move(label);
    s.entropy = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
    s.chain_len = 2048;
    s.wots_height = 10;
    s.created = 1700000000;
    s.history.push_back({1, 2, 1, "Send 1 coin", "fast", "0xabc", "", std::nullopt});
    return s;
}

// True for an empty string as well, so check the length separately.
bool is_lower_hex(const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Turns '0' into '1' and any other digit into '0', so the result is still hex but differs from the
// input. The index must lie inside the string.
std::string flip_digit(std::string s, std::size_t at) {
    s[at] = s[at] == '0' ? '1' : '0';
    return s;
}

// Bytes of JSON a state takes in a slot, without the two-byte length in front of it.
std::size_t json_size(const RiverState& s) { return serialize_river_state(s).value().size(); }

TEST(SealedSlot, SizesFreshnessAndCase) {
    const RiverState state = sample_state();
    auto a = seal_slot(kPassword, &state, kSlotSize);
    auto b = seal_slot(kPassword, &state, kSlotSize);
    ASSERT_TRUE(a.ok() && b.ok());
    // Two hex digits a byte: a 16-byte salt gives 32, a 24-byte nonce 48, and 32768 bytes of
    // plaintext plus the 16-byte tag give 2 * 32784 = 65568.
    EXPECT_EQ(a->salt.size(), 32u);
    EXPECT_EQ(a->nonce.size(), 48u);
    EXPECT_EQ(a->sealed.size(), 65568u);
    EXPECT_TRUE(is_lower_hex(a->salt) && is_lower_hex(a->nonce) && is_lower_hex(a->sealed));
    EXPECT_EQ(slot_size(*a), kSlotSize);
    // The same password and state sealed twice must share nothing, which shows that salt and nonce
    // are drawn anew for each seal.
    EXPECT_NE(a->salt, b->salt);
    EXPECT_NE(a->nonce, b->nonce);
    EXPECT_NE(a->sealed, b->sealed);

    auto opened = open_slot(kPassword, *a);
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(*opened, state);
    // Slots are written in lower case, but reading has to accept upper-case digits too.
    Slot shouting{upper(b->salt), upper(b->nonce), upper(b->sealed)};
    auto opened_upper = open_slot(kPassword, shouting);
    ASSERT_TRUE(opened_upper.has_value());
    EXPECT_EQ(*opened_upper, state);
}

TEST(SealedSlot, ExactFitOneOverAndEmptySlots) {
    const RiverState state = sample_state();
    // The smallest slot that holds the state: its JSON plus the two length bytes.
    const std::size_t fit = json_size(state) + 2;
    auto exact = seal_slot(kPassword, &state, fit);
    ASSERT_TRUE(exact.ok());
    EXPECT_EQ(exact->sealed.size(), 2 * (fit + 16));
    EXPECT_EQ(open_slot(kPassword, *exact), state);

    // One byte short, then sizes that cannot even hold the length field. A size of 0 or 1 must be
    // refused without the room left for JSON wrapping round below zero.
    for (std::size_t size : {fit - 1, std::size_t{1}, std::size_t{0}}) {
        auto over = seal_slot(kPassword, &state, size);
        ASSERT_FALSE(over.ok());
        EXPECT_EQ(over.error(), CoreError::message("river state too large"));
    }
    // The length field holds at most 65535 even when the slot is larger.
    const RiverState huge = sample_state(std::string(70000, 'x'));
    // The slot has ample room for this label of 70000 letters, so only the limit of the length
    // field can refuse it.
    auto too_long = seal_slot(kPassword, &huge, 100000);
    ASSERT_FALSE(too_long.ok());
    EXPECT_EQ(too_long.error().text, "river state too large");

    // A null state makes a decoy. With size 0 nothing is left but the tag, 16 bytes or 32 digits.
    auto empty_decoy = seal_slot(kPassword, nullptr, 0);
    ASSERT_TRUE(empty_decoy.ok());
    EXPECT_EQ(empty_decoy->sealed.size(), 32u);

    // A decoy has no state that could be too large, so a size of nearly 256 GiB must come back as
    // a library error instead.
    auto enormous = seal_slot(kPassword, nullptr, std::size_t{274877906880});
    ASSERT_FALSE(enormous.ok());
    EXPECT_EQ(enormous.error(), CoreError::library("seal failed"));
}

TEST(SealedSlot, NothingButTheRightSlotOpens) {
    const RiverState state = sample_state();
    // A small slot is enough here, since the size does not matter to the outcome.
    auto slot = seal_slot(kPassword, &state, 600).value();
    auto decoy = seal_slot(kPassword, nullptr, 600).value();
    EXPECT_FALSE(open_slot(kPassword, decoy).has_value());
    // Only the last letter of the password differs.
    EXPECT_FALSE(open_slot("correct horse batterz", slot).has_value());

    // Each costs a derivation; together they touch salt, nonce, body and tag.
    const Slot tampered[] = {
        {flip_digit(slot.salt, 0), slot.nonce, slot.sealed},
        {slot.salt, flip_digit(slot.nonce, 47), slot.sealed},
        {slot.salt, slot.nonce, flip_digit(slot.sealed, 0)},
        {slot.salt, slot.nonce, flip_digit(slot.sealed, slot.sealed.size() / 2)},
        {slot.salt, slot.nonce, flip_digit(slot.sealed, slot.sealed.size() - 1)},
    };
    // A slot of 600 bytes has 2 * 616 = 1232 digits. Digits 0 and 616 lie in the encrypted body
    // and digit 1231 in the tag, which fills the last 32. A changed salt leads to another key, so
    // it fails at the tag as well.
    for (const Slot& t : tampered) EXPECT_FALSE(open_slot(kPassword, t).has_value());

    // Refused before any derivation.
    const Slot malformed[] = {
        {slot.salt, slot.nonce.substr(0, 46), slot.sealed},
        {slot.salt, slot.nonce, slot.sealed.substr(1)},
        {slot.salt.substr(0, 8), slot.nonce, slot.sealed},
        {"0x" + slot.salt.substr(2), slot.nonce, slot.sealed},
        {slot.salt, slot.nonce, "zz" + slot.sealed.substr(2)},
        {slot.salt, slot.nonce, slot.sealed.substr(0, 30)},
    };
    // In order: a nonce of 23 bytes, an odd number of digits, a salt of 4 bytes, a prefix that
    // keeps the length right but is not hex, letters that are not hex, and 15 sealed bytes, one
    // fewer than a tag.
    for (const Slot& m : malformed) EXPECT_FALSE(open_slot(kPassword, m).has_value());
}

// Slots made by hand around a known key: odd plaintexts and other salt sizes.
Slot craft(std::string_view password, std::vector<std::uint8_t> salt, SecretBytes plain) {
    // The same derivation that opening uses, so a crafted slot passes the tag check and the test
    // reaches what is done with the plaintext.
    auto key = derive_slot_key(password, salt).value();
    // The nonce is the same in every crafted slot. Callers pass a different salt each time, which
    // gives each slot its own key; keep it so, as a key and nonce pair must not be used twice.
    std::vector<std::uint8_t> nonce(24, 7);
    // Sealing works in place and appends the tag, so from here on the buffer named plain holds the
    // ciphertext. The key must have at least 32 bytes for this span.
    EXPECT_TRUE(aead_seal(std::span<const std::uint8_t, 32>(key.data(), 32), nonce, {}, plain).ok());
    auto hex = [](std::span<const std::uint8_t> b) {
        static const char* d = "0123456789abcdef";
        std::string s;
        for (auto x : b) {
            s.push_back(d[x >> 4]);
            s.push_back(d[x & 15]);
        }
        return s;
    };
    return {hex(salt), hex(nonce), hex(plain)};
}

TEST(SealedSlot, CraftedPlaintextsAndOtherSaltLengths) {
    // The pointer into the temporary result is good until the end of this statement, and the
    // string has copied the bytes by then. The length comes from a second serialization, which has
    // to give the same text.
    const std::string js = std::string(serialize_river_state(sample_state()).value().data(), json_size(sample_state()));
    // Too short for the two-byte length. The tag is right, so the refusal must come from the check
    // of the plaintext, made before the second byte is read.
    SecretBytes one_byte{0};
    EXPECT_FALSE(open_slot(kPassword, craft(kPassword, std::vector<std::uint8_t>(16, 1), one_byte)).has_value());

    SecretBytes overlong{0x01, 0x00};  // announces 256 bytes, holds 3
    overlong.insert(overlong.end(), {'{', '}', ' '});
    EXPECT_FALSE(open_slot(kPassword, craft(kPassword, std::vector<std::uint8_t>(16, 2), overlong)).has_value());

    // A 32-byte salt takes the other Argon2id implementation and still opens.
    SecretBytes plain{static_cast<std::uint8_t>(js.size() >> 8), static_cast<std::uint8_t>(js.size() & 255)};
    // The length in front is written high byte first: 300 bytes of JSON would be announced as 1,
    // 44.
    plain.insert(plain.end(), js.begin(), js.end());
    // Bytes after the announced length are filler, whatever their value, and must not reach the
    // JSON parser.
    plain.insert(plain.end(), {9, 9, 9});
    auto opened = open_slot(kPassword, craft(kPassword, std::vector<std::uint8_t>(32, 3), plain));
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(*opened, sample_state());
}

TEST(SlotKey, BothImplementationsAgreeAndRefusals) {
    const std::vector<std::uint8_t> salt = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    auto mine = derive_slot_key(kPassword, salt);
    ASSERT_TRUE(mine.ok());
    std::uint8_t ref[32];
    // The reference library with the same cost: 3 passes, 65536 KiB and one lane. The password
    // length leaves out the NUL, which would otherwise be hashed and change the key.
    ASSERT_EQ(argon2id_hash_raw(3, 65536, 1, kPassword, sizeof kPassword - 1, salt.data(), salt.size(), ref, 32),
              ARGON2_OK);
    EXPECT_TRUE(std::equal(ref, ref + 32, mine->data()));

    // Argon2 wants a salt of at least 8 bytes, so 7 is the longest that must be refused.
    auto short_salt = derive_slot_key(kPassword, std::vector<std::uint8_t>(7, 0));
    ASSERT_FALSE(short_salt.ok());
    EXPECT_EQ(short_salt.error(), CoreError::library("salt is too short"));
}

// Wycheproof XChaCha20-Poly1305 through the slot cipher's own seal and open.
TEST(SlotCipher, WycheproofVectors) {
    std::ifstream in(std::string(OSTREL_SOURCE_DIR) + "/core/tests/vectors/wycheproof_xchacha20_poly1305_test.json");
    ASSERT_TRUE(in.good());
    std::stringstream ss;
    ss << in.rdbuf();
    auto doc = json::parse(ss.str());
    ASSERT_TRUE(doc.ok());
    int valid = 0, invalid = 0;
    for (const auto& group : (*doc)["testGroups"]) {
        for (const auto& t : group["tests"]) {
            const auto key = unhex(t["key"].get<std::string>());
            const auto iv = unhex(t["iv"].get<std::string>());
            const auto aad = unhex(t["aad"].get<std::string>());
            const auto msg = unhex(t["msg"].get<std::string>());
            auto boxed = unhex(t["ct"].get<std::string>());
            const auto tag = unhex(t["tag"].get<std::string>());
            // The vectors keep ciphertext and tag apart, while the slot cipher works on one buffer
            // with the tag at the end.
            boxed.insert(boxed.end(), tag.begin(), tag.end());
            // A span of fixed length does not check its source: the key in the vector must really
            // have 32 bytes.
            const std::span<const std::uint8_t, 32> k(key.data(), 32);
            const int id = t["tcId"].get<int>();

            // Sealing and opening both overwrite their buffer, so each gets a copy, and msg and
            // boxed stay whole for the comparisons.
            SecretBytes sealed(msg.begin(), msg.end());
            const bool seal_ok = aead_seal(k, iv, aad, sealed).ok();
            std::vector<std::uint8_t> opened = boxed;
            const bool open_ok = aead_open(k, iv, aad, opened);
            // The seal is judged for valid cases only; in an invalid one the expected tag may be
            // wrong on purpose, and then only opening has to fail.
            if (t["result"] == "valid") {
                ++valid;
                ASSERT_TRUE(seal_ok) << id;
                EXPECT_TRUE(std::equal(sealed.begin(), sealed.end(), boxed.begin(), boxed.end())) << id;
                ASSERT_TRUE(open_ok) << id;
                EXPECT_EQ(opened, msg) << id;
            } else {
                ++invalid;
                EXPECT_FALSE(open_ok) << id;
                EXPECT_EQ(opened, boxed) << "a failed open must leave the buffer alone, case " << id;
            }
        }
    }
    // Without these minimums the test would pass having checked nothing, if the groups were
    // missing or empty.
    EXPECT_GT(valid, 100);
    EXPECT_GT(invalid, 50);
}

TEST(RiverFileOps, CreateWithoutDuress) {
    EXPECT_EQ(create_river_file("short pw", sample_state()).error(),
              CoreError::message("use a password of at least 10 characters"));
    // Ten two-byte letters pass; nine four-byte ones do not.
    EXPECT_EQ(create_river_file("\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80"
                                "\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80",
                                sample_state())
                  .error()
                  .text,
              "use a password of at least 10 characters");
    // Twenty bytes but ten characters. Together with the refusal above, of 36 bytes in nine
    // characters, this shows that the limit counts code points and neither bytes nor UTF-16 units.
    const std::string ten = "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9";
    auto file = create_river_file(ten, sample_state());
    ASSERT_TRUE(file.ok()) << file.error().text;
    EXPECT_EQ(file->format, "ostrel-river/1");
    EXPECT_EQ(file->kdf, "argon2id m=65536KiB t=3 p=1; xchacha20-poly1305");
    // The state and the decoy take the same length, so the sizes do not tell which slot is which.
    EXPECT_EQ(file->slots[0].sealed.size(), 65568u);
    EXPECT_EQ(file->slots[1].sealed.size(), 65568u);
    auto opened = unlock_river_file(*file, ten);
    ASSERT_TRUE(opened.ok());
    EXPECT_EQ(opened->state, sample_state());
    // There are two slots, so 1 minus the opened index is the other one, here the decoy. The
    // password of the real slot must not open it.
    EXPECT_FALSE(open_slot(ten, file->slots[1 - opened->slot]).has_value());
    EXPECT_EQ(unlock_river_file(*file, "not the password").error(), CoreError::wrong_password());
}

TEST(RiverFileOps, DuressPairOpensItsOwnSlot) {
    const RiverState real = sample_state("real");
    const RiverState duress = sample_state("My vault");
    EXPECT_EQ(create_river_file(kPassword, real, DuressPair{kPassword, &duress}).error(),
              CoreError::message("the duress password must differ from the real one"));
    auto file = create_river_file(kPassword, real, DuressPair{"another password", &duress});
    ASSERT_TRUE(file.ok());
    auto a = unlock_river_file(*file, kPassword);
    auto b = unlock_river_file(*file, "another password");
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_EQ(a->state.label, "real");
    EXPECT_EQ(b->state.label, "My vault");
    // The order is drawn at random, so the test can only ask for the two different indices, 0 and
    // 1.
    EXPECT_EQ(a->slot + b->slot, 1);

    // Rewriting with the duress password keeps the duress vault at its index.
    RiverFile before = *file;
    // Both refused calls must leave the file as it was; the comparison with the copy below checks
    // that.
    EXPECT_EQ(set_duress_slot(*file, a->slot, kPassword, real, std::string_view("wrong duress")).error(),
              CoreError::message("that password doesn't open the duress vault in this file"));
    EXPECT_EQ(set_duress_slot(*file, a->slot, kPassword, real, std::string_view(kPassword)).error().text,
              "the duress password must differ from the real one");
    EXPECT_EQ(*file, before);
    ASSERT_TRUE(set_duress_slot(*file, a->slot, kPassword, real, std::string_view("another password")).ok());
    // The duress state is not passed in, so it has to be read from the old slot with its password
    // and sealed again. The text changes because salt and nonce are new, while the state stays
    // equal.
    EXPECT_NE(file->slots[b->slot], before.slots[b->slot]);
    EXPECT_EQ(open_slot("another password", file->slots[b->slot]), duress);

    // Without it the duress vault becomes a decoy; the real slot stays put.
    ASSERT_TRUE(set_duress_slot(*file, a->slot, kPassword, real).ok());
    EXPECT_EQ(file->slots[b->slot].sealed.size(), 65568u);
    EXPECT_FALSE(open_slot("another password", file->slots[b->slot]).has_value());
    EXPECT_EQ(open_slot(kPassword, file->slots[a->slot]), real);
}

TEST(RiverFileOps, ResealKeepsEachSlotsSizeAndFailsCleanly) {
    RiverFile file;
    file.slots[0] = seal_slot(kPassword, nullptr, kSlotSize).value();
    // A size other than the usual one, to show that resealing takes the size from the slot itself:
    // 2 * 4016 = 8032 digits before and after.
    file.slots[1] = seal_slot(kPassword, nullptr, 4000).value();
    RiverState state = sample_state();
    ASSERT_TRUE(reseal_slot(file, 1, kPassword, state).ok());
    EXPECT_EQ(file.slots[1].sealed.size(), 2u * (4000 + 16));
    EXPECT_EQ(open_slot(kPassword, file.slots[1]), state);
    ASSERT_TRUE(reseal_slot(file, 0, kPassword, state).ok());
    EXPECT_EQ(file.slots[0].sealed.size(), 65568u);

    const RiverFile before = file;
    // A label of 5000 letters cannot fit in 4000 bytes. The failed reseal must leave the old slot
    // in place, or the vault would be lost.
    state.label = std::string(5000, 'x');
    EXPECT_EQ(reseal_slot(file, 1, kPassword, state).error(), CoreError::message("river state too large"));
    EXPECT_EQ(file, before);
    // A slot text too short for even a tag gives a size of 0.
    file.slots[1].sealed = "ab";
    // One byte less a 16-byte tag would wrap round to a huge unsigned number.
    EXPECT_EQ(slot_size(file.slots[1]), 0u);
}

TEST(RiverFileOps, RealSlotIndexIsDrawnFairly) {
    // Eight files for each of the four threads. The count is a compromise: every file costs
    // several slow derivations, and fewer files would make the bounds below weaker.
    constexpr int kFiles = 32;
    std::atomic<int> at_zero{0}, at_one{0}, broken{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w) {
        workers.emplace_back([&] {
            for (int k = 0; k < kFiles / 4; ++k) {
                auto file = create_river_file(kPassword, sample_state());
                if (!file.ok()) {
                    // Threads only count failures; the main thread does the checking once they
                    // have ended.
                    ++broken;
                    continue;
                }
                (open_slot(kPassword, file->slots[0]) ? at_zero : at_one)++;
            }
        });
    }
    // All threads must be joined before the counts are read, and before the vector goes, as
    // destroying a running std::thread ends the program.
    for (auto& t : workers) t.join();
    // With none broken the two counts add up to 32, which the bounds below rely on.
    EXPECT_EQ(broken.load(), 0);
    // Fewer than 6 of 32 on one side happens with probability about 1e-4.
    EXPECT_GE(at_zero.load(), 6);
    EXPECT_GE(at_one.load(), 6);
}

}  // namespace
}  // namespace ostrel
