// The one list of the page's commands, in the dispatcher's order. Everything
// else that names the commands is made from it: the dispatcher's table and
// the declarations of the bodies (src/commands.h), the window's permission
// list, and the list the build writes for the page and the browser tests
// (build/generated/commands.json and commands.js). A new command is one line
// here and its body `cmd_<name>`.
//
// Header only and free of other includes, so that the window's context can
// use it without the command layer.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

// X(name) once per command; `name` is the command's exact, case-sensitive
// name and the suffix of its body.
#define OSTREL_COMMANDS(X) \
    X(status)              \
    X(session)             \
    X(new_seed)            \
    X(check_words)         \
    X(restore_words)       \
    X(restore_shares)      \
    X(lock)                \
    X(create)              \
    X(unlock)              \
    X(set_contract)        \
    X(describe)            \
    X(sign)                \
    X(backup_shares)       \
    X(backup_done)         \
    X(reveal_words)        \
    X(upgrade_file)        \
    X(apply_frames)        \
    X(genesis)             \
    X(rotate)              \
    X(chains)              \
    X(records)             \
    X(contact_save)        \
    X(contact_remove)      \
    X(agent_name)          \
    X(known_address)       \
    X(save_frames)         \
    X(export_activity)     \
    X(print_page)

namespace ostrel {

#define OSTREL_COMMAND_NAME(name) std::string_view(#name),
inline constexpr std::array kCommandNames{OSTREL_COMMANDS(OSTREL_COMMAND_NAME)};
#undef OSTREL_COMMAND_NAME

inline constexpr std::size_t kCommandCount = kCommandNames.size();

}  // namespace ostrel
