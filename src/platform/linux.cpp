#include "platform/platform.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/file.h>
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

namespace {

// Reads the regular file open as `fd` from its start into `out`.
ReadOutcome read_open_file(int fd, std::string& out) {
    out.clear();
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return ReadOutcome::NotAFile;
    if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > kMaxReadBytes) return ReadOutcome::TooLarge;
    // The size may change under us: read on until the end, but never more
    // than one byte past the bound.
    out.reserve(static_cast<std::size_t>(st.st_size) + 1);
    char buf[1 << 16];
    while (out.size() <= kMaxReadBytes) {
        ssize_t n = ::pread(fd, buf, std::min(sizeof buf, kMaxReadBytes + 1 - out.size()),
                            static_cast<off_t>(out.size()));
        if (n < 0) {
            if (errno == EINTR) continue;
            out.clear();
            return ReadOutcome::NotAFile;
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    if (out.size() > kMaxReadBytes) {
        out.clear();
        return ReadOutcome::TooLarge;
    }
    return ReadOutcome::Read;
}

int open_for_reading(const fs::path& path) {
    return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
}

// A held file is open for writing as well, though nothing is ever written
// through it: where flock is carried out with byte-range locks (NFS, and CIFS
// since Linux 5.5), an exclusive lock needs a file open for writing. Where
// writing is not permitted, it is open for reading only.
int open_for_holding(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) fd = open_for_reading(path);
    return fd;
}

}  // namespace

ReadOutcome read_regular_file(const fs::path& path, std::string& out) {
    out.clear();
    int fd = open_for_reading(path);
    if (fd < 0) return ReadOutcome::NotAFile;
    const ReadOutcome got = read_open_file(fd, out);
    ::close(fd);
    return got;
}

struct FileHoldAccess {
    static int fd(const FileHold& h) { return h.fd_; }
    static FileHold adopt(int fd) {
        FileHold h;
        h.fd_ = fd;
        return h;
    }
};

FileHold::FileHold(FileHold&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

FileHold& FileHold::operator=(FileHold&& other) noexcept {
    if (this != &other) {
        release();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

FileHold::~FileHold() { release(); }

void FileHold::release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

FileHold FileHold::share() const {
    // A duplicate shares the open file, and with it the lock.
    return FileHoldAccess::adopt(fd_ >= 0 ? ::fcntl(fd_, F_DUPFD_CLOEXEC, 0) : -1);
}

PathCheck check_path(const FileHold& held, const fs::path& path) {
    struct stat mine {}, named {};
    if (!held.held() || ::fstat(FileHoldAccess::fd(held), &mine) != 0) return PathCheck::Other;
    if (::lstat(path.c_str(), &named) != 0) return PathCheck::Missing;
    if (S_ISLNK(named.st_mode)) return PathCheck::Linked;
    if (!S_ISREG(named.st_mode)) return PathCheck::Missing;
    // A file that is open cannot lose its inode number to another file, so an
    // equal pair is this file, and an unlinked one never matches.
    if (named.st_dev != mine.st_dev || named.st_ino != mine.st_ino) return PathCheck::Other;
    if (mine.st_nlink != 1) return PathCheck::Linked;
    return PathCheck::Same;
}

HoldOutcome hold_file(const fs::path& path, FileHold& out, int& err) {
    out.release();
    err = 0;
    // A file swapped at the name between the open and the lock is another
    // file: try again on the one now there.
    for (int attempt = 0; attempt < 8; ++attempt) {
        FileHold h = FileHoldAccess::adopt(open_for_holding(path));
        if (!h.held()) return HoldOutcome::NotAFile;
        struct stat st {};
        if (::fstat(FileHoldAccess::fd(h), &st) != 0 || !S_ISREG(st.st_mode)) return HoldOutcome::NotAFile;
        if (::flock(FileHoldAccess::fd(h), LOCK_EX | LOCK_NB) != 0) {
            if (errno == EWOULDBLOCK) return HoldOutcome::Busy;
            err = errno;
            return HoldOutcome::Failed;
        }
        switch (check_path(h, path)) {
            case PathCheck::Same:
                out = std::move(h);
                return HoldOutcome::Held;
            case PathCheck::Linked:
                return HoldOutcome::Linked;
            case PathCheck::Missing:
            case PathCheck::Other:
                break;
        }
    }
    return HoldOutcome::NotAFile;
}

Result<FileHold> hold_new_file(int fd) {
    FileHold h = FileHoldAccess::adopt(fd);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return os_error(errno);
    return h;
}

namespace {

// The answers of a file system without the swap or the no-replace rename,
// and of a kernel too old for either (ENOSYS).
bool rename_flag_unsupported(int e) { return e == EINVAL || e == ENOSYS || e == EOPNOTSUPP; }

int rename_with(const fs::path& from, const fs::path& to, unsigned flags) {
    return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), flags);
}

// Removes the new file at `temp`, but only while the name still shows it.
void remove_new_file(const FileHold& fresh, const fs::path& temp) {
    if (check_path(fresh, temp) == PathCheck::Same) ::unlink(temp.c_str());
}

}  // namespace

Naming replace_held_file(const FileHold& current, const FileHold& fresh, const fs::path& temp,
                         const fs::path& path) {
    if (rename_with(temp, path, RENAME_EXCHANGE) != 0) {
        const int e = errno;
        if (rename_flag_unsupported(e)) return {NameOutcome::Unsupported};
        // A swap needs something at both names.
        if (e == ENOENT) {
            const PathCheck found = check_path(current, path);
            if (found != PathCheck::Same) {
                remove_new_file(fresh, temp);
                return {NameOutcome::Refused, found};
            }
        }
        return {NameOutcome::Failed, PathCheck::Same, e};
    }
    // The name has the new file now; what it had before is at `temp`.
    const PathCheck found = check_path(current, temp);
    if (found == PathCheck::Same) {
        ::unlink(temp.c_str());
        return {NameOutcome::Named};
    }
    // That was not the held file: it gets its name back.
    if (rename_with(temp, path, RENAME_EXCHANGE) != 0) return {NameOutcome::Failed, found, errno};
    remove_new_file(fresh, temp);
    return {NameOutcome::Refused, found};
}

Naming name_new_file(const FileHold& fresh, const fs::path& temp, const fs::path& path) {
    if (rename_with(temp, path, RENAME_NOREPLACE) == 0) return {NameOutcome::Named};
    const int e = errno;
    if (rename_flag_unsupported(e)) return {NameOutcome::Unsupported};
    if (e == EEXIST) {
        remove_new_file(fresh, temp);
        return {NameOutcome::Refused};
    }
    return {NameOutcome::Failed, PathCheck::Same, e};
}

ReadOutcome read_held_file(const FileHold& held, std::string& out) {
    out.clear();
    if (!held.held()) return ReadOutcome::NotAFile;
    return read_open_file(FileHoldAccess::fd(held), out);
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
