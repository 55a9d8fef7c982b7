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

// A file held by this program: an open handle on the file itself (not its
// name) with an exclusive lock on it, which other programs see whatever path
// they reach the file by. The lock lasts while any handle shared from it is
// open; it ends with the last one, or with the process.
class FileHold {
public:
    FileHold() = default;
    FileHold(const FileHold&) = delete;
    FileHold& operator=(const FileHold&) = delete;
    FileHold(FileHold&& other) noexcept;
    FileHold& operator=(FileHold&& other) noexcept;
    ~FileHold();

    bool held() const { return fd_ >= 0; }
    // A second handle on the same file under the same lock.
    FileHold share() const;
    void release();

private:
    friend struct FileHoldAccess;
    int fd_ = -1;
};

// What the name `path` shows next to a held file.
enum class PathCheck {
    Same,     // the held file, and it has no other name
    Missing,  // nothing there, or something that is not a regular file
    Other,    // another regular file
    Linked,   // a symbolic link, or the held file has other names as well
};
// Looks at the path as it is now, through every folder on the way; the last
// name is not followed.
PathCheck check_path(const FileHold& held, const std::filesystem::path& path);

enum class HoldOutcome { Held, NotAFile, Busy, Linked, Failed };
// Opens the regular file at `path` (links followed, never blocking; for
// reading and writing, else for reading where writing is not permitted) and
// takes its lock without waiting: Busy when another holder has it (this process's
// other handles included: share() those). Held only when the path then shows
// that file as Same. `out` is empty unless Held; `err` is the system's error
// number when Failed.
HoldOutcome hold_file(const std::filesystem::path& path, FileHold& out, int& err);

// Takes over `fd`, a file this program has just created and that no one else
// can have open yet, and takes its lock. `fd` is closed on failure.
Result<FileHold> hold_new_file(int fd);

// What came of giving a new file the vault file's name.
enum class NameOutcome {
    Named,        // the new file has the name
    Refused,      // the name did not show what it had to; nothing changed there
    Unsupported,  // the file system cannot do it in one step; nothing changed
    Failed,       // the system refused; `err` says why
};
struct Naming {
    NameOutcome outcome = NameOutcome::Failed;
    PathCheck found = PathCheck::Same;  // when Refused by replace_held_file: what `path` showed
    int err = 0;
};

// Gives the new file `fresh`, named `temp`, the name `path` in place of the
// held file `current`, in one step that replaces nothing else: the two names
// are swapped, and the swap is undone unless what left `path` is `current`
// with no other name (Refused, `found` saying what was there; the new file is
// then removed). Once Named, the old file is removed.
Naming replace_held_file(const FileHold& current, const FileHold& fresh, const std::filesystem::path& temp,
                         const std::filesystem::path& path);

// Gives the new file `fresh`, named `temp`, the name `path` only when nothing
// has that name, in one step: Refused (the new file then removed) when
// anything has it, a dangling link included.
Naming name_new_file(const FileHold& fresh, const std::filesystem::path& temp, const std::filesystem::path& path);

// The whole content of the held file, read from its start, with the bounds
// and outcomes of read_regular_file.
ReadOutcome read_held_file(const FileHold& held, std::string& out);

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
