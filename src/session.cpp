/*
 * Builds an open session from its entropy and password, and wipes the secrets it holds when it is
 * destroyed, whichever way it ends.
 */
#include "session.h"

#include "seed.h"

namespace ostrel {

void wipe_key_block(SecretArray<64>& block) { wipe(block.data(), block.size()); }

std::unique_ptr<Session> open_session(const SecretArray<32>& entropy, RiverState state,
                                      std::string_view password, std::size_t slot, bool v1) {
    auto s = std::make_unique<Session>();
    {
        SecretArray<64> seed = entropy_to_seed(entropy.bytes);
        s->keys = derive_keys(seed.bytes);
        // Only after derive_keys has read the seed; the keys are kept, the seed is not.
        wipe_key_block(seed);
    }
    s->password.reserve(password.size());
    s->password.assign(password.begin(), password.end());
    s->state = std::move(state);
    s->slot = slot;
    s->entropy = entropy;
    s->v1 = v1;
    return s;
}

Session::~Session() {
    // Password: spare capacity and content (SecretBytes' allocator wipes the
    // whole allocation when it is released).
    wipe_vector(password);
    password.shrink_to_fit();
    drop_key_set(keys);
    // The remaining members, the file hold among them, are released by their own destructors after
    // this body.
    wipe(entropy.data(), entropy.size());
}

void drop_session(std::unique_ptr<Session>& session) { session.reset(); }

}  // namespace ostrel
