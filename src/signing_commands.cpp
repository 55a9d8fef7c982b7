// describe, set_contract and sign.
#include "abi.h"
#include "action_json.h"
#include "commands.h"
#include "envelope.h"
#include "hashsig.h"
#include "platform/platform.h"
#include "qr.h"
#include "records.h"
#include "storage.h"
#include "text.h"
#include "views.h"

namespace ostrel {

namespace {

// What a sign answers, before the reason, when its envelope could not be saved.
constexpr const char* kUnsavedText = "could not save the vault file, nothing was signed: ";

}  // namespace

// A parse error goes into args and the result is nullopt, so a caller must pass OSTREL_ARGS_OK
// before it dereferences the action.
std::optional<Action> read_action_arg(ArgReader& args) {
    const nlohmann::json* raw = args.raw("action");
    if (raw == nullptr) return std::nullopt;
    auto action = deserialize_action(*raw);
    if (!action) {
        args.fail("action", action.error().text);
        return std::nullopt;
    }
    return std::move(action).value();
}

// Works with the vault locked too: the chain id is then kDefaultChainId, and an open session's own
// id replaces it.
CommandResult cmd_describe(App& app, Host&, ArgReader& args) {
    auto action = read_action_arg(args);
    OSTREL_ARGS_OK(args);
    // The words are dropped; the encoding is run only for its error, so an action that cannot be
    // encoded is refused instead of described.
    if (auto words = action_abi_words(*action); !words) return CommandResult::failure(std::move(words).error());
    std::uint64_t chain_id = kDefaultChainId;
    {
        std::lock_guard<std::mutex> guard(app.session_mutex);
        if (app.session) chain_id = app.session->state.chain_id;
    }
    return CommandResult::success(describe_action(*action, chain_id));
}

CommandResult cmd_set_contract(App& app, Host&, ArgReader& args) {
    auto address = args.string("address");
    OSTREL_ARGS_OK(args);
    // A view into the text of `address`, which must therefore stay alive and unchanged until the
    // session callback has run.
    const std::string_view typed = text::trim(*address);
    return with_session(app, [&](Session& s) {
        if (auto parsed = parse_address(typed); !parsed) return CommandResult::failure(std::move(parsed).error());
        const std::string& stored = s.state.river;
        const bool same = equal_ignoring_ascii_case(stored, typed);
        // At nonce 0 the address may still be replaced; at nonce 3, say, another address is
        // refused, while the same one in different letter case passes and is stored again in lower
        // case.
        if (!stored.empty() && !same && s.state.nonce != 0)
            return CommandResult::failure("this vault already signed actions for another contract");
        std::string lower(typed);
        for (char& c : lower)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        s.state.river = std::move(lower);
        // No copy is kept: a failed save leaves the address in memory for the
        // next save to store.
        if (auto saved = persist_state(app, s); !saved) return CommandResult::failure(std::move(saved).error());
        return CommandResult::success_ordered(session_view_ordered(session_view(s)));
    });
}

void apply_signature_fault(App& app, SignatureKind kind, std::span<std::uint8_t> sig) {
    // The empty test also keeps the modulo below from dividing by zero.
    if (kind == SignatureKind::None || app.signature_fault.kind != kind || sig.empty()) return;
    // The modulo keeps any configured bit in range: for 64 bytes (512 bits), bit 515 becomes 3, so
    // byte 0 is flipped with mask 8.
    const std::size_t bit = app.signature_fault.bit % (sig.size() * 8);
    sig[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    // The fault works once; the next signature is left intact.
    app.signature_fault = {};
}

void apply_signature_fault(App& app, SignatureKind kind, std::string& hex_sig) {
    if (kind == SignatureKind::None || app.signature_fault.kind != kind) return;
    auto bytes = parse_hex(hex_sig);
    // Text that is not hex stays as it was, and the fault stays armed because only the span
    // overload clears it.
    if (!bytes) return;
    apply_signature_fault(app, kind, std::span<std::uint8_t>(*bytes));
    hex_sig = hex_0x(*bytes);
}

namespace {

// The test seam over the one-time signature: its 67 values as one string of
// bytes.
void apply_wots_fault(App& app, StrictProof& proof) {
    if (app.signature_fault.kind != SignatureKind::Wots) return;
    std::vector<std::uint8_t> all;
    for (const auto& v : proof.sig) {
        auto b = parse_hex(v);
        // Leaves before anything is written, so a proof with a malformed value is unchanged. The
        // slicing below relies on each value being exactly 32 bytes.
        if (!b || b->size() != 32) return;
        all.insert(all.end(), b->begin(), b->end());
    }
    apply_signature_fault(app, SignatureKind::Wots, std::span<std::uint8_t>(all));
    // Cuts the joined bytes back into values: bit 300 lies in byte 37, which is byte 5 of the
    // value at index 1.
    for (std::size_t i = 0; i < proof.sig.size(); ++i)
        proof.sig[i] = hex_0x(std::span<const std::uint8_t>(all.data() + 32 * i, 32));
}

}  // namespace

// Faults are applied before the check, so the check sees exactly the bytes that would be given
// out. On false the caller must withhold the signed action and restore its state.
bool release_check(App& app, Session& s, SignedAction& sa) {
    apply_signature_fault(app, SignatureKind::MlDsa, sa.identity_sig);
    if (sa.slh_sig) apply_signature_fault(app, SignatureKind::SlhDsa, *sa.slh_sig);
    if (sa.fast) apply_signature_fault(app, SignatureKind::ChainLink, sa.fast->preimage);
    if (sa.strict) apply_wots_fault(app, *sa.strict);

    const RiverState& st = s.state;
    const WotsTree* tree = s.epoch_tree ? &*s.epoch_tree : nullptr;
    if (signed_action_checks_out(s.keys, sa, st.epoch, st.chain_len, st.wots_height, tree)) return true;
    // The tree lives in the session, outside the RiverState that a caller rolls back, so it is
    // dropped here to keep a later signature from resting on it.
    s.epoch_tree.reset();
    return false;
}

// The checks that every signing command shares, in order; nullopt when the
// vault may sign `action` now.
std::optional<std::string> signing_refusal(const RiverState& st, const Action& action, bool rotating) {
    if (st.river.empty()) return "this vault has no contract address yet; deploy it and enter the address first";
    // cmd_sign passes false for `rotating`, so a Rotate action is turned away there.
    if (!rotating && std::holds_alternative<Rotate>(action)) return "use rotate() to make a Rotate action";
    if (!st.pending.empty()) {
        // Any pending text other than "rotate" counts as a mode switch, such as the "mode:1" that
        // cmd_sign stores.
        if (st.pending == "rotate")
            return "waiting for your key rotation: once the companion has put it on chain, scan its status QR in Sync";
        return "waiting for your mode switch: once the companion has put it on chain, scan its status QR in Sync";
    }
    if (const auto* m = std::get_if<SetMode>(&action); m != nullptr && m->mode > 2)
        return "there are three modes: 0 fast, 1 strict, 2 NIST";
    return std::nullopt;
}

// The order matters: refusals, signing, the check of the result, the record, the save, and only
// then the frames. A signature leaves this function only after the save has succeeded.
CommandResult cmd_sign(App& app, Host&, ArgReader& args) {
    auto action = read_action_arg(args);
    OSTREL_ARGS_OK(args);
    return with_session(app, [&](Session& s) {
        // Taken before signing, so both later roll-backs restore the nonce, pending marker and
        // history together.
        RiverState copy = clone_river_state(s.state);
        if (auto refusal = signing_refusal(s.state, *action, false)) return CommandResult::failure(*refusal);
        std::optional<std::string> marker;
        // Built now because the action is moved into sign_action below; a switch to mode 2 gives
        // "mode:2".
        if (const auto* m = std::get_if<SetMode>(&*action)) marker = "mode:" + std::to_string(m->mode);
        // The action's own refusals first, then: no one-time key is spent for
        // a file this session no longer holds; the answer is the one the save
        // would have given.
        if (auto refused = sign_action_refusal(s.state, s.state.chain_id, *action); !refused)
            return CommandResult::failure(std::move(refused).error());
        if (auto held = check_river_file(s); !held)
            return CommandResult::failure(kUnsavedText + error_text(std::move(held).error()));

        auto signed_action = sign_action(s.keys, s.state, s.state.chain_id, std::move(*action), &s.epoch_tree);
        if (!signed_action) return CommandResult::failure(std::move(signed_action).error());
        if (!release_check(app, s, *signed_action)) {
            s.state = std::move(copy);
            return CommandResult::failure(kSignatureCheckText);
        }
        // Set only after the check has passed; from here signing_refusal blocks further signing
        // while the marker stays.
        if (marker) s.state.pending = *marker;
        record_signed_action(s.state, *signed_action, platform::unix_now());

        if (auto saved = persist_state(app, s); !saved) {
            s.state = std::move(copy);
            return CommandResult::failure(kUnsavedText + error_text(std::move(saved).error()));
        }
        const std::string text = serialize_signed_action(*signed_action);
        // The span only views `text`, which is why the serialized form is kept in a named variable
        // during the encoding.
        const auto frames = encode_frames(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
        nlohmann::json answer = {{"description", signed_action->description},
                                 {"nonce", signed_action->nonce},
                                 {"mode", signed_action->mode},
                                 {"frames", strings_to_json(frames)},
                                 {"summary", session_view_value(session_view(s))}};
        return CommandResult::success(std::move(answer));
    });
}

}  // namespace ostrel
