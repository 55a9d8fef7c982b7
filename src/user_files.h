// Files written for the user into the Downloads folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "error.h"

namespace ostrel {

// Downloads/ostrel-{cleaned name}.{extension}; the folder is created. The
// name is cleaned to ASCII letters and digits with "-" between them.
Result<std::filesystem::path> save_user_file(std::string_view name, std::string_view extension);

// Writes `bytes` at `path`, replacing a file of that name whole. A new file
// is written beside it and renamed over the name, so a link planted at the
// name is replaced, never followed.
Result<void> write_user_file(const std::filesystem::path& path, std::string_view bytes);

// A CSV text field that a spreadsheet reads as plain text.
std::string csv_field(std::string_view text);

// "YYYY-MM-DD HH:MM:SS" of Unix seconds, in UTC.
std::string utc_date_time(std::uint64_t unix_seconds);

}  // namespace ostrel
