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

CommandResult cmd_describe(App& app, Host&, ArgReader& args) {
    auto action = read_action_arg(args);
    OSTREL_ARGS_OK(args);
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
    const std::string_view typed = text::trim(*address);
    return with_session(app, [&](Session& s) {
        if (auto parsed = parse_address(typed); !parsed) return CommandResult::failure(std::move(parsed).error());
        const std::string& stored = s.state.river;
        const bool same = equal_ignoring_ascii_case(stored, typed);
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

// The checks that every signing command shares, in order; nullopt when the
// vault may sign `action` now.
std::optional<std::string> signing_refusal(const RiverState& st, const Action& action, bool rotating) {
    if (st.river.empty()) return "this vault has no contract address yet; deploy it and enter the address first";
    if (!rotating && std::holds_alternative<Rotate>(action)) return "use rotate() to make a Rotate action";
    if (!st.pending.empty()) {
        if (st.pending == "rotate")
            return "waiting for your key rotation: once the companion has put it on chain, scan its status QR in Sync";
        return "waiting for your mode switch: once the companion has put it on chain, scan its status QR in Sync";
    }
    if (const auto* m = std::get_if<SetMode>(&action); m != nullptr && m->mode > 2)
        return "there are three modes: 0 fast, 1 strict, 2 NIST";
    return std::nullopt;
}

CommandResult cmd_sign(App& app, Host&, ArgReader& args) {
    auto action = read_action_arg(args);
    OSTREL_ARGS_OK(args);
    return with_session(app, [&](Session& s) {
        RiverState copy = clone_river_state(s.state);
        if (auto refusal = signing_refusal(s.state, *action, false)) return CommandResult::failure(*refusal);
        std::optional<std::string> marker;
        if (const auto* m = std::get_if<SetMode>(&*action)) marker = "mode:" + std::to_string(m->mode);

        auto signed_action = sign_action(s.keys, s.state, s.state.chain_id, std::move(*action));
        if (!signed_action) return CommandResult::failure(std::move(signed_action).error());
        if (marker) s.state.pending = *marker;
        record_signed_action(s.state, *signed_action, platform::unix_now());

        if (auto saved = persist_state(app, s); !saved) {
            s.state = std::move(copy);
            return CommandResult::failure("could not save the vault file, nothing was signed: " +
                                          error_text(std::move(saved).error()));
        }
        const std::string text = serialize_signed_action(*signed_action);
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
