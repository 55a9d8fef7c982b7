/*
 * Builds text in memory and stores it in the Downloads folder on behalf of two commands, one
 * saving a list of frames and one exporting the vault's history as CSV. Both take the same path:
 * save_user_file makes the folder and composes the name, then write_user_file puts the bytes
 * there, and the command answers the final path. A failure at either step becomes the command's
 * answer. The export reads the session under its lock but does the disk work after releasing it.
 */
#include "user_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "commands.h"
#include "platform/platform.h"

namespace ostrel {
namespace fs = std::filesystem;
using platform::os_error;

namespace {

// Ranges are spelled out so the answer does not depend on the C locale; bytes of 0x80 and above
// are rejected.
bool ascii_alnum(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Separators and dots turn into dashes and cannot steer the path: "../a b" becomes "---a-b", then
// "a-b" once the ends are trimmed. Inner runs are kept, so two spaces give two dashes.
std::string clean_file_name(std::string_view name) {
    std::string out;
    for (std::size_t i = 0; i < name.size();) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (ascii_alnum(c)) {
            out.push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        // One "-" for the whole character: skip its continuation bytes.
        out.push_back('-');
        ++i;
        // A lead byte takes its continuation bytes with it, so "é" (C3 A9) gives one dash. The
        // size check ends the loop when the text breaks off inside a character.
        if (c >= 0xC0)
            while (i < name.size() && (static_cast<unsigned char>(name[i]) & 0xC0) == 0x80) ++i;
    }
    const std::size_t first = out.find_first_not_of('-');
    // With nothing but dashes there is no first position, and substr would throw on npos.
    if (first == std::string::npos) return {};
    const std::size_t last = out.find_last_not_of('-');
    return out.substr(first, last - first + 1);
}

const char* kind_word(std::uint8_t kind) {
    static constexpr const char* kWords[] = {"Action", "Send", "Allowance", "Revoke",
                                             "Guardian", "Mode", "Relayer", "Rotate"};
    // A kind above 7 would index past the table, so it shares the word of kind 0.
    return kind <= 7 ? kWords[kind] : "Action";
}

}  // namespace

// Traced for 951782400: 11016 days make z 730484, era 4, doe 146096, yoe 399 and doy 365; mp 11
// then gives day 29 of month 2, and the year moves from 1999 to 2000.
std::string utc_date_time(std::uint64_t t) {
    const std::uint64_t days = t / 86400;
    const std::uint64_t secs = t % 86400;
    // Civil date from days since 1970-01-01 (proleptic Gregorian).
    const std::int64_t z = static_cast<std::int64_t>(days) + 719468;
    // An era is 400 years, or 146097 days. z cannot be negative because t is unsigned, so plain
    // division rounds the right way.
    const std::int64_t era = z / 146097;
    const std::int64_t doe = z - era * 146097;
    // The corrections take out the leap days before dividing by 365; years here begin on 1 March,
    // which puts a leap day last.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    std::int64_t y = yoe + era * 400;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
    // January and February close a year that began in March, so they belong to the next calendar
    // year.
    if (m <= 2) ++y;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lld %02llu:%02llu:%02llu", static_cast<long long>(y),
                  static_cast<long long>(m), static_cast<long long>(d),
                  static_cast<unsigned long long>(secs / 3600), static_cast<unsigned long long>(secs / 60 % 60),
                  static_cast<unsigned long long>(secs % 60));
    return buf;
}

// Quotes go around the text even when it is empty, so commas and line breaks stay inside the cell.
// `=1+1` becomes `"'=1+1"`.
std::string csv_field(std::string_view text) {
    std::string out = "\"";
    // A leading formula character (and tab or carriage return, which some
    // spreadsheets skip before reading one) makes the cell plain text.
    if (!text.empty() && (text[0] == '=' || text[0] == '-' || text[0] == '+' || text[0] == '@' ||
                          text[0] == '\t' || text[0] == '\r'))
        out.push_back('\'');
    for (char c : text) {
        // A quote inside a quoted field is written twice, or it would end the field: `a"b` becomes
        // `"a""b"`.
        if (c == '"') out.push_back('"');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

// Makes the folder but not the file. A name without letters or digits leaves "ostrel-." before the
// extension, and the extension is used unchanged, so it must be fit for a file name already.
Result<fs::path> save_user_file(std::string_view name, std::string_view extension) {
    auto folder = platform::downloads_folder();
    if (!folder) return std::move(folder).error();
    std::error_code ec;
    fs::create_directories(*folder, ec);
    if (ec) return CoreError::message(ec.message());
    return *folder / ("ostrel-" + clean_file_name(name) + "." + std::string(extension));
}

Result<void> write_user_file(const fs::path& path, std::string_view bytes) {
    // Staying in the target's folder keeps the rename within one file system, where it replaces
    // the name in a single step.
    const fs::path temp = path.parent_path() / ("." + path.filename().string() + ".part");
    ::unlink(temp.c_str());
    // O_EXCL refuses a name that exists, which is why a leftover part file is unlinked first. That
    // unlink's result can be ignored, since a name it could not remove makes this open fail.
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return os_error(errno);
    if (auto w = platform::write_all(fd, bytes); !w) {
        ::close(fd);
        ::unlink(temp.c_str());
        return w;
    }
    // close can report a write error that came late, and such a file must not replace the old one.
    if (::close(fd) != 0) {
        int e = errno;
        ::unlink(temp.c_str());
        return os_error(e);
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        // Kept before unlink, which may overwrite errno.
        int e = errno;
        ::unlink(temp.c_str());
        return os_error(e);
    }
    return {};
}

CommandResult cmd_save_frames(App&, Host&, ArgReader& args) {
    auto name = args.string("name");
    auto frames = args.string_array("framesOut");
    OSTREL_ARGS_OK(args);
    std::string bytes;
    for (const std::string& f : *frames) {
        bytes += f;
        bytes.push_back('\n');
    }
    // An empty list still gives one line break rather than an empty file.
    if (frames->empty()) bytes = "\n";
    auto path = save_user_file(*name, "txt");
    if (!path) return CommandResult::failure(std::move(path).error());
    if (auto w = write_user_file(*path, bytes); !w) return CommandResult::failure(std::move(w).error());
    return CommandResult::success(path->string());
}

CommandResult cmd_export_activity(App& app, Host&, ArgReader&) {
    std::string csv;
    std::string label;
    {
        // Everything needed from the session is copied into csv and label inside this block, so
        // other commands do not wait for the disk.
        std::lock_guard<std::mutex> guard(app.session_mutex);
        if (!app.session) return CommandResult::failure(kLockedText);
        const RiverState& st = app.session->state;
        csv = "nonce,signed_utc,kind,description,mode,to,result,transaction\n";
        // Walks backwards, so the record added last becomes the first row.
        for (auto it = st.history.rbegin(); it != st.history.rend(); ++it) {
            const HistRec& h = *it;
            // Three states: no value yet, true, and false.
            const char* result = !h.ok ? "not seen on chain yet" : (*h.ok ? "on chain" : "failed on chain");
            csv += std::to_string(h.nonce) + "," + csv_field(utc_date_time(h.at)) + "," + csv_field(kind_word(h.kind)) +
                   "," + csv_field(h.text) + "," + csv_field(h.mode) + "," + csv_field(h.to) + "," +
                   csv_field(result) + "," + csv_field(h.tx) + "\n";
        }
        label = st.label;
    }
    // The first ten characters are the date, so a second export with the same label on the same
    // UTC day replaces the first.
    const std::string date = utc_date_time(platform::unix_now()).substr(0, 10);
    auto path = save_user_file(label + "-activity-" + date, "csv");
    if (!path) return CommandResult::failure(std::move(path).error());
    if (auto w = write_user_file(*path, csv); !w) return CommandResult::failure(std::move(w).error());
    return CommandResult::success(path->string());
}

}  // namespace ostrel
