/*
 * Calls the vault's `genesis`, `rotate` and `sign` commands and checks their answers against the
 * signature, hash chain and Merkle routines themselves. A test opens its vault either straight in
 * memory, where a save fails because there is no file, or through `new_seed` and `create`, where
 * saves reach the disk; some then set the session's state directly to reach a rare position. A
 * rotation is followed through its cycle: `rotate` signs with the old epoch's keys and leaves a
 * pending mark, `apply_frames` with a status of the next epoch clears it, and from then on the new
 * keys are in use.
 */
#include <gtest/gtest.h>

#include "abi.h"
#include "hashsig.h"
#include "keys.h"
#include "ml_dsa.h"
#include "slh_dsa.h"
#include "test_support.h"

namespace ostrel {
namespace {
using namespace ostrel::testing;

const std::string kContract = "0x1111111111111111111111111111111111111111";
// Written in mixed case so that the tests can tell an address returned as typed from one put into
// lower case.
const std::string kGuardian = "0xAbCdEf0123456789aBcDeF0123456789AbCdEf01";
const std::string kCold = "0x9999999999999999999999999999999999999999";

std::string lower(std::string s) {
    // `std::tolower` is undefined for negative values, which a plain `char` can hold, hence the
    // step through `unsigned char`.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// A view of the constant's own characters, not a copy. Signatures are bound to this context, so
// verifying with another one would fail even for the right key and message.
const std::span<const std::uint8_t> kContext(reinterpret_cast<const std::uint8_t*>(kSignatureContext.data()),
                                             kSignatureContext.size());

TEST(Genesis, ArgumentsAndTheGuardianRule) {
    TempHome home;
    App app;
    // No vault is open yet, and still the wrong type is what gets reported: arguments are checked
    // before the lock, as the next call shows.
    EXPECT_EQ(err(call(app, "genesis", {{"guardian", 5}})),
              "command genesis: argument `guardian`: invalid type: integer `5`, expected a string");
    EXPECT_EQ(err(call(app, "genesis")), "the vault is locked");
    const SecretArray<32> entropy = fixed_entropy(30);
    open_test_session(app, entropy, fresh_state(entropy), "0123456789");
    EXPECT_EQ(err(call(app, "genesis", {{"guardian", kGuardian}})), "set both the guardian and the cold address, or neither");
    // A cold address of blanks counts as not given, so it breaks the pair rule instead of being
    // read as a bad address.
    EXPECT_EQ(err(call(app, "genesis", {{"guardian", kGuardian}, {"evacuateTo", "  "}})),
              "set both the guardian and the cold address, or neither");
    EXPECT_EQ(err(call(app, "genesis", {{"guardian", "0x12"}, {"evacuateTo", kCold}})), "an address is 20 bytes");
}

TEST(Genesis, PayloadIsDeterministicAndSigned) {
    TempHome home;
    App app;
    const SecretArray<32> entropy = fixed_entropy(31);
    open_test_session(app, entropy, fresh_state(entropy), "0123456789");

    // The zero address as guardian counts as none, so it may stand without a cold address, and the
    // answer then carries zero for both.
    auto plain = ok(call(app, "genesis", {{"guardian", std::string(kZeroAddressText)}}));
    const auto& g = plain["genesis"];
    // The exact count makes a field added to the answer show up here. "type" belongs to the framed
    // payload only, which is checked further down.
    EXPECT_EQ(g.size(), 15u);
    EXPECT_FALSE(g.contains("type"));
    EXPECT_EQ(g["guardian"], std::string(kZeroAddressText));
    EXPECT_EQ(g["evacuate_to"], std::string(kZeroAddressText));
    EXPECT_EQ(g["chain_id"], 4663);
    EXPECT_EQ(g["chain_len"], 2048);
    EXPECT_EQ(g["wots_height"], 10);
    EXPECT_EQ(g["identity"], ok(call(app, "session"))["identity"]);
    // Hex text has two digits for each byte after "0x", so 1952 bytes give 3906 characters. The
    // sizes are those of ML-DSA-65 for key and signature, ML-KEM-768 for the key and a 128-bit
    // small SLH-DSA set for the last signature.
    EXPECT_EQ(g["ml_dsa_public"].get<std::string>().size(), 2 + 2 * 1952u);
    EXPECT_EQ(g["ml_kem_public"].get<std::string>().size(), 2 + 2 * 1184u);
    EXPECT_EQ(g["dsa_sig"].get<std::string>().size(), 2 + 2 * 3309u);
    EXPECT_EQ(g["slh_sig"].get<std::string>().size(), 2 + 2 * 7856u);

    // The head and root are those that this epoch's signatures use.
    {
        // The chain is rebuilt from the epoch 0 seed, and its element 0 has to be the published
        // head.
        HashChain chain{epoch_seed(app.session->keys.chain_seed.bytes, 0), 2048};
        EXPECT_EQ(g["chain_head"], hex_0x(chain_element(chain, 0)));
    }
    const std::string text = payload_of(plain["frames"]);
    EXPECT_EQ(text.rfind(R"({"chain_head":)", 0), 0u);
    auto framed = nlohmann::json::parse(text);
    EXPECT_EQ(framed["type"], "genesis");
    framed.erase("type");
    EXPECT_EQ(framed, g);
    // Compares the framed text byte for byte. Both texts agree up to the place where "type"
    // begins, so its position in the one is the right place to insert it in the other.
    EXPECT_EQ(text, framed.dump().insert(text.find(R"(,"type")"), R"(,"type":"genesis")"));

    // Both signatures cover the statement's bytes, not the JSON around them, so the statement is
    // what gets verified.
    const auto statement = unhex(g["statement"]);
    const auto pk = unhex(g["ml_dsa_public"]);
    EXPECT_TRUE(mldsa::verify(pk, statement, kContext, unhex(g["dsa_sig"])));
    const auto slh_pk = unhex(g["slh_dsa_public"]);
    EXPECT_TRUE(slhdsa::verify(slh_pk.data(), statement, kContext, unhex(g["slh_sig"])));

    // The same arguments give the same answer; the guardian's case and "0x"
    // change its text but not the statement's bytes.
    auto with = ok(call(app, "genesis", {{"guardian", kGuardian}, {"evacuateTo", kCold}}));
    EXPECT_EQ(with["genesis"]["guardian"], lower(kGuardian));
    // Without "0x" the address comes back as typed, while the statement below stays equal, because
    // it is built from the 20 address bytes.
    auto bare = ok(call(app, "genesis", {{"guardian", lower(kGuardian).substr(2)}, {"evacuateTo", kCold.substr(2)}}));
    EXPECT_EQ(bare["genesis"]["guardian"], lower(kGuardian).substr(2));
    EXPECT_EQ(bare["genesis"]["statement"], with["genesis"]["statement"]);
    EXPECT_NE(with["genesis"]["statement"], g["statement"]);
    // Compares the whole answer, signatures and frames included, so the signing has to be
    // deterministic.
    EXPECT_EQ(ok(call(app, "genesis", {{"guardian", kGuardian}, {"evacuateTo", kCold}})), with);
}

TEST(Rotate, EndToEnd) {
    TempHome home;
    App app;
    EXPECT_EQ(err(call(app, "rotate")), "the vault is locked");
    ok(call(app, "new_seed"));
    ok(call(app, "create", {{"password", "0123456789"}, {"mode", 0}, {"label", "Rotating"}}));
    // Two obstacles at once: the missing contract address is reported ahead of the pending action.
    app.session->state.pending = "mode:1";
    EXPECT_EQ(err(call(app, "rotate")), "this vault has no contract address yet; deploy it before rotating keys");
    app.session->state.pending = "other";
    app.session->state.river = kContract;
    EXPECT_EQ(err(call(app, "rotate")),
              "waiting for your mode switch: once the companion has put it on chain, scan its status QR in Sync");
    app.session->state.pending.clear();

    // A save that fails leaves nothing behind.
    const RiverState before = clone_river_state(app.session->state);
    // The fault is not reset afterwards, yet the `rotate` below succeeds, so it applies to one
    // save only. The state must equal the copy taken before, down to counters and history.
    app.save_fault = SaveFault::Rename;
    EXPECT_FALSE(err(call(app, "rotate")).empty());
    EXPECT_EQ(app.session->state, before);

    PagelessHost host;
    // Dispatched directly because the order of the keys in the answer's text is checked, and
    // parsing would lose it.
    auto r = dispatch_command(app, host, "rotate", nlohmann::json::object());
    ASSERT_TRUE(r && r->ok) << (r ? r->value : "");
    EXPECT_EQ(r->value.rfind(R"({"description":)", 0), 0u);
    auto answer = nlohmann::json::parse(r->value);
    EXPECT_EQ(answer["description"].get<std::string>().rfind("Rotate to fresh keys (2048-link chain)", 0), 0u);
    EXPECT_EQ(answer["summary"]["pending"], "rotate");
    // One signature has used one link: 2048 - 1 = 2047 remain and the nonce goes from 0 to 1. The
    // epoch stays 0 until a status confirms the rotation.
    EXPECT_EQ(answer["summary"]["nonce"], 1);
    EXPECT_EQ(answer["summary"]["chain_left"], 2047);
    EXPECT_EQ(answer["summary"]["epoch"], 0);

    auto env = nlohmann::json::parse(payload_of(answer["frames"]));
    EXPECT_EQ(env["kind"], 7);
    EXPECT_EQ(env["action"]["kind"], "rotate");
    EXPECT_EQ(env["action"]["chain_len"], 2048);
    {
        // The announced head must be that of epoch 1, derived from the same chain seed with the
        // next epoch number.
        HashChain next{epoch_seed(app.session->keys.chain_seed.bytes, 1), 2048};
        EXPECT_EQ(env["action"]["chain_head"], hex_0x(chain_element(next, 0)));
    }
    const auto slh_pk = slh_dsa_public_key(app.session->keys);
    EXPECT_TRUE(slhdsa::verify(slh_pk.data(), unhex(env["action_hash"]), kContext, unhex(env["slh_sig"])));
    // The newest entry stands at the front of the history.
    EXPECT_EQ(app.session->state.history.front().kind, 7);

    EXPECT_EQ(err(call(app, "rotate")),
              "waiting for your key rotation: once the companion has put it on chain, scan its status QR in Sync");
    // All of it was saved.
    ok(call(app, "lock"));
    EXPECT_EQ(ok(call(app, "unlock", {{"password", "0123456789"}}))["pending"], "rotate");
}

// The companion's plain status of the vault's next epoch, as frames.
nlohmann::json next_epoch_status(const App& app) {
    const RiverState& st = app.session->state;
    // Needs an open session. The nonce is the vault's current one, which already counts the
    // rotation, while both key counters start again at 0 for the new epoch.
    const nlohmann::json status = {{"type", "sync"},     {"river", st.river},
                                   {"nonce", st.nonce},  {"chain_used", 0},
                                   {"next_leaf", 0},     {"mode", st.mode},
                                   {"epoch", st.epoch + 1}};
    return frames_of(status.dump());
}

TEST(Rotate, LastOneTimeKeyRotatesAndTheNextEpochTakesOver) {
    TempHome home;
    App app;
    ok(call(app, "new_seed"));
    ok(call(app, "create", {{"password", "0123456789"}, {"mode", 1}, {"label", "Strict"}}));
    ok(call(app, "set_contract", {{"address", kContract}}));
    const auto epoch0 = ok(call(app, "genesis"))["genesis"];

    // Every one-time key but the last is used: only a rotation may take it.
    app.session->state.next_leaf = 1023;
    const nlohmann::json revoke = {{"kind", "revoke"}, {"agent", kCold}};
    // A height of 10 gives 2^10 = 1024 keys, numbered 0 to 1023. With 1023 next, an ordinary
    // action is refused and `rotate` below still gets that last key.
    EXPECT_EQ(err(call(app, "sign", {{"action", revoke}})), "all 1024 one-time keys are used; rotate the vault keys");
    // The refusal must use up neither a key nor a nonce, or the rotation could no longer be
    // signed.
    EXPECT_EQ(app.session->state.next_leaf, 1023u);
    EXPECT_EQ(app.session->state.nonce, 0u);

    auto rotated = ok(call(app, "rotate"));
    EXPECT_EQ(rotated["summary"]["pending"], "rotate");
    auto env = nlohmann::json::parse(payload_of(rotated["frames"]));
    EXPECT_EQ(env["mode"], "strict");
    EXPECT_EQ(env["strict"]["leaf"], 1023);
    const auto slh_pk = slh_dsa_public_key(app.session->keys);
    EXPECT_TRUE(slhdsa::verify(slh_pk.data(), unhex(env["action_hash"]), kContext, unhex(env["slh_sig"])));
    // Kept to be compared with the keys in use after the status is applied.
    const std::string head = env["action"]["chain_head"];
    const std::string root = env["action"]["wots_root"];
    EXPECT_NE(root, epoch0["wots_root"].get<std::string>());

    const char* waiting = "waiting for your key rotation: once the companion has put it on chain, scan its status QR in Sync";
    EXPECT_EQ(err(call(app, "rotate")), waiting);
    EXPECT_EQ(err(call(app, "sign", {{"action", revoke}})), waiting);
    // Until the status arrives the payload is still the old epoch's.
    EXPECT_EQ(ok(call(app, "genesis"))["genesis"], epoch0);

    auto applied = ok(call(app, "apply_frames", {{"framesIn", next_epoch_status(app)}}));
    EXPECT_EQ(applied["pending"], "");
    EXPECT_EQ(applied["epoch"], 1);
    const auto epoch1 = ok(call(app, "genesis"))["genesis"];
    // The new epoch must use exactly the head and root that the rotation announced; any other keys
    // would not match what was signed.
    EXPECT_EQ(epoch1["chain_head"], head);
    EXPECT_EQ(epoch1["wots_root"], root);
    EXPECT_NE(epoch1["statement"], epoch0["statement"]);

    // The next signature uses the announced keys: its path leads to the root.
    auto next = nlohmann::json::parse(payload_of(ok(call(app, "sign", {{"action", revoke}}))["frames"]));
    // The rotation took nonce 0 and the count goes on across epochs, while the leaf number starts
    // again at 0.
    EXPECT_EQ(next["nonce"], 1);
    ASSERT_EQ(next["strict"]["leaf"], 0);
    WotsSignature sig;
    for (std::size_t i = 0; i < sig.size(); ++i) {
        const auto b = unhex(next["strict"]["sig"][i]);
        // The length is asserted before copying, because a longer value would write past the
        // 32-byte element.
        ASSERT_EQ(b.size(), 32u);
        std::copy(b.begin(), b.end(), sig[i].begin());
    }
    std::vector<Hash32> path;
    for (const auto& p : next["strict"]["path"]) {
        const auto b = unhex(p);
        ASSERT_EQ(b.size(), 32u);
        path.emplace_back();
        std::copy(b.begin(), b.end(), path.back().begin());
    }
    Hash32 digest;
    const auto d = unhex(next["action_hash"]);
    std::copy(d.begin(), d.end(), digest.begin());
    // The signature and digest give back the one-time public key's leaf, and hashing it up the
    // path gives a root. A wrong key, digest or path would lead to a different root. The 0 is the
    // leaf number asserted above.
    EXPECT_EQ(hex_0x(merkle_root_from_path(wots_leaf_from_signature(0, digest, sig), 0, path)), root);

    // The new epoch is in the file.
    ok(call(app, "lock"));
    auto view = ok(call(app, "unlock", {{"password", "0123456789"}}));
    EXPECT_EQ(view["epoch"], 1);
    // Two signatures in all, the rotation and the revoke, so the stored nonce is 2.
    EXPECT_EQ(view["nonce"], 2);
}

// A plain status can carry any epoch. From the last one there is no next
// epoch: counting on would come round to epoch 0, whose chain links and
// one-time keys were spent long ago.
TEST(Rotate, LastEpochIsRefused) {
    TempHome home;
    App app;
    ok(call(app, "new_seed"));
    ok(call(app, "create", {{"password", "0123456789"}, {"mode", 0}, {"label", "Last"}}));
    ok(call(app, "set_contract", {{"address", kContract}}));
    // Kept so that a rotation that wraps round can be recognised by its head.
    const std::string epoch_zero_head = ok(call(app, "genesis"))["genesis"]["chain_head"];
    const nlohmann::json status = {{"type", "sync"}, {"river", kContract}, {"nonce", 0},   {"chain_used", 0},
                                   {"next_leaf", 0},  {"mode", 0},         {"epoch", UINT32_MAX}};
    const auto frames = frames_of(status.dump());
    EXPECT_EQ(ok(call(app, "apply_frames", {{"framesIn", frames}}))["epoch"], UINT32_MAX);

    const RiverState before = clone_river_state(app.session->state);
    auto r = call(app, "rotate");
    // Only a successful call has frames to read. The failure added here is not fatal, so the
    // checks after it still run and show the error and the state.
    if (r.ok) {
        const auto env = nlohmann::json::parse(payload_of(r.value["frames"]));
        ADD_FAILURE() << "rotated to the chain head " << env["action"]["chain_head"]
                      << (env["action"]["chain_head"] == epoch_zero_head ? " of epoch 0" : "");
    }
    EXPECT_EQ(r.error, "this vault is at its last key epoch and cannot rotate again");
    EXPECT_EQ(app.session->state, before);
}

TEST(Rotate, UsedUpChainIsRefusedWithoutChange) {
    TempHome home;
    App app;
    const SecretArray<32> entropy = fixed_entropy(32);
    RiverState st = fresh_state(entropy);
    st.river = kContract;
    // No link is left, not even for a rotation.
    st.chain_used = st.chain_len;
    open_test_session(app, entropy, st, "0123456789");
    const RiverState before = clone_river_state(app.session->state);
    const std::string used_up = err(call(app, "rotate"));
    EXPECT_EQ(used_up, "the hash chain has 2048 links; rotate the vault keys");
    EXPECT_EQ(app.session->state, before);

    // With only the last link left a rotation is still signed: here it gets
    // as far as the save, which fails for want of a file.
    app.session->state.chain_used = app.session->state.chain_len - 1;
    // The error comes from the save, so the rotation has already passed the chain check with 2047
    // of 2048 links used. The line after it shows that the link is given back.
    EXPECT_EQ(err(call(app, "rotate")), "no vault on this computer yet");
    EXPECT_EQ(app.session->state.chain_used, app.session->state.chain_len - 1);
    // The same position is already the end for an ordinary action: the last link is kept for a
    // rotation, and the refusal is the text for a chain used up.
    EXPECT_EQ(err(call(app, "sign", {{"action", {{"kind", "revoke"}, {"agent", kCold}}}})), used_up);
}

}  // namespace
}  // namespace ostrel
