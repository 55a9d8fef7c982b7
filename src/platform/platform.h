// Everything the command layer needs of the operating system, behind one
// small interface (Linux: linux.cpp; other systems get their own file).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "error.h"

namespace ostrel::platform {

// The application identifier; names the per-user data folder.
inline constexpr const char* kAppIdentifier = "zur.ododeraviro.viv";

// The per-user application data folder: $XDG_DATA_HOME (when set to an
// absolute path), else $HOME/.local/share, joined with the identifier.
// Not created here. Fails when neither variable gives a folder.
Result<std::filesystem::path> data_folder();

// The user's Downloads folder: XDG_DOWNLOAD_DIR from user-dirs.dirs in
// $XDG_CONFIG_HOME (else ~/.config), else ~/Downloads. Not created here.
// Both folders fail with "unknown path" when HOME is not set.
Result<std::filesystem::path> downloads_folder();

// The system's text for an errno value, as an error.
CoreError os_error(int err);

// Every file the program reads is far smaller than this; anything larger is
// refused rather than read (a link to /dev/zero would never end).
inline constexpr std::size_t kMaxReadBytes = std::size_t{4} << 20;

enum class ReadOutcome { Read, NotAFile, TooLarge };

// The whole content of the regular file at `path` (links followed) into
// `out`. Opening never blocks (a FIFO at the name), and whatever cannot be
// opened or read, or is not a regular file, is NotAFile; more than
// kMaxReadBytes is TooLarge. `out` is empty unless Read.
ReadOutcome read_regular_file(const std::filesystem::path& path, std::string& out);

// Writes all of `bytes` to `fd`, retrying interrupted and short writes.
Result<void> write_all(int fd, std::string_view bytes);

// Wall-clock time in whole Unix seconds; 0 for any time before 1970.
std::uint64_t unix_now();

// Fills `out` from the operating system's generator; a failure ends the
// process with "Error: {}".
void random_bytes(void* out, std::size_t n);

// Keeps the process's memory to itself: no core file is written, and other
// processes of the same user may neither attach to it (trace, read its
// memory) nor have it dumped. Called first thing by the program (and the
// command runner), before any secret exists. Best effort: a refusal of the
// system leaves the process running as before.
void harden_process();

}  // namespace ostrel::platform
