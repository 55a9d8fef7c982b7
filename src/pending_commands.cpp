// Commands whose bodies are still to come answer a plain refusal.
#include "commands.h"

namespace ostrel {

namespace {
CommandResult not_yet() { return CommandResult::failure("this command is not available yet"); }
}  // namespace

#define OSTREL_NOT_YET(name) \
    CommandResult name(App&, Host&, ArgReader&) { return not_yet(); }

OSTREL_NOT_YET(cmd_genesis)
OSTREL_NOT_YET(cmd_rotate)

}  // namespace ostrel
