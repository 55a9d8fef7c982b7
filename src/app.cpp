#include "app.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "host.h"
#include "platform/platform.h"
#include "session.h"
#include "storage.h"

namespace ostrel {

namespace {

bool same_inode(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The folder at `path` is the one open as `fd`.
bool still_at(int fd, const std::string& path) {
    struct stat held {}, named {};
    return ::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 && same_inode(held, named);
}

}  // namespace

InstanceLock::~InstanceLock() { release(); }

void InstanceLock::release() {
    if (file_fd_ >= 0) ::close(file_fd_);
    if (folder_fd_ >= 0) ::close(folder_fd_);
    file_fd_ = folder_fd_ = -1;
}

std::optional<std::string> InstanceLock::claim() {
    std::lock_guard<std::mutex> guard(mutex_);
    auto folder = ensure_data_folder();
    if (!folder) return std::move(folder).error().text;
    const std::string path = folder->string();
    if (folder_fd_ >= 0) {
        if (still_at(folder_fd_, path)) return std::nullopt;
        release();
    }
    // A folder swapped between the open and the lock is another folder:
    // try again on the one now at the name.
    for (int attempt = 0; attempt < 8; ++attempt) {
        int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) return std::system_category().message(errno);
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            int e = errno;
            ::close(fd);
            if (e == EWOULDBLOCK) return std::string(kInstanceBusy);
            return std::system_category().message(e);
        }
        if (!still_at(fd, path)) {
            ::close(fd);
            continue;
        }
        folder_fd_ = fd;
        break;
    }
    if (folder_fd_ < 0) return std::string(kInstanceBusy);

    // The lock file only keeps out an earlier version; anything odd at its
    // name is left alone, the folder's lock is the one that counts.
    const std::string lock_path = (*folder / kLockFileName).string();
    int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    struct stat st {};
    if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        ::close(fd);
        fd = -1;
    }
    if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int e = errno;
        ::close(fd);
        if (e == EWOULDBLOCK) {
            release();
            return std::string(kInstanceBusy);
        }
        fd = -1;
    }
    file_fd_ = fd;
    return std::nullopt;
}

App::App() = default;

App::~App() {
    // The pending seed first, then the session (its own wipes run in
    // drop_session).
    {
        std::lock_guard<std::mutex> guard(pending_mutex);
        wipe_pending_seed(pending_seed);
    }
    std::lock_guard<std::mutex> guard(session_mutex);
    drop_session(session);
}

void wipe_pending_seed(std::optional<SecretArray<32>>& seed) {
    if (seed) {
        wipe(seed->data(), seed->size());
        seed.reset();
    }
}

namespace {

struct ContextJob {
    HostApp* host = nullptr;
    bool ok = false;
};

void* build_context_thread(void* p) {
    auto* job = static_cast<ContextJob*>(p);
    try {
        job->ok = job->host->build_context();
    } catch (...) {
        job->ok = false;
    }
    return nullptr;
}

}  // namespace

int run(HostApp& host) {
    platform::harden_process();
    App app;

    // A second program on the same data folder could write an older state
    // over the first one's; refuse before any window opens.
    if (auto err = app.instance.claim(); err && *err == kInstanceBusy) {
        std::fprintf(stderr, "Ostrel River: %s\n", err->c_str());
        return 1;
    }

    host.register_state(app);
    host.install_handler(&dispatch_command);

    // The generated context is large; build it off the main stack.
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) {
        std::fprintf(stderr, "unable to create thread with 8MiB stack\n");
        return 101;
    }
    ContextJob job{&host, false};
    pthread_t thread;
    bool started = pthread_attr_setstacksize(&attr, 8u * 1024u * 1024u) == 0 &&
                   pthread_create(&thread, &attr, &build_context_thread, &job) == 0;
    pthread_attr_destroy(&attr);
    if (!started) {
        std::fprintf(stderr, "unable to create thread with 8MiB stack\n");
        return 101;
    }
    pthread_join(thread, nullptr);
    if (!job.ok) {
        std::fprintf(stderr, "the generated application context failed during creation\n");
        return 101;
    }

    std::string error;
    int status = host.build_and_run(error);
    if (!error.empty()) {
        std::fprintf(stderr, "error while running Ostrel River: %s\n", error.c_str());
        return status != 0 ? status : 101;
    }
    return status;
}

}  // namespace ostrel
