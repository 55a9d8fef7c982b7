// Where the vault file lives, its JSON form, and how it is read and written
// so that an interrupted save never leaves a damaged vault.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "error.h"
#include "vaultfile.h"

namespace ostrel {

class App;
struct Session;

inline constexpr const char* kRiverFileName = "river.ostrel.json";
inline constexpr const char* kRiverTempName = "river.ostrel.tmp";
inline constexpr const char* kLockFileName = "river.ostrel.lock";

// `sealed` texts of today's slots: the ciphertext and its tag in hex.
inline constexpr std::size_t kCurrentSealedChars = 2 * (kSlotSize + kAeadTagBytes);

// The data folder, created (mode 0700) with any missing parent.
Result<std::filesystem::path> ensure_data_folder();

// The vault file's path; the data folder is created on the way.
Result<std::filesystem::path> river_path();


// The file's JSON: indented, members in declared order.
std::string serialize_river_file(const RiverFile& file);
// Strict reader (any key order, unknown keys skipped, no duplicates, exactly
// two slots). Its messages never reach the user.
Result<RiverFile> deserialize_river_file(std::string_view text);

// True for a file with a slot smaller than today's.
bool is_pre_020_file(const RiverFile& file);

// Reading and writing the vault file of `app`'s data folder. Both claim the
// data folder's lock first. Errors are the texts to answer.
Result<RiverFile> read_river_file(App& app);
Result<void> write_river_file(App& app, const RiverFile& file);

// Saves the session's state into its slot (see the .cpp for the steps).
// May trim the session's history and refresh its v1 flag.
Result<void> persist_state(App& app, Session& session);

// A deep copy for roll-back.
RiverState clone_river_state(const RiverState& state);

}  // namespace ostrel
