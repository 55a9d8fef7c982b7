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

InstanceLock::~InstanceLock() {
    if (fd_ >= 0) ::close(fd_);
}

std::optional<std::string> InstanceLock::claim() {
    std::lock_guard<std::mutex> guard(mutex_);
    if (fd_ >= 0) return std::nullopt;
    auto folder = ensure_data_folder();
    if (!folder) return std::move(folder).error().text;
    const std::string path = (*folder / kLockFileName).string();
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return std::system_category().message(errno);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int e = errno;
        ::close(fd);
        if (e == EWOULDBLOCK) return std::string(kInstanceBusy);
        return std::system_category().message(e);
    }
    fd_ = fd;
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
