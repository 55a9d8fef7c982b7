#include "platform/platform.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sstream>
#include <string>
#include <system_error>

namespace ostrel::platform {
namespace fs = std::filesystem;

namespace {

// An environment variable holding an absolute path, or empty.
fs::path env_path(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr || *v == '\0') return {};
    fs::path p(v);
    if (!p.is_absolute()) return {};
    return p;
}

Result<fs::path> home_folder() {
    fs::path home = env_path("HOME");
    if (home.empty()) return CoreError::message("unknown path");
    return home;
}

// One line of user-dirs.dirs: XDG_DOWNLOAD_DIR="$HOME/Downloads". Only
// "$HOME/..." and absolute paths are valid there.
fs::path parse_user_dir(const std::string& value, const fs::path& home) {
    std::string v = value;
    if (v.size() < 2 || v.front() != '"' || v.back() != '"') return {};
    v = v.substr(1, v.size() - 2);
    std::string out;
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (v[i] == '\\' && i + 1 < v.size()) {
            out += v[++i];
        } else {
            out += v[i];
        }
    }
    if (out.rfind("$HOME", 0) == 0) {
        std::string rest = out.substr(5);
        if (!rest.empty() && rest[0] != '/') return {};
        return fs::path(home.string() + rest);
    }
    if (!out.empty() && out[0] == '/') return fs::path(out);
    return {};
}

}  // namespace

Result<fs::path> data_folder() {
    fs::path base = env_path("XDG_DATA_HOME");
    if (base.empty()) {
        auto home = home_folder();
        if (!home) return std::move(home).error();
        base = *home / ".local" / "share";
    }
    return base / kAppIdentifier;
}

Result<fs::path> downloads_folder() {
    auto home = home_folder();
    if (!home) return std::move(home).error();
    fs::path config = env_path("XDG_CONFIG_HOME");
    if (config.empty()) config = *home / ".config";
    fs::path chosen;
    std::string text;
    // A user-dirs file that is not a regular file, or is absurdly large,
    // counts as none.
    if (read_regular_file(config / "user-dirs.dirs", text) != ReadOutcome::Read) text.clear();
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#') continue;
        const std::string key = "XDG_DOWNLOAD_DIR=";
        if (line.compare(start, key.size(), key) != 0) continue;
        std::string value = line.substr(start + key.size());
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r'))
            value.pop_back();
        chosen = parse_user_dir(value, *home);
    }
    if (chosen.empty()) chosen = *home / "Downloads";
    return chosen;
}

ReadOutcome read_regular_file(const fs::path& path, std::string& out) {
    out.clear();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return ReadOutcome::NotAFile;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return ReadOutcome::NotAFile;
    }
    if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > kMaxReadBytes) {
        ::close(fd);
        return ReadOutcome::TooLarge;
    }
    // The size may change under us: read on until the end, but never more
    // than one byte past the bound.
    out.reserve(static_cast<std::size_t>(st.st_size) + 1);
    char buf[1 << 16];
    while (out.size() <= kMaxReadBytes) {
        ssize_t n = ::read(fd, buf, std::min(sizeof buf, kMaxReadBytes + 1 - out.size()));
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            out.clear();
            return ReadOutcome::NotAFile;
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (out.size() > kMaxReadBytes) {
        out.clear();
        return ReadOutcome::TooLarge;
    }
    return ReadOutcome::Read;
}

CoreError os_error(int err) { return CoreError::message(std::system_category().message(err)); }

Result<void> write_all(int fd, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return os_error(errno);
        }
        if (n == 0) return os_error(EIO);
        done += static_cast<std::size_t>(n);
    }
    return {};
}

std::uint64_t unix_now() {
    timespec ts{};
    if (clock_gettime(CLOCK_REALTIME, &ts) != 0 || ts.tv_sec < 0) return 0;
    return static_cast<std::uint64_t>(ts.tv_sec);
}

void random_bytes(void* out, std::size_t n) {
    if (sodium_init() < 0) {
        std::fprintf(stderr, "Error: the system random generator is not available\n");
        std::abort();
    }
    randombytes_buf(out, n);
}

}  // namespace ostrel::platform
