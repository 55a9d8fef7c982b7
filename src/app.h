// The application state: the one value that lives between commands.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "secret.h"

namespace ostrel {

struct Session;  // session.h: the open vault

// Points in a vault-file save where tests can make the next save fail, to
// show that an interrupted save never leaves the vault unreadable.
// PlainRename fails nothing: the save names its new file as it does where the
// file system offers no one-step swap (a check, then a plain rename).
enum class SaveFault { None, CreateTemp, WriteTemp, KillDuringWrite, SyncTemp, Rename, PlainRename };

// Signatures that sign, rotate and genesis check before they answer, and that
// tests can damage to show that a faulty one never leaves.
enum class SignatureKind { None, MlDsa, SlhDsa, Wots, ChainLink };
struct SignatureFault {
    SignatureKind kind = SignatureKind::None;
    std::size_t bit = 0;  // counted from the lowest bit of the first byte, modulo the signature's length
};

// Exclusive lock on the data folder, so that two programs never write the
// same vault file (a second one could roll the counters back and make a
// one-time key sign twice). Taken when a program first uses the data folder
// and held for the life of the process.
//
// The lock sits on the folder itself, which cannot be deleted while the
// vault is in it, so removing the lock file does not let a second program
// in. The lock file is locked as well, for a program of an earlier version
// that locks only the file. Each claim also checks that the folder at the
// name is still the one locked; when it was moved or replaced, the folder
// now at the name is locked instead, or refused if another program has it.
class InstanceLock {
public:
    InstanceLock() = default;
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;
    ~InstanceLock();

    // Takes the lock when this process does not hold it yet. Returns
    // std::nullopt when held, else the error text to answer.
    std::optional<std::string> claim();

private:
    void release();

    std::mutex mutex_;
    int folder_fd_ = -1;
    int file_fd_ = -1;
};

class App {
public:
    App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;
    ~App();  // drop_app: the pending seed is wiped, then the session dropped

    // The open vault; empty while the vault is locked.
    std::mutex session_mutex;
    std::unique_ptr<Session> session;

    // Entropy made or restored by the first-run commands and not yet stored.
    std::mutex pending_mutex;
    std::optional<SecretArray<32>> pending_seed;

    // One process per data folder (see InstanceLock). `status` and every
    // path that reads or writes the vault file claim it first.
    InstanceLock instance;

    // Test seam: the next vault-file save fails at this step (then resets).
    std::atomic<SaveFault> save_fault{SaveFault::None};

    // Test seam: runs once, just before the next vault-file save or create
    // gives its new file the vault file's name (then resets), for a test that
    // moves files there in the meantime.
    std::function<void()> before_naming;

    // Test seam: the next signature of this kind that a command makes has one
    // bit flipped just before its check (then resets). Read under the
    // session lock.
    SignatureFault signature_fault;
};

// The text of the one-instance refusal.
inline constexpr const char* kInstanceBusy =
    "another Ostrel River program is using this vault; close it first";

}  // namespace ostrel
