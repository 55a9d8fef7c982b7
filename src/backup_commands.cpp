// The backup commands: shares and words of the open vault, and the mark
// that the backup is stored.
#include "commands.h"
#include "platform/platform.h"
#include "seed.h"
#include "shamir.h"
#include "storage.h"
#include "views.h"

namespace ostrel {

CommandResult cmd_backup_shares(App& app, Host&, ArgReader& args) {
    auto password = args.secret("password");
    OSTREL_ARGS_OK(args);
    return with_session(app, [&](Session& s) {
        if (!same_password(s.password, *password)) return CommandResult::failure(kWrongPasswordText);
        std::array<Share, 3> shares = split_shares(s.entropy.bytes);
        // Made in a buffer that wipes itself (its growth included), then
        // copied once into an answer of exactly its length.
        SecretString made = "[";
        for (std::size_t i = 0; i < shares.size(); ++i) {
            SecretString share = share_text(shares[i]);
            if (i > 0) made.push_back(',');
            made.push_back('"');
            made.append(share);
            made.push_back('"');
        }
        made.push_back(']');
        for (Share& sh : shares) wipe(sh.value.data(), sh.value.size());
        std::string answer(made.data(), made.size());
        return CommandResult::success_text(std::move(answer));
    });
}

CommandResult cmd_reveal_words(App& app, Host&, ArgReader& args) {
    auto password = args.secret("password");
    OSTREL_ARGS_OK(args);
    return with_session(app, [&](Session& s) {
        if (!same_password(s.password, *password)) return CommandResult::failure(kWrongPasswordText);
        SecretString words = entropy_to_words(s.entropy.bytes);
        return CommandResult::success_text(secret_json_string(words));
    });
}

CommandResult cmd_backup_done(App& app, Host&, ArgReader&) {
    return with_session(app, [&](Session& s) {
        const std::uint64_t kept = s.state.backup_at;
        s.state.backup_at = platform::unix_now();
        if (auto saved = persist_state(app, s); !saved) {
            s.state.backup_at = kept;
            return CommandResult::failure(std::move(saved).error());
        }
        return CommandResult::success_ordered(session_view_ordered(session_view(s)));
    });
}

}  // namespace ostrel
