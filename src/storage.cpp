#include "storage.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <system_error>

#include <nlohmann/json.hpp>

#include "app.h"
#include "commands.h"
#include "json.h"
#include "platform/platform.h"
#include "records.h"
#include "session.h"
#include "views.h"

namespace ostrel {
namespace fs = std::filesystem;
using platform::os_error;
using platform::write_all;

namespace {

// Takes the test seam's fault when it names `step`.
bool fault_at(App& app, SaveFault step) {
    SaveFault expected = step;
    return app.save_fault.compare_exchange_strong(expected, SaveFault::None);
}

Result<void> sync_folder(const fs::path& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return os_error(errno);
    int rc = ::fsync(fd);
    int e = errno;
    ::close(fd);
    if (rc != 0) return os_error(e);
    return {};
}

}  // namespace

Result<fs::path> ensure_data_folder() {
    auto folder = platform::data_folder();
    if (!folder) return std::move(folder).error();
    std::error_code ec;
    // Parents get the usual mode; the folder that holds the vault is the
    // user's alone.
    if (folder->has_parent_path()) fs::create_directories(folder->parent_path(), ec);
    if (ec) return CoreError::message(ec.message());
    if (::mkdir(folder->c_str(), 0700) != 0 && errno != EEXIST) return os_error(errno);
    int fd = ::open(folder->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return os_error(errno);
    // Anyone who may write in the folder may remove the vault or the lock
    // file; a folder left open to group or others is closed to them.
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int e = errno;
        ::close(fd);
        return os_error(e);
    }
    int e = 0;
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && ::fchmod(fd, 0700) != 0) e = errno;
    ::close(fd);
    if (e != 0)
        return CoreError::message("the data folder " + folder->string() +
                                  " may be changed by other users and its permissions cannot be set to 0700: " +
                                  os_error(e).text);
    return *folder;
}

Result<fs::path> river_path() {
    auto folder = ensure_data_folder();
    if (!folder) return std::move(folder).error();
    return *folder / kRiverFileName;
}

