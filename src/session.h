// The open vault and the wipes of the application state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "hashsig.h"
#include "keys.h"
#include "platform/platform.h"
#include "secret.h"
#include "vaultfile.h"

namespace ostrel {

// In secret memory (LockedAllocation), as are the buffers it owns: locked
// out of swap and core files, since it holds the entropy, the key set's seeds
// and the password for as long as the vault is open.
struct Session : LockedAllocation {
    SecretBytes password;        // UTF-8 bytes that opened the vault, exact length
    RiverState state;            // the opened slot's state; commands change it in place
    KeySet keys;                 // always derived from `entropy`
    std::size_t slot = 0;        // file slot that every save reseals
    SecretArray<32> entropy;     // the recovery phrase as 32 bytes
    bool v1 = false;             // opened from a file with small (pre-0.2.0) slots
    // The tree of one epoch's one-time public keys (public values only),
    // built by the first command that needs it and kept so that strict
    // signing does not build 2^h keys for every signature. It goes with the
    // session; a rotation leaves the next epoch's tree here instead.
    std::optional<WotsTree> epoch_tree;
    // The vault file this session was opened from, held for as long as the
    // session lasts and moved to each new file a save writes (storage.h).
    // Empty only for sessions made without a file.
    platform::FileHold file;

    Session() = default;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    ~Session();  // the wipes of drop_session

    std::string_view password_text() const {
        return {reinterpret_cast<const char*>(password.data()), password.size()};
    }
};

// A new session: the keys are derived from the entropy through the BIP-39
// seed, which is wiped at once; the password is copied into a buffer of
// exactly its length.
std::unique_ptr<Session> open_session(const SecretArray<32>& entropy, RiverState state,
                                      std::string_view password, std::size_t slot, bool v1);

// Releases an open session with its wipes and leaves `session` empty.
void drop_session(std::unique_ptr<Session>& session);

// Overwrites a present pending seed with zeros and leaves it empty.
void wipe_pending_seed(std::optional<SecretArray<32>>& seed);

// Overwrites a 64-byte seed with zeros.
void wipe_key_block(SecretArray<64>& block);

}  // namespace ostrel
