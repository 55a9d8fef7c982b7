// What the window's processes keep of the secrets typed into the page. A
// vault is restored through the page with known words, given a password and
// a duress password, its words and shares are shown on the Backup page, and
// it is locked and unlocked with both passwords, the keys typed on the
// keyboard. Then this process, which is the window's host here as it is in
// the program, must hold none of them in its memory, and the engine's web
// process must not be dumpable. Runs under a private X server with a
// scratch HOME (xvfb_run.sh).
//
// The secrets never stand in this test in plain form: they are kept masked
// (each byte XORed with kMask), typed one key at a time, read back from the
// page masked, and compared masked, so that a copy found in memory is one
// the window made.
#include <fcntl.h>
#include <gdk/gdk.h>
#include <gtk/gtk.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app.h"
#include "dispatch.h"
#include "webkit_host.h"
#include "window_support.h"

namespace {

using namespace ostrel;
using namespace ostrel::testwin;
using nlohmann::json;

constexpr std::uint8_t kMask = 0x5A;

// A text masked at compile time: the plain literal does not reach the binary.
template <std::size_t N>
struct Masked {
    std::array<std::uint8_t, N - 1> bytes{};
    consteval Masked(const char (&s)[N]) {
        for (std::size_t i = 0; i + 1 < N; ++i) bytes[i] = static_cast<std::uint8_t>(s[i]) ^ kMask;
    }
};

using Pattern = std::vector<std::uint8_t>;  // masked

template <std::size_t N>
Pattern pattern(const Masked<N>& m) {
    return Pattern(m.bytes.begin(), m.bytes.end());
}

constexpr Masked kRealPassword("realmarker-7kq2v9x4");
constexpr Masked kDuressPassword("duressmark-3hf8w1z6");
constexpr Masked kPhrase(
    "cram review grid copy pencil ball useful margin holiday stay frequent select bid run mammal story roof brick "
    "sweet corn clog mail bike enough");

// Runs of three words of a masked phrase ("w1 w2 w3", "w2 w3 w4", ...).
std::vector<Pattern> word_runs(const Pattern& phrase) {
    const std::uint8_t space = ' ' ^ kMask;
    std::vector<std::size_t> starts{0};
    for (std::size_t i = 0; i < phrase.size(); ++i)
        if (phrase[i] == space) starts.push_back(i + 1);
    std::vector<Pattern> runs;
    for (std::size_t w = 0; w + 3 <= starts.size(); ++w) {
        const std::size_t end = w + 3 < starts.size() ? starts[w + 3] - 1 : phrase.size();
        runs.emplace_back(phrase.begin() + static_cast<std::ptrdiff_t>(starts[w]),
                          phrase.begin() + static_cast<std::ptrdiff_t>(end));
    }
    return runs;
}

// One secret to look for: a name and the masked texts that count as it.
struct Secret {
    std::string name;
    std::vector<Pattern> forms;
};

// One mapping of /proc/<pid>/smaps.
struct Region {
    std::uintptr_t start = 0, end = 0;
    std::string perms, path, flags;
};

std::vector<Region> regions_of(pid_t pid) {
    std::vector<Region> out;
    std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
    std::string line;
    while (std::getline(smaps, line)) {
        if (line.rfind("VmFlags:", 0) == 0) {
            if (!out.empty()) out.back().flags = line.substr(8) + " ";
            continue;
        }
        const auto dash = line.find('-');
        if (dash == std::string::npos || line.find(':') < dash) continue;  // a counter line
        Region r;
        std::istringstream in(line);
        std::string range, offset, dev, inode;
        in >> range >> r.perms >> offset >> dev >> inode;
        std::getline(in >> std::ws, r.path);
        r.start = std::stoull(range.substr(0, dash), nullptr, 16);
        r.end = std::stoull(range.substr(dash + 1), nullptr, 16);
        out.push_back(r);
    }
    return out;
}

bool held_by_program(const std::string& kind);

// What a scan found: for each secret, the copies in each kind of region.
struct Found {
    bool readable = false;
    std::map<std::string, std::map<std::string, int>> copies;  // secret -> region kind -> count
    // The copies of `secret`, in the memory this program holds or in all.
    int total(const std::string& secret, bool program_only = false) const {
        int n = 0;
        auto it = copies.find(secret);
        if (it != copies.end())
            for (const auto& [kind, c] : it->second)
                if (!program_only || held_by_program(kind)) n += c;
        return n;
    }
};

// The kind of a mapping, as the report names it. The first four are the
// memory this program holds itself: glibc's malloc heap (all of it, with the
// test's one-arena setting: our code, the command layer, GLib, GTK and every
// other library that uses malloc), the window thread's stack (every command
// runs on it), our locked secret memory and our own executable's data.
// Everything else is another's: the engine's own allocator and JavaScript
// heap (anonymous mappings), the other threads' stacks, shared memory (the
// engine's message buffers, X), and the libraries' files.
std::string kind_of(const Region& r, const std::string& own_exe) {
    if (r.path == "[heap]") return "malloc heap";
    if (r.path == "[stack]") return "window thread stack";
    if (r.path.empty() && r.flags.find(" lo ") != std::string::npos) return "locked secret memory";
    if (!own_exe.empty() && r.path == own_exe && r.perms[1] == 'w') return "program data";
    if (r.path.empty()) return r.perms[3] == 's' ? "other: shared anonymous" : "other: anonymous";
    if (r.path[0] == '[') return "other: " + r.path;
    return "other: " + r.path.substr(r.path.find_last_of('/') + 1);
}

bool held_by_program(const std::string& kind) { return kind.rfind("other: ", 0) != 0; }

// Reads the pages of every readable mapping of `pid` that are in memory or
// swapped out (the others hold nothing), through /proc/<pid>/mem, and counts
// the places where a masked form of a secret stands in plain. The read
// buffer is a mapping of its own, left out of the scan and wiped after.
Found scan(pid_t pid, const std::vector<Secret>& secrets) {
    Found found;
    const std::string proc = "/proc/" + std::to_string(pid);
    const int fd = ::open((proc + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
    const int pagemap = ::open((proc + "/pagemap").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || pagemap < 0) {
        if (fd >= 0) ::close(fd);
        if (pagemap >= 0) ::close(pagemap);
        return found;
    }
    found.readable = true;
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    constexpr std::size_t kPagesPerRead = 256;
    std::size_t longest = 0;
    // The forms by their first byte, so that each byte of memory costs one look.
    std::vector<std::vector<std::pair<const Secret*, const Pattern*>>> by_first(256);
    for (const auto& s : secrets)
        for (const auto& f : s.forms) {
            longest = std::max(longest, f.size());
            by_first[f[0] ^ kMask].push_back({&s, &f});
        }
    const std::size_t size = kPagesPerRead * page + longest;
    auto* buf = static_cast<std::uint8_t*>(
        ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    const auto own_start = reinterpret_cast<std::uintptr_t>(buf);
    const auto own_end = own_start + size;
    std::vector<std::uint64_t> entries(kPagesPerRead);
    std::error_code ec;
    const std::string own_exe = std::filesystem::read_symlink(proc + "/exe", ec).string();
    for (const Region& r : regions_of(pid)) {
        if (r.perms[0] != 'r' || r.path == "[vvar]" || r.path == "[vvar_vclock]" || r.path == "[vsyscall]") continue;
        if (pid == ::getpid() && r.start < own_end && own_start < r.end) continue;
        const std::string kind = kind_of(r, own_exe);
        std::size_t carried = 0;  // bytes kept from the page run before, for texts across the cut
        std::uintptr_t next = r.start;  // where those bytes end
        for (std::uintptr_t at = r.start; at < r.end; at += kPagesPerRead * page) {
            const std::size_t pages = std::min<std::uintptr_t>(kPagesPerRead, (r.end - at) / page);
            const ssize_t got_entries = ::pread(pagemap, entries.data(), pages * 8, static_cast<off_t>(at / page * 8));
            if (got_entries != static_cast<ssize_t>(pages * 8)) break;
            for (std::size_t p = 0; p < pages;) {
                // One run of pages that hold something.
                while (p < pages && (entries[p] >> 62) == 0) ++p;
                std::size_t q = p;
                while (q < pages && (entries[q] >> 62) != 0) ++q;
                if (p == q) break;
                const std::uintptr_t from = at + p * page;
                if (from != next) carried = 0;
                const ssize_t got = ::pread(fd, buf + carried, (q - p) * page, static_cast<off_t>(from));
                if (got <= 0) {
                    carried = 0;
                    p = q;
                    continue;
                }
                const std::size_t n = carried + static_cast<std::size_t>(got);
                for (std::size_t i = 0; i < n; ++i) {
                    for (const auto& [s, f] : by_first[buf[i]]) {
                        // A hit wholly in the carried bytes was counted with the run before.
                        if (i + f->size() > n || i + f->size() <= carried) continue;
                        std::size_t j = 1;
                        while (j < f->size() && (buf[i + j] ^ kMask) == (*f)[j]) ++j;
                        if (j == f->size()) ++found.copies[s->name][kind];
                    }
                }
                carried = std::min(longest, n);
                std::memmove(buf, buf + n - carried, carried);
                next = from + static_cast<std::uintptr_t>(got);
                p = q;
            }
        }
    }
    ::close(fd);
    ::close(pagemap);
    explicit_bzero(buf, size);
    ::munmap(buf, size);
    return found;
}

std::string describe(const Found& f, const std::vector<Secret>& secrets) {
    if (!f.readable) return "  (memory not readable)\n";
    std::ostringstream out;
    for (const auto& s : secrets) {
        out << "  " << s.name << ": " << f.total(s.name);
        auto it = f.copies.find(s.name);
        if (it != f.copies.end())
            for (const auto& [kind, n] : it->second) out << " [" << kind << " " << n << "]";
        out << "\n";
    }
    return out.str();
}

// Whether `pid` is dumpable (its PR_SET_DUMPABLE setting): the core-dump
// information of its pidfd where the kernel gives it (recent kernels); else,
// when not run as root, the owner of its /proc entries, which becomes root
// when it is not dumpable. Nothing when neither tells.
std::optional<bool> dumpable(pid_t pid) {
    // The kernel's struct pidfd_info; the system headers may predate it.
    struct {
        std::uint64_t mask = 0;
        std::uint64_t cgroupid = 0;
        std::uint32_t ids[11] = {};
        std::int32_t exit_code = 0;
        std::uint32_t coredump_mask = 0;
        std::uint32_t spare[15] = {};
    } info;
    constexpr std::uint64_t kInfoCoredump = 1u << 4;
    constexpr std::uint32_t kCoredumpSkip = 1u << 1, kCoredumpUser = 1u << 2;
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd >= 0) {
        info.mask = kInfoCoredump;
        const unsigned long get_info = _IOWR(0xFF, 11, decltype(info));
        const int rc = ::ioctl(fd, get_info, &info);
        ::close(fd);
        if (rc == 0 && (info.mask & kInfoCoredump) != 0) {
            if (info.coredump_mask & kCoredumpUser) return true;
            if (info.coredump_mask & kCoredumpSkip) return false;
        }
    }
    if (::getuid() != 0) {
        struct stat st{};
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        std::string line;
        unsigned uid = 0;
        while (std::getline(status, line))
            if (line.rfind("Uid:", 0) == 0) uid = static_cast<unsigned>(std::stoul(line.substr(4)));
        if (::stat(("/proc/" + std::to_string(pid) + "/mem").c_str(), &st) == 0 && uid != 0) return st.st_uid == uid;
    }
    return std::nullopt;
}

class SecretsWindow : public testwin::WindowSuite<> {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(open_window()); }

    // One key pressed and released on the window, as the keyboard sends it.
    static void key(guint keyval) {
        GdkWindow* win = gtk_widget_get_window(host_->window());
        GdkDisplay* display = gdk_window_get_display(win);
        GdkDevice* keyboard = gdk_seat_get_keyboard(gdk_display_get_default_seat(display));
        GdkKeymapKey* keys = nullptr;
        gint n = 0;
        guint16 code = 0;
        guint state = 0;
        if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys, &n) && n > 0) {
            code = static_cast<guint16>(keys[0].keycode);
            if (keys[0].level == 1) state = GDK_SHIFT_MASK;
        }
        g_free(keys);
        for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
            GdkEvent* ev = gdk_event_new(type);
            ev->key.window = GDK_WINDOW(g_object_ref(win));
            ev->key.time = GDK_CURRENT_TIME;
            ev->key.keyval = keyval;
            ev->key.state = state;
            ev->key.hardware_keycode = code;
            gdk_event_set_device(ev, keyboard);
            gtk_main_do_event(ev);
            gdk_event_free(ev);
        }
    }

    // Types a masked text into the field the selector names, key by key.
    // The view hands the keys to the page one after another, each once the
    // page has taken the one before; the field holds the text once the page
    // has taken the last.
    static void type(const std::string& selector, const Pattern& masked) {
        js("const el = document.querySelector(" + json(selector).dump() + "); el.focus(); el.value = ''; return 1");
        for (std::uint8_t b : masked) key(gdk_unicode_to_keyval(static_cast<std::uint8_t>(b ^ kMask)));
        ASSERT_TRUE(holds(selector, masked));
    }

    // Waits until the field holds exactly the masked text, compared masked:
    // the page hands back its characters XORed with the mask, never in plain.
    // A failure tells how much of it the field holds.
    static ::testing::AssertionResult holds(const std::string& selector, const Pattern& masked) {
        json got;
        if (pump_until([&] {
                got = js("return [...document.querySelector(" + json(selector).dump() +
                         ").value].map((c) => c.charCodeAt(0) ^ " + std::to_string(kMask) + ")");
                return got == json(masked);
            }))
            return ::testing::AssertionSuccess();
        std::size_t same = 0;
        while (got.is_array() && same < got.size() && same < masked.size() && got[same] == masked[same]) ++same;
        return ::testing::AssertionFailure() << "waited " << kWaitMs / 1000 << " s for " << selector
                                             << " to hold the " << masked.size() << " typed characters: it has "
                                             << (got.is_array() ? got.size() : 0) << ", the first " << same << " as typed";
    }

    static void unlock_with(const Pattern& password) {
        ASSERT_TRUE(shown("v-unlock"));
        ASSERT_NO_FATAL_FAILURE(type("#uPw", password));
        click("#unlockForm button");
        ASSERT_TRUE(shown("v-app", 2 * kWaitMs));
    }
};

