// The first-run commands: make or restore the recovery phrase and keep its
// entropy pending until `create` stores it.
#include <string_view>
#include <vector>

#include "networks.h"
#include "commands.h"
#include "keys.h"
#include "seed.h"
#include "shamir.h"
#include "text.h"
#include "views.h"

namespace ostrel {

namespace {

// The earlier entropy is wiped before it is replaced, under the mutex that cmd_check_words also
// takes, so a check sees either the old seed or the new one.
void set_pending(App& app, const SecretArray<32>& entropy) {
    std::lock_guard<std::mutex> guard(app.pending_mutex);
    wipe_pending_seed(app.pending_seed);
    app.pending_seed.emplace(entropy);
}

// The fingerprint of the vault that the entropy belongs to. The seed and
// the key set's seeds are wiped before it returns.
std::string fingerprint_of_entropy(const SecretArray<32>& entropy) {
    SecretArray<64> seed = entropy_to_seed(entropy.bytes);
    KeySet keys = derive_keys(seed.bytes);
    wipe_key_block(seed);
    // The identity has to be taken while the key set still exists; the fingerprint needs nothing
    // else from it.
    const Bytes32 identity = identity_of(keys);
    drop_key_set(keys);
    return fingerprint_text(identity);
}

// Shared end of both restore commands. The fingerprint comes first, so an exception while deriving
// keys leaves the earlier pending seed in place. The caller's entropy is overwritten once the
// pending copy exists.
CommandResult restore_from(App& app, SecretArray<32>& entropy) {
    std::string fingerprint = fingerprint_of_entropy(entropy);
    set_pending(app, entropy);
    wipe(entropy.data(), entropy.size());
    return CommandResult::success(fingerprint);
}

}  // namespace

CommandResult cmd_new_seed(App& app, Host&, ArgReader&) {
    SecretArray<32> entropy = fresh_entropy();
    // The inner block ends the life of the word text as soon as its JSON form is made; that form
    // is already complete JSON, hence success_text.
    std::string answer;
    {
        SecretString words = entropy_to_words(entropy.bytes);
        answer = secret_json_string(words);
    }
    set_pending(app, entropy);
    return CommandResult::success_text(std::move(answer));
}

CommandResult cmd_check_words(App& app, Host&, ArgReader& args) {
    auto answers = args.answers("answers");
    OSTREL_ARGS_OK(args);

    // Held to the end, because the words are derived from the pending seed and must belong to one
    // seed throughout.
    std::lock_guard<std::mutex> guard(app.pending_mutex);
    if (!app.pending_seed) return CommandResult::failure("no new seed");
    const SecretString words = entropy_to_words(app.pending_seed->bytes);
    // These are views into words, which therefore has to stay alive through the loop.
    const std::vector<std::string_view> expected = text::split(words);
    for (const auto& [index, typed] : *answers) {
        // Positions count from 0, so an index equal to the word count is already outside and
        // answers false instead of reading past the end. Outer spaces and ASCII case are ignored.
        // A wrong word is a successful reply of false, not an error.
        if (index >= expected.size() || !equal_ignoring_ascii_case(text::trim(typed), expected[index]))
            return CommandResult::success(false);
    }
    return CommandResult::success(true);
}

CommandResult cmd_restore_words(App& app, Host&, ArgReader& args) {
    auto words = args.secret("words");
    OSTREL_ARGS_OK(args);
    auto entropy = parse_seed_words(*words);
    if (!entropy) return CommandResult::failure(std::move(entropy).error());
    return restore_from(app, *entropy);
}

CommandResult cmd_restore_shares(App& app, Host&, ArgReader& args) {
    auto a = args.secret("a");
    auto b = args.secret("b");
    OSTREL_ARGS_OK(args);
    auto first = parse_share(*a);
    if (!first) return CommandResult::failure(std::move(first).error());
    auto second = parse_share(*b);
    if (!second) {
        // The first share is already decoded at this point, so this early return must wipe it
        // itself.
        wipe(first->value.data(), first->value.size());
        return CommandResult::failure(std::move(second).error());
    }
    auto joined = combine_shares(*first, *second);
    // Both shares are wiped before the result is looked at, which covers success and failure
    // alike.
    wipe(first->value.data(), first->value.size());
    wipe(second->value.data(), second->value.size());
    if (!joined) return CommandResult::failure(std::move(joined).error());
    return restore_from(app, *joined);
}

}  // namespace ostrel
