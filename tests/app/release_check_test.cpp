// A signature that fails its check never leaves: sign, rotate and genesis
// answer the check's error and change nothing, whichever signature was
// damaged; strict signing keeps the epoch's tree and signs as a fresh build.
#include <gtest/gtest.h>

#include "action_json.h"
#include "commands.h"
#include "envelope.h"
#include "hashsig.h"
#include "seed.h"
#include "test_support.h"

namespace ostrel {
namespace {
using namespace ostrel::testing;

const std::string kContract = "0x1111111111111111111111111111111111111111";
const nlohmann::json kRevoke = {{"kind", "revoke"}, {"agent", "0x3333333333333333333333333333333333333333"}};
constexpr const char* kPassword = "0123456789";

Action revoke_action() {
    auto a = deserialize_action(kRevoke);
    EXPECT_TRUE(a.ok());
    return a.ok() ? *a : Action{};
}

// A saved vault with its contract address, in the given mode.
void make_vault(App& app, std::uint8_t mode) {
    ok(call(app, "new_seed"));
    ok(call(app, "create", {{"password", kPassword}, {"mode", mode}, {"label", "Checked"}}));
    ok(call(app, "set_contract", {{"address", kContract}}));
}

TEST(ReleaseCheck, ADamagedSignatureIsNeverShownAndNothingChanges) {
    struct Case {
        const char* command;
        std::uint8_t mode;
        SignatureKind kind;
        std::size_t bit;
    };
    // Bits in different parts: ML-DSA's c~ and its hint; SLH-DSA's
    // randomiser, a FORS tree and a hypertree layer; the first and the last
    // one-time value; the chain link.
    const Case cases[] = {
        {"sign", 0, SignatureKind::ChainLink, 0},     {"sign", 0, SignatureKind::MlDsa, 0},
        {"sign", 1, SignatureKind::Wots, 3},          {"sign", 1, SignatureKind::Wots, 66 * 256 + 255},
        {"sign", 1, SignatureKind::MlDsa, 8 * 3300},  {"sign", 2, SignatureKind::MlDsa, 8 * 1000 + 5},
        {"rotate", 0, SignatureKind::SlhDsa, 8 * 5},  {"rotate", 1, SignatureKind::SlhDsa, 8 * 7000 + 1},
        {"rotate", 1, SignatureKind::Wots, 1000},     {"rotate", 2, SignatureKind::MlDsa, 17},
        {"genesis", 0, SignatureKind::MlDsa, 2},      {"genesis", 0, SignatureKind::SlhDsa, 8 * 2000},
    };
    TempHome home;
    App app;
    make_vault(app, 0);
    const KeySet keys = derive_keys(entropy_to_seed(app.session->entropy.bytes).bytes);
    for (const auto& t : cases) {
        SCOPED_TRACE(std::string(t.command) + " in mode " + std::to_string(t.mode) + ", kind " +
                     std::to_string(static_cast<int>(t.kind)) + ", bit " + std::to_string(t.bit));
        app.session->state.mode = t.mode;
        app.session->state.pending.clear();
        const RiverState before = clone_river_state(app.session->state);
        const std::string file = read_bytes(home.river());
        const bool signing = std::string(t.command) == "sign";
        const nlohmann::json args = signing ? nlohmann::json{{"action", kRevoke}} : nlohmann::json::object();
        std::string good;  // what sign answers with no damage, from the same state
        if (signing) {
            RiverState st = clone_river_state(before);
            auto sa = sign_action(keys, st, st.chain_id, revoke_action());
            ASSERT_TRUE(sa.ok());
            good = serialize_signed_action(*sa);
        }

        app.signature_fault = {t.kind, t.bit};
        EXPECT_EQ(err(call(app, t.command, args)), kSignatureCheckText);
        EXPECT_EQ(app.signature_fault.kind, SignatureKind::None) << "the damage was not applied";
        EXPECT_EQ(app.session->state, before);
        EXPECT_EQ(read_bytes(home.river()), file);
        // A tree that may be what went wrong is not kept.
        if (std::string(t.command) != "genesis") {
            EXPECT_FALSE(app.session->epoch_tree.has_value());
        }

        // Undamaged, the command signs what it would have signed anyway.
        auto answer = ok(call(app, t.command, args));
        if (signing) {
            EXPECT_EQ(payload_of(answer["frames"]), good);
        }
    }
}

TEST(ReleaseCheck, StrictSignaturesFromTheKeptTreeEqualAFreshBuild) {
    TempHome home;
    App app;
    make_vault(app, 1);
    EXPECT_FALSE(app.session->epoch_tree.has_value());
    const SecretArray<32> entropy = app.session->entropy;
    const KeySet keys = derive_keys(entropy_to_seed(entropy.bytes).bytes);
    for (int n = 0; n < 3; ++n) {
        RiverState st = clone_river_state(app.session->state);
        auto fresh = sign_action(keys, st, st.chain_id, revoke_action());
        ASSERT_TRUE(fresh.ok());
        auto answer = ok(call(app, "sign", {{"action", kRevoke}}));
        EXPECT_EQ(payload_of(answer["frames"]), serialize_signed_action(*fresh)) << "signature " << n;
        ASSERT_TRUE(app.session->epoch_tree.has_value());
        EXPECT_EQ(app.session->epoch_tree->epoch, 0u);
    }
    // The rotation leaves the next epoch's tree, whose root it announced.
    auto rotated = nlohmann::json::parse(payload_of(ok(call(app, "rotate"))["frames"]));
    ASSERT_TRUE(app.session->epoch_tree.has_value());
    EXPECT_EQ(app.session->epoch_tree->epoch, 1u);
    EXPECT_EQ(rotated["action"]["wots_root"], hex_0x(app.session->epoch_tree->root()));
    EXPECT_EQ(app.session->epoch_tree->root(), wots_tree(keys, 1, 10).root());
}

}  // namespace
}  // namespace ostrel
