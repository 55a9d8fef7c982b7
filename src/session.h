// The open vault and the wipes of the application state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "secret.h"

namespace ostrel {

struct Session {
    SecretBytes password;        // UTF-8 bytes that opened the vault
    std::size_t slot = 0;        // file slot that every save reseals
    SecretArray<32> entropy;     // the recovery phrase as 32 bytes
    bool v1 = false;             // opened from a file with small slots
};

// Releases an open session with its wipes and leaves `session` empty.
void drop_session(std::unique_ptr<Session>& session);

// Overwrites a present pending seed with zeros and leaves it empty.
void wipe_pending_seed(std::optional<SecretArray<32>>& seed);

}  // namespace ostrel
