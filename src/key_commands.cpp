// genesis (the deployment payload) and rotate (fresh keys for the next
// epoch): the two commands that announce hash-chain heads and one-time-key
// roots.
#include "abi.h"
#include "commands.h"
#include "envelope.h"
#include "hash.h"
#include "hashsig.h"
#include "keys.h"
#include "platform/platform.h"
#include "qr.h"
#include "records.h"
#include "storage.h"
#include "views.h"

namespace ostrel {

namespace {

constexpr const char* kLastEpochText = "this vault is at its last key epoch and cannot rotate again";

// The head of an epoch's hash chain: what the epoch's fast signatures are
// checked against.
Hash32 chain_head(const KeySet& keys, std::uint32_t epoch, std::uint32_t chain_len) {
    // Every epoch has its own seed, derived from the one chain seed, so passing epoch + 1 yields
    // the next head without any stored chain.
    const HashChain chain{epoch_seed(keys.chain_seed.bytes, epoch), chain_len};
    return chain_element(chain, 0);
}

// Fills from the last byte backwards: for N = 4 and v = 1000 (0x3e8), i = 0 puts 0xe8 in out[3], i
// = 1 puts 0x03 in out[2], and the rest stay zero. Bytes of v above N are dropped, and N must not
// exceed 8, or the shift would pass the width of v.
template <std::size_t N>
std::array<std::uint8_t, N> big_endian(std::uint64_t v) {
    std::array<std::uint8_t, N> out{};
    for (std::size_t i = 0; i < N; ++i) out[N - 1 - i] = static_cast<std::uint8_t>(v >> (8 * i));
    return out;
}

// Borrows the string's memory without copying, so the string must outlive the span; both commands
// keep their text in a named local for this.
std::span<const std::uint8_t> text_bytes(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

// Announces the current epoch's head and root together with the public keys, under one statement
// hash that two independent signature schemes sign. The arguments are checked before the session
// is entered. Unlike cmd_rotate, it records no action and does not call persist_state.
CommandResult cmd_genesis(App& app, Host&, ArgReader& args) {
    auto guardian_arg = args.optional_string("guardian");
    auto evacuate_arg = args.optional_string("evacuateTo");
    OSTREL_ARGS_OK(args);
    return with_session(app, [&](Session& s) {
        const RiverState& st = s.state;
        const Hash32 identity = identity_of(s.keys);
        const Hash32 head = chain_head(s.keys, st.epoch, st.chain_len);
        // The root of the epoch that later strict signatures use: the kept
        // tree serves both.
        const Hash32 root = kept_wots_tree(s.epoch_tree, s.keys, st.epoch, st.wots_height).root();

        // The view points into the string held by the argument, so it must not outlive
        // guardian_arg or evacuate_arg.
        auto as_view = [](const std::optional<std::string>& v) {
            return v ? std::optional<std::string_view>(*v) : std::nullopt;
        };
        auto guardian = normalize_optional_address(as_view(*guardian_arg));
        if (!guardian) return CommandResult::failure(std::move(guardian).error());
        auto evacuate = normalize_optional_address(as_view(*evacuate_arg));
        if (!evacuate) return CommandResult::failure(std::move(evacuate).error());

        const auto slh_public = slh_dsa_public_key(s.keys);
        const auto& kem_public = ml_kem_encaps_key(s.keys);
        // Compares the normalized texts, so an address typed as all zeros counts as not set. A
        // real guardian with a zero cold address gives false != true and is refused; two real or
        // two zero addresses pass.
        if ((*guardian == kZeroAddressText) != (*evacuate == kZeroAddressText))
            return CommandResult::failure("set both the guardian and the cold address, or neither");

        // Both texts passed the parser above.
        const Address guardian_bytes = *parse_address(*guardian);
        const Address evacuate_bytes = *parse_address(*evacuate);
        // The integers are hashed as fixed-width bytes: eight for the chain id, four for the chain
        // length, one each for height and mode. Whoever recomputes the statement needs the same
        // widths and the same field order, since any change gives another hash and the signatures
        // no longer match.
        const auto chain_id_bytes = big_endian<8>(st.chain_id);
        const auto chain_len_bytes = big_endian<4>(st.chain_len);
        const std::uint8_t height = st.wots_height;
        const std::uint8_t mode = st.mode;
        const Hash32 statement = genesis_hash({ByteView(chain_id_bytes), ByteView(identity), ByteView(head),
                                               ByteView(chain_len_bytes), ByteView(root),
                                               ByteView(&height, 1), ByteView(&mode, 1), ByteView(guardian_bytes),
                                               ByteView(evacuate_bytes), ByteView(s.keys.ml_dsa_public),
                                               ByteView(slh_public), ByteView(kem_public)});
        auto dsa_sig = ml_dsa_sign(s.keys, statement);
        if (!dsa_sig) return CommandResult::failure(std::move(dsa_sig).error());
        auto slh_sig = slh_dsa_sign(s.keys, statement);
        // The fault hook runs between signing and verifying, so a signature it alters is caught by
        // the check below instead of reaching the payload.
        apply_signature_fault(app, SignatureKind::MlDsa, std::span<std::uint8_t>(*dsa_sig));
        apply_signature_fault(app, SignatureKind::SlhDsa, std::span<std::uint8_t>(slh_sig));
        // Both signatures are verified against the statement before anything is put in the answer;
        // one failure withholds both.
        if (!ml_dsa_verify(s.keys, statement, *dsa_sig) || !slh_dsa_verify(s.keys, statement, slh_sig))
            return CommandResult::failure(kSignatureCheckText);

        nlohmann::json payload = {{"chain_id", st.chain_id},
                                  {"identity", hex_0x(identity)},
                                  {"chain_head", hex_0x(head)},
                                  {"chain_len", st.chain_len},
                                  {"wots_root", hex_0x(root)},
                                  {"wots_height", st.wots_height},
                                  {"mode", st.mode},
                                  {"guardian", *guardian},
                                  {"evacuate_to", *evacuate},
                                  {"ml_dsa_public", hex_0x(s.keys.ml_dsa_public)},
                                  {"slh_dsa_public", hex_0x(slh_public)},
                                  {"ml_kem_public", hex_0x(kem_public)},
                                  {"statement", hex_0x(statement)},
                                  {"dsa_sig", hex_0x(*dsa_sig)},
                                  {"slh_sig", hex_0x(slh_sig)}};
        // The frames carry a copy with an extra "type" member, while the reply's own "genesis"
        // object goes without it. The dump lists members sorted by name, not in the order written
        // above.
        nlohmann::json framed = payload;
        framed["type"] = "genesis";
        const std::string text = framed.dump();
        return CommandResult::success({{"frames", strings_to_json(encode_frames(text_bytes(text)))},
                                       {"genesis", std::move(payload)}});
    });
}

// Announces the next epoch's head and root in an action signed with the current epoch's keys. The
// order matters: refusals come first, then signing, checking and saving, and the signed text is
// returned last, once the state that records it is stored.
CommandResult cmd_rotate(App& app, Host&, ArgReader&) {
    return with_session(app, [&](Session& s) {
        // The state to fall back to: a bad digest, a failed release check or a failed save puts
        // this copy back, so the session does not keep a rotation that was not handed out.
        RiverState copy = clone_river_state(s.state);
        RiverState& st = s.state;
        if (st.river.empty())
            return CommandResult::failure("this vault has no contract address yet; deploy it before rotating keys");
        // The empty probe is there just to obtain the refusal text. The dereference relies on
        // signing_refusal giving a text whenever an action is pending.
        if (!st.pending.empty()) {
            Rotate probe;
            return CommandResult::failure(*signing_refusal(st, probe, true));
        }
        // Epochs are 32-bit: past the last one the count would come round to
        // epoch 0 and announce keys that were spent long ago.
        if (st.epoch == UINT32_MAX) return CommandResult::failure(kLastEpochText);
        // At epoch 4 this builds the tree of epoch 5. Its root goes into the action, and the tree
        // itself is kept aside until the save succeeds, because signing below still needs the
        // current epoch's tree.
        WotsTree next_tree = wots_tree(s.keys, st.epoch + 1, st.wots_height);
        Rotate action{hex_0x(chain_head(s.keys, st.epoch + 1, st.chain_len)), st.chain_len,
                      hex_0x(next_tree.root())};
        // The signer's own refusals first, then: no one-time key is spent for
        // a file this session no longer holds.
        if (auto refused = sign_action_refusal(st, st.chain_id, action); !refused)
            return CommandResult::failure(std::move(refused).error());
        if (auto held = check_river_file(s); !held) return CommandResult::failure(std::move(held).error());

        // Signed with this epoch's keys, so in strict mode with the kept tree.
        auto signed_action = sign_action(s.keys, st, st.chain_id, std::move(action), &s.epoch_tree);
        if (!signed_action) return CommandResult::failure(std::move(signed_action).error());
        // The second signature covers the same hash as the first, so the hex text is turned back
        // into its 32 bytes here.
        auto digest = parse_bytes32(signed_action->action_hash);
        if (!digest) {
            st = std::move(copy);
            return CommandResult::failure(std::move(digest).error());
        }
        // Has to be set before release_check, which is given the action as it will be sent out.
        signed_action->slh_sig = hex_0x(slh_dsa_sign(s.keys, *digest));
        if (!release_check(app, s, *signed_action)) {
            st = std::move(copy);
            return CommandResult::failure(kSignatureCheckText);
        }
        // Marks the rotation as under way before the save, so the mark is stored too and another
        // cmd_rotate is refused while it stands.
        st.pending = "rotate";
        record_signed_action(st, *signed_action, platform::unix_now());

        // Saving comes before the answer: if it fails, the caller gets the error and no signature,
        // and the session returns to its earlier state.
        if (auto saved = persist_state(app, s); !saved) {
            s.state = std::move(copy);
            return CommandResult::failure(std::move(saved).error());
        }
        // No signature of this epoch follows; the next one's first signature
        // finds its tree ready.
        s.epoch_tree = std::move(next_tree);
        // Signed text and summary are built after the save, so the summary shows the pending
        // rotation.
        const std::string text = serialize_signed_action(*signed_action);
        return CommandResult::success({{"description", signed_action->description},
                                       {"frames", strings_to_json(encode_frames(text_bytes(text)))},
                                       {"summary", session_view_value(session_view(s))}});
    });
}

}  // namespace ostrel