std::string serialize_river_file(const RiverFile& file) {
    nlohmann::ordered_json slots = nlohmann::ordered_json::array();
    for (const Slot& s : file.slots) {
        nlohmann::ordered_json j;
        j["salt"] = s.salt;
        j["nonce"] = s.nonce;
        j["sealed"] = s.sealed;
        slots.push_back(std::move(j));
    }
    nlohmann::ordered_json j;
    j["format"] = file.format;
    j["kdf"] = file.kdf;
    j["slots"] = std::move(slots);
    // Two spaces per level, "key": value, closing brackets on their own
    // lines; no line break at the end.
    return j.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

namespace {

Result<Slot> read_slot(const json::Reader& r, const json::Node& n) {
    return json::read_struct<Slot>(r, n, "Slot",
                                   {json::field("salt", &Slot::salt), json::field("nonce", &Slot::nonce),
                                    json::field("sealed", &Slot::sealed)});
}

Result<RiverFile> read_file_record(const json::Reader& r, const json::Node& n) {
    json::FieldRule<RiverFile> slots{
        "slots", json::kRequired, [](const json::Reader& rr, const json::Node& v, RiverFile& out) -> Result<void> {
            if (v.is_broken()) return rr.broken(v);
            if (v.kind != json::Node::Kind::Array) return rr.invalid_type(v, "an array of length 2");
            if (v.items.size() != 2) return rr.invalid_length(v, v.items.size(), "an array of length 2");
            for (std::size_t i = 0; i < 2; ++i) {
                auto s = read_slot(rr, v.items[i]);
                if (!s.ok()) return std::move(s).error();
                out.slots[i] = std::move(s).value();
            }
            return {};
        }};
    return json::read_struct<RiverFile>(
        r, n, "RiverFile",
        {json::field("format", &RiverFile::format), json::field("kdf", &RiverFile::kdf), slots});
}

}  // namespace

Result<RiverFile> deserialize_river_file(std::string_view text) {
    return json::read_text<RiverFile>(text, read_file_record);
}

bool is_pre_020_file(const RiverFile& file) {
    for (const Slot& s : file.slots)
        if (s.sealed.size() < kCurrentSealedChars) return true;
    return false;
}

namespace {

constexpr const char* kNoVaultText = "no vault on this computer yet";

// The text for a path that does not show the session's file; nullopt when it
// does.
std::optional<std::string> path_refusal(platform::PathCheck check) {
    switch (check) {
        case platform::PathCheck::Same:
            return std::nullopt;
        case platform::PathCheck::Missing:
            // As a read of the path would answer.
            return std::string(kNoVaultText);
        case platform::PathCheck::Other:
            return std::string(kVaultFileReplaced);
        case platform::PathCheck::Linked:
            return std::string(kVaultFileLinked);
    }
    return std::string(kVaultFileReplaced);
}

Result<RiverFile> parse_read(platform::ReadOutcome got, const std::string& text) {
    // A FIFO, a device or a folder at the name is no vault, as a missing
    // file is; a file far larger than any vault is a damaged one.
    if (got == platform::ReadOutcome::TooLarge) return CoreError::message("the vault file is damaged");
    if (got != platform::ReadOutcome::Read || !json::valid_utf8(text)) return CoreError::message(kNoVaultText);
    auto file = deserialize_river_file(text);
    if (!file) return CoreError::message("the vault file is damaged");
    return std::move(file).value();
}

}  // namespace

bool name_taken(const fs::path& path) {
    std::error_code ec;
    const auto st = fs::symlink_status(path, ec);
    return !ec && st.type() != fs::file_type::not_found;
}

namespace {

// The vault file's path with the data folder's lock claimed.
Result<fs::path> claimed_path(App& app) {
    auto path = river_path();
    if (!path) return std::move(path).error();
    if (auto busy = app.instance.claim()) return CoreError::message(*busy);
    return std::move(path).value();
}

// Runs the test seam that stands for another program moving files about
// just before the new file takes the name.
void run_before_naming(App& app) {
    std::function<void()> seam = std::move(app.before_naming);
    app.before_naming = nullptr;
    if (seam) seam();
}

// Writes `file` through a temporary file that is locked before it takes the
// vault file's name, so the file is never without its holder. `current` is
// the file that the name must show when the new file takes it, or null when
// no file may be at the name. `out` holds the new file once it has the name,
// even when the folder's sync then fails.
Result<void> replace_river_file(App& app, const RiverFile& file, const platform::FileHold* current,
                                platform::FileHold& out) {
    auto path = claimed_path(app);
    if (!path) return std::move(path).error();
    // What must be at the name: checked before the write, and again as the
    // new file takes the name, as the write takes a while.
    auto refusal = [&]() -> std::optional<std::string> {
        if (current != nullptr) return path_refusal(platform::check_path(*current, *path));
        if (name_taken(*path)) return std::string(kVaultExistsText);
        return std::nullopt;
    };
    if (auto no = refusal()) return CoreError::message(*no);
    const fs::path folder = path->parent_path();
    const fs::path temp = folder / kRiverTempName;

    // A temporary file left by an earlier failed write goes first, whatever
    // its mode.
    ::unlink(temp.c_str());

    if (fault_at(app, SaveFault::CreateTemp)) return os_error(EACCES);
    // O_EXCL with O_NOFOLLOW: never write through a link planted at the name.
    // Readable too: the session reads the file through this handle later.
    int fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return os_error(errno);
    auto held = platform::hold_new_file(fd);
    if (!held) return std::move(held).error();

    const std::string text = serialize_river_file(file);
    if (fault_at(app, SaveFault::KillDuringWrite)) {
        // Stands for a process that dies in the middle of the write.
        (void)write_all(fd, std::string_view(text).substr(0, text.size() / 2));
        ::raise(SIGKILL);
    }
    if (fault_at(app, SaveFault::WriteTemp)) {
        (void)write_all(fd, std::string_view(text).substr(0, text.size() / 3));
        return os_error(ENOSPC);
    }
    if (auto w = write_all(fd, text); !w) return std::move(w).error();
    // The new bytes must be on disk before the name points at them, or a
    // power cut could leave an empty vault file.
    if (fault_at(app, SaveFault::SyncTemp) || ::fsync(fd) != 0) return os_error(errno != 0 ? errno : EIO);

    if (fault_at(app, SaveFault::Rename)) return os_error(EXDEV);
    run_before_naming(app);
    // One step that never replaces a file the session does not hold: a plain
    // rename after a check would replace whatever was moved to the name in
    // between, another vault's file included.
    platform::Naming named;
    if (fault_at(app, SaveFault::PlainRename)) {
        named.outcome = platform::NameOutcome::Unsupported;
    } else {
        named = current != nullptr ? platform::replace_held_file(*current, *held, temp, *path)
                                   : platform::name_new_file(*held, temp, *path);
    }
    switch (named.outcome) {
        case platform::NameOutcome::Named:
            break;
        case platform::NameOutcome::Refused:
            if (current == nullptr) return CoreError::message(kVaultExistsText);
            return CoreError::message(path_refusal(named.found).value_or(kVaultFileReplaced));
        case platform::NameOutcome::Failed:
            return os_error(named.err);
        case platform::NameOutcome::Unsupported:
            // The file system cannot do it in one step: check the name once
            // more and rename, which leaves the moment in between open.
            if (auto no = refusal()) {
                ::unlink(temp.c_str());
                return CoreError::message(*no);
            }
            if (::rename(temp.c_str(), path->c_str()) != 0) return os_error(errno);
            break;
    }
    out = std::move(held).value();
    // The new name (and the old file's removal) is durable once the folder is
    // synced.
    return sync_folder(folder);
}

}  // namespace

Result<RiverFile> open_river_file(App& app, platform::FileHold& hold) {
    hold.release();
    auto path = claimed_path(app);
    if (!path) return std::move(path).error();
    // This program's open session may hold the file already (unlocking the
    // other slot, or again): its lock is this program's, so share it.
    {
        std::lock_guard<std::mutex> guard(app.session_mutex);
        if (app.session && app.session->file.held()) {
            const platform::PathCheck check = platform::check_path(app.session->file, *path);
            if (check == platform::PathCheck::Linked) return CoreError::message(kVaultFileLinked);
            if (check == platform::PathCheck::Same) hold = app.session->file.share();
        }
    }
    if (!hold.held()) {
        int e = 0;
        switch (platform::hold_file(*path, hold, e)) {
            case platform::HoldOutcome::Held:
                break;
            case platform::HoldOutcome::NotAFile:
                return CoreError::message(kNoVaultText);
            case platform::HoldOutcome::Busy:
                return CoreError::message(kVaultFileBusy);
            case platform::HoldOutcome::Linked:
                return CoreError::message(kVaultFileLinked);
            case platform::HoldOutcome::Failed:
                return os_error(e);
        }
    }
    std::string text;
    const platform::ReadOutcome got = platform::read_held_file(hold, text);
    auto file = parse_read(got, text);
    if (!file) hold.release();
    return file;
}

Result<RiverFile> read_river_file(App& app, const Session& session) {
    auto path = claimed_path(app);
    if (!path) return std::move(path).error();
    if (!session.file.held()) return CoreError::message(kNoVaultText);
    if (auto no = path_refusal(platform::check_path(session.file, *path))) return CoreError::message(*no);
    std::string text;
    const platform::ReadOutcome got = platform::read_held_file(session.file, text);
    return parse_read(got, text);
}

Result<void> write_river_file(App& app, Session& session, const RiverFile& file) {
    if (!session.file.held()) return CoreError::message(kNoVaultText);
    platform::FileHold fresh;
    auto written = replace_river_file(app, file, &session.file, fresh);
    // Once the new file has the name, the old one's lock goes with it.
    if (fresh.held()) session.file = std::move(fresh);
    return written;
}

Result<void> write_new_river_file(App& app, const RiverFile& file, platform::FileHold& hold) {
    hold.release();
    return replace_river_file(app, file, nullptr, hold);
}

Result<void> check_river_file(const Session& session) {
    if (!session.file.held()) return {};
    auto path = river_path();
    if (!path) return std::move(path).error();
    if (auto no = path_refusal(platform::check_path(session.file, *path))) return CoreError::message(*no);
    return {};
}

RiverState clone_river_state(const RiverState& state) { return state; }

Result<void> persist_state(App& app, Session& session) {
    auto read = read_river_file(app, session);
    if (!read) return std::move(read).error();
    RiverFile file = std::move(read).value();
    session.v1 = is_pre_020_file(file);
    const RiverState* sealed_state = &session.state;
    RiverState bare;
    if (!session.v1) {
        trim_history_to_fit(session.state, slot_size(file.slots[session.slot]));
    } else {
        // A small slot keeps no records; they stay in memory until the file
        // is upgraded.
        bare = clone_river_state(session.state);
        bare.agents.clear();
        bare.history.clear();
        bare.contacts.clear();
        sealed_state = &bare;
    }
    auto sealed = reseal_slot(file, static_cast<int>(session.slot), session.password_text(), *sealed_state);
    if (!sealed) return CoreError::message(error_text(std::move(sealed).error()));
    return write_river_file(app, session, file);
}

}  // namespace ostrel

namespace ostrel {

CommandResult cmd_upgrade_file(App& app, Host&, ArgReader& args) {
    auto password = args.secret("password");
    auto duress = args.optional_secret("duress");
    OSTREL_ARGS_OK(args);
    return with_session(app, [&](Session& s) {
        if (!same_password(s.password, *password)) return CommandResult::failure(kWrongPasswordText);
        auto read = read_river_file(app, s);
        if (!read) return CommandResult::failure(std::move(read).error());
        RiverFile file = std::move(read).value();
        if (is_pre_020_file(file)) {
            trim_history_to_fit(s.state, kSlotSize);
            std::optional<std::string_view> other;
            if (duress->has_value() && !(*duress)->empty()) other = std::string_view(**duress);
            if (auto set = set_duress_slot(file, static_cast<int>(s.slot), s.password_text(), s.state, other); !set)
                return CommandResult::failure(std::move(set).error());
            if (auto w = write_river_file(app, s, file); !w) return CommandResult::failure(std::move(w).error());
        }
        s.v1 = false;
        return CommandResult::success_ordered(session_view_ordered(session_view(s)));
    });
}

}  // namespace ostrel
