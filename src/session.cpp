#include "session.h"

namespace ostrel {

void drop_session(std::unique_ptr<Session>& session) {
    if (!session) return;
    Session& s = *session;
    wipe_vector(s.password);
    wipe(s.entropy.data(), s.entropy.size());
    session.reset();
}

}  // namespace ostrel
