// Where the vault file lives, its JSON form, and how it is read and written
// so that an interrupted save never leaves a damaged vault.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "error.h"
#include "platform/platform.h"
#include "vaultfile.h"

namespace ostrel {

class App;
struct Session;

inline constexpr const char* kRiverFileName = "river.ostrel.json";
inline constexpr const char* kRiverTempName = "river.ostrel.tmp";
inline constexpr const char* kLockFileName = "river.ostrel.lock";

// The refusals of a vault file that another program holds, that has another
// name as well, or that is no longer the one the session was opened from.
inline constexpr const char* kVaultFileBusy =
    "another Ostrel River program has this vault file open, perhaps from another folder; close it first";
inline constexpr const char* kVaultFileLinked =
    "the vault file has another name as well (a link); keep it as one file in the data folder";
inline constexpr const char* kVaultFileReplaced =
    "the vault file was replaced since the vault was unlocked; lock the vault and unlock it again";

inline constexpr const char* kVaultExistsText = "a vault already exists on this computer; unlock it instead";

// `sealed` texts of today's slots: the ciphertext and its tag in hex.
inline constexpr std::size_t kCurrentSealedChars = 2 * (kSlotSize + kAeadTagBytes);

// The data folder, created (mode 0700) with any missing parent.
Result<std::filesystem::path> ensure_data_folder();

// The vault file's path; the data folder is created on the way.
Result<std::filesystem::path> river_path();

// True when anything at all has the name `path`: a file, a link (even a
// dangling one), a folder. Such a name is taken for a new vault file.
bool name_taken(const std::filesystem::path& path);


// The file's JSON: indented, members in declared order.
std::string serialize_river_file(const RiverFile& file);
// Strict reader (any key order, unknown keys skipped, no duplicates, exactly
// two slots). Its messages never reach the user.
Result<RiverFile> deserialize_river_file(std::string_view text);

// True for a file with a slot smaller than today's.
bool is_pre_020_file(const RiverFile& file);

// One vault file is used by one program at a time, whatever path leads to
// it: an open session holds the file it was opened from (Session::file) and
// uses no one-time key and writes nothing while the path shows another file.
// Every function below claims the data folder's lock first; errors are the
// texts to answer.

// Opens the vault file for a new session: holds the file at the path (a
// share of the open session's hold when that is the same file) and reads it
// through the hold. Takes the session lock for a moment.
Result<RiverFile> open_river_file(App& app, platform::FileHold& hold);

// The session's file, read again through its hold once the path is checked.
Result<RiverFile> read_river_file(App& app, const Session& session);

// Replaces the session's file with `file`; the session then holds the new
// file, locked before its name replaced the old one.
Result<void> write_river_file(App& app, Session& session, const RiverFile& file);

// Writes `file` where no vault file is yet; `hold` then holds it (also when
// only the folder's sync failed).
Result<void> write_new_river_file(App& app, const RiverFile& file, platform::FileHold& hold);

// Before a one-time key is used: the path still shows the session's file.
// A session that holds no file passes, as it cannot save what it signs.
Result<void> check_river_file(const Session& session);

// Saves the session's state into its slot (see the .cpp for the steps).
// May trim the session's history and refresh its v1 flag.
Result<void> persist_state(App& app, Session& session);

// A deep copy for roll-back.
RiverState clone_river_state(const RiverState& state);

}  // namespace ostrel