TEST_F(SecretsWindow, NoSecretStaysInTheHostAndTheWebProcessIsNotDumpable) {
    const Pattern real = pattern(kRealPassword), duress = pattern(kDuressPassword), phrase = pattern(kPhrase);

    ASSERT_TRUE(shown("v-welcome"));
    click("#v-welcome [data-go='restore']");
    ASSERT_TRUE(shown("v-restore"));
    ASSERT_NO_FATAL_FAILURE(type("#rWords", phrase));
    click("#restoreBtn");
    ASSERT_TRUE(shown("v-setup"));
    ASSERT_NO_FATAL_FAILURE(type("#sPw", real));
    ASSERT_NO_FATAL_FAILURE(type("#sPw2", real));
    js("document.querySelector('details.duress').open = true; return 1");
    ASSERT_NO_FATAL_FAILURE(type("#sDuress", duress));
    click("#setupBtn");
    ASSERT_TRUE(shown("v-app", 2 * kWaitMs));

    // The Backup page: the words, then the three shares, each after the password.
    click(".nav[data-page='backup']");
    ASSERT_TRUE(wait_js("!document.querySelector('[data-p=\"backup\"]').hidden"));
    ASSERT_NO_FATAL_FAILURE(type("#bPw", real));
    click("#wordsBtn");
    ASSERT_TRUE(wait_js("document.querySelectorAll('#backupOut li').length === 24"));
    ASSERT_NO_FATAL_FAILURE(type("#bPw", real));
    click("#sharesBtn");
    ASSERT_TRUE(wait_js("document.querySelectorAll('#backupOut .share').length === 3"));
    // The shares, masked, as the page shows them after "Share n of 3".
    const json shares = js("return [...document.querySelectorAll('#backupOut .share')].map((d) => "
                           "[...d.childNodes[2].textContent].map((c) => c.charCodeAt(0) ^ " +
                           std::to_string(kMask) + "))");
    ASSERT_EQ(shares.size(), 3u);
    click("#storedBtn");
    ASSERT_TRUE(wait_js("document.getElementById('dlg').open"));
    click("#dClose");
    ASSERT_TRUE(wait_js("!document.getElementById('dlg').open"));

    click("#lockBtn");
    ASSERT_NO_FATAL_FAILURE(unlock_with(real));
    click("#lockBtn");
    ASSERT_NO_FATAL_FAILURE(unlock_with(duress));
    click("#lockBtn");
    ASSERT_TRUE(shown("v-unlock"));
    // The lock has run to its end: the engine answered it (the unlock screen
    // shows), and the page's timers of it have fired, the last of them
    // putting the focus on the password field. The page fires its timers in
    // the order they are due, so one set now for later fires after them.
    ASSERT_EQ(js("await new Promise((r) => setTimeout(r, 100)); return document.activeElement.id"), "uPw");

    std::vector<Secret> secrets{{"real password", {real}}, {"duress password", {duress}},
                                {"word runs", word_runs(phrase)}};
    for (std::size_t i = 0; i < shares.size(); ++i)
        secrets.push_back({"share " + std::to_string(i + 1) + " runs", word_runs(shares[i].get<Pattern>())});

    const Found host = scan(::getpid(), secrets);
    std::cout << "host process " << ::getpid() << ":\n" << describe(host, secrets);
    const auto web = descendants_named("WebKitWebProces");
    for (pid_t pid : web) std::cout << "web process " << pid << ":\n" << describe(scan(pid, secrets), secrets);
    for (pid_t pid : descendants_named("WebKitNetworkPr"))
        std::cout << "network process " << pid << ":\n" << describe(scan(pid, secrets), secrets);

    ASSERT_TRUE(host.readable);
    for (const auto& s : secrets)
        EXPECT_EQ(host.total(s.name, true), 0) << s.name << " in the memory this program holds\n"
                                               << describe(host, secrets);

    ASSERT_FALSE(web.empty()) << "no web process under this one";
    for (pid_t pid : web) {
        const auto d = dumpable(pid);
        if (!d) GTEST_SKIP() << "this kernel does not tell whether process " << pid << " is dumpable";
        EXPECT_FALSE(*d) << "web process " << pid << " is dumpable";
    }
}

}  // namespace
