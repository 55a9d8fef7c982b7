#include "storage.h"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "platform/platform.h"

namespace ostrel {
namespace fs = std::filesystem;

Result<fs::path> ensure_data_folder() {
    auto folder = platform::data_folder();
    if (!folder) return std::move(folder).error();
    std::error_code ec;
    // Parents get the usual mode; the folder that holds the vault is the
    // user's alone.
    if (folder->has_parent_path()) fs::create_directories(folder->parent_path(), ec);
    if (ec) return CoreError::message(ec.message());
    if (::mkdir(folder->c_str(), 0700) != 0 && errno != EEXIST)
        return CoreError::message(std::system_category().message(errno));
    if (!fs::is_directory(*folder, ec))
        return CoreError::message(std::system_category().message(ENOTDIR));
    return *folder;
}

Result<fs::path> river_path() {
    auto folder = ensure_data_folder();
    if (!folder) return std::move(folder).error();
    return *folder / kRiverFileName;
}

}  // namespace ostrel
