// Where the vault file lives and how it is read and written.
#pragma once

#include <filesystem>

#include "error.h"

namespace ostrel {

inline constexpr const char* kRiverFileName = "river.ostrel.json";
inline constexpr const char* kLockFileName = "river.ostrel.lock";

// The data folder, created (mode 0700) with any missing parent.
Result<std::filesystem::path> ensure_data_folder();

// The vault file's path; the data folder is created on the way.
Result<std::filesystem::path> river_path();

}  // namespace ostrel
