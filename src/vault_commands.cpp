// create and unlock: the two commands that open a vault.
#include "abi.h"
#include "bytes.h"
#include "networks.h"
#include "commands.h"
#include "platform/platform.h"
#include "seed.h"
#include "storage.h"
#include "text.h"
#include "vaultfile.h"
#include "views.h"

namespace ostrel {

namespace {

// The digits go straight into a SecretString, so no ordinary string holds them on the way.
SecretString lower_hex(const SecretArray<32>& bytes) {
    SecretString out;
    hex_lower_into(std::span<const std::uint8_t>(bytes.data(), bytes.size()), out);
    return out;
}

// Real and decoy states both come from here and start with the same sizes; a height of 10 is
// reported by session_view as 1 << 10 = 1024 keys.
RiverState new_state(std::string label, const SecretArray<32>& entropy, std::uint8_t mode,
                     std::uint64_t chain_id, std::uint64_t now) {
    RiverState s;
    s.label = std::move(label);
    s.entropy = lower_hex(entropy);
    s.mode = mode;
    s.chain_len = 2048;
    s.wots_height = 10;
    s.chain_id = chain_id;
    s.created = now;
    return s;
}

// Installs a new session, releasing an open one with its wipes first.
void install_session(App& app, std::unique_ptr<Session> fresh) {
    // One lock covers both the drop and the replacement, so another holder of the mutex cannot see
    // the moment between them.
    std::lock_guard<std::mutex> guard(app.session_mutex);
    drop_session(app.session);
    app.session = std::move(fresh);
}

// The state's entropy text as 32 bytes: hexadecimal without prefix.
Result<SecretArray<32>> decode_entropy(std::string_view text) {
    if (text.size() >= 2 && text[0] == '0' && text[1] == 'x') {
        // parse_hex would take the prefix away; the stored form has none.
        if (text.size() % 2 != 0) return CoreError::message("Odd number of digits");
        // Reached with an even length only: "0x1" fails above on its odd count, "0x12" fails here.
        return CoreError::message("Invalid character 'x' at position 1");
    }
    auto bytes = parse_hex(text);
    if (!bytes) return std::move(bytes).error();
    std::vector<std::uint8_t>& b = *bytes;
    // Only 64 digits give 32 bytes. The decoded bytes are wiped before this return as well as
    // after the copy below.
    if (b.size() != 32) {
        wipe_vector(b);
        return CoreError::message("bad vault");
    }
    SecretArray<32> out;
    std::copy(b.begin(), b.end(), out.bytes.begin());
    wipe_vector(b);
    return out;
}

}  // namespace

// Checks that can be answered by trying again come before the pending seed is taken, so a short
// password does not cost the user the seed. After that the file is written, opened once more from
// its bytes, and only then does a session replace the current one.
CommandResult cmd_create(App& app, Host&, ArgReader& args) {
    auto password = args.secret("password");
    auto duress = args.optional_secret("duress");
    auto mode = args.unsigned_int("mode", 255, "u8");
    auto label = args.string("label");
    auto chain = args.optional_unsigned("chainId", UINT64_MAX, "u64");
    // Must stand before the first dereference of an argument.
    OSTREL_ARGS_OK(args);

    const std::uint64_t chain_id = chain->value_or(kDefaultChainId);
    if (find_network(chain_id) == nullptr) return CommandResult::failure("that network isn't supported");

    auto path = river_path();
    if (!path) return CommandResult::failure(std::move(path).error());
    // A second program must not get as far as consuming the pending seed.
    if (auto busy = app.instance.claim()) return CommandResult::failure(*busy);
    if (name_taken(*path)) return CommandResult::failure(kVaultExistsText);

    if (!password_long_enough(*password)) return CommandResult::failure("use a password of at least 10 characters");
    // An empty duress password counts as none, and the file is then made without a decoy.
    const bool use_duress = duress->has_value() && !(*duress)->empty();
    if (use_duress) {
        const SecretString& d = **duress;
        if (!password_long_enough(d)) return CommandResult::failure("use a duress password of at least 10 characters");
        if (!duress_differs(d, *password))
            return CommandResult::failure("the duress password must be different from the real one");
    }

    std::optional<SecretArray<32>> taken;
    {
        // Swapping under the lock leaves the shared slot empty, so two calls cannot both save the
        // same seed.
        std::lock_guard<std::mutex> guard(app.pending_mutex);
        taken.swap(app.pending_seed);
    }
    if (!taken) return CommandResult::failure("no seed to save");
    // From here the pending seed is gone whatever happens; `taken` wipes
    // itself on every path that does not hand it to the session.

    const std::uint64_t now = platform::unix_now();
    std::string trimmed(text::trim(*label));
    if (trimmed.empty()) trimmed = "My vault";
    // Any mode other than 0 is stored as 1, so 7 becomes 1.
    const std::uint8_t vault_mode = *mode == 0 ? 0 : 1;
    RiverState real = new_state(std::move(trimmed), *taken, vault_mode, chain_id, now);
    RiverState decoy_state;
    {
        // The decoy gets entropy of its own and a fixed label, so neither the real seed nor the
        // user's label appears in it.
        SecretArray<32> other = fresh_entropy();
        decoy_state = new_state("My vault", other, vault_mode, chain_id, now);
        wipe(other.data(), other.size());
    }

    std::optional<DuressPair> pair;
    // The pair points at decoy_state, which therefore has to outlive create_river_file.
    if (use_duress) pair = DuressPair{std::string_view(**duress), &decoy_state};
    auto file = create_river_file(*password, real, pair);
    if (!file) return CommandResult::failure(std::move(file).error());
    platform::FileHold hold;
    if (auto w = write_new_river_file(app, *file, hold); !w) return CommandResult::failure(std::move(w).error());

    // Opening the new file with the real password proves that it can be opened and yields the slot
    // the session needs. The state it returns is not used; `real` goes on.
    auto opened = unlock_river_file(*file, *password);
    if (!opened) return CommandResult::failure(std::move(opened).error());
    const std::size_t slot = static_cast<std::size_t>(opened->slot);
    const bool v1 = is_pre_020_file(*file);

    auto session = open_session(*taken, std::move(real), *password, slot, v1);
    session->file = std::move(hold);
    // Built before the session is handed over, because the next line empties the pointer. No lock
    // is needed while no other thread can reach the session.
    auto view = session_view_ordered(session_view(*session));
    install_session(app, std::move(session));
    return CommandResult::success_ordered(view);
}

// Ends like cmd_create, but the state comes from the file. Failures return before install_session,
// the step that replaces an open session.
CommandResult cmd_unlock(App& app, Host&, ArgReader& args) {
    auto password = args.secret("password");
    OSTREL_ARGS_OK(args);

    platform::FileHold hold;
    auto file = open_river_file(app, hold);
    if (!file) return CommandResult::failure(std::move(file).error());
    auto opened = unlock_river_file(*file, *password);
    if (!opened) return CommandResult::failure(std::move(opened).error());
    // Has to run before open_session below, which receives the state by move and may leave its
    // entropy text empty.
    auto entropy = decode_entropy(opened->state.entropy);
    if (!entropy) return CommandResult::failure(std::move(entropy).error());
    const bool v1 = is_pre_020_file(*file);

    auto session = open_session(*entropy, std::move(opened->state), *password,
                                static_cast<std::size_t>(opened->slot), v1);
    // open_session has had its use of the bytes, so the local copy is cleared at once.
    wipe(entropy->data(), entropy->size());
    session->file = std::move(hold);
    auto view = session_view_ordered(session_view(*session));
    install_session(app, std::move(session));
    return CommandResult::success_ordered(view);
}

}  // namespace ostrel
