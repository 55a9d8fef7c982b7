// The companion's status comes back as animated QR frames: they are
// collected, joined, opened and merged into the open state here.
#include "commands.h"

namespace ostrel {

CommandResult cmd_apply_frames(App&, Host&, ArgReader&) {
    return CommandResult::failure("this command is not available yet");
}

}  // namespace ostrel
