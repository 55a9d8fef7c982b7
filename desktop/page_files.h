// The page files the program carries inside itself, and the content security
// policy they are served under. Both window hosts (the WebKitGTK window and the
// loopback test host) serve the page through this one provider, so that what a
// browser test sees is byte for byte what the window shows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

// One packed entry: an absolute path and one complete Brotli stream.
struct PageFile {
    std::string_view path;
    const std::uint8_t* packed;
    std::size_t packed_size;
};

// The path hash of the generated lookup. The packer searches a seed that
// gives every path its own slot; the same function then finds it at run time.
constexpr std::uint32_t page_path_hash(std::string_view path, std::uint32_t seed) {
    std::uint32_t h = 2166136261u ^ seed;
    for (char c : path) {
        h ^= static_cast<std::uint8_t>(c);
        h *= 16777619u;
    }
    h ^= h >> 15;
    h *= 0x2c1b3c6du;
    h ^= h >> 12;
    return h;
}

// The generated table: entries, the slot array of the perfect hash (-1 marks
// an empty slot; its length is a power of two), and the digests of the scripts
// the host places in the page itself.
struct PageFileTable {
    std::span<const PageFile> files;
    std::span<const std::int16_t> slots;
    std::uint32_t seed;
    std::span<const std::string_view> host_script_hashes;
};

// The table built into this program (generated at build time from ui/).
const PageFileTable& embedded_page_files();

// The page-file provider: exact-path lookup over a table, unpacking on every
// request, and the script hashes per page.
class PageFileProvider {
public:
    explicit PageFileProvider(const PageFileTable& table) : table_(&table) {}

    // The entry stored under exactly this path, or nullptr.
    const PageFile* find(std::string_view path) const;

    // The unpacked bytes of the file stored under exactly this path; nothing
    // when no entry has that path or its stream does not decode whole.
    std::optional<std::vector<std::uint8_t>> get_page_file(std::string_view path) const;

    // The host's script hashes followed by the page's own inline-script
    // hashes (the page has no inline script, so every page gets just the
    // host's list).
    std::vector<std::string> script_hashes(std::string_view path) const;

    std::size_t size() const { return table_->files.size(); }
    const PageFileTable& table() const { return *table_; }

private:
    const PageFileTable* table_;
};

// Decodes one complete Brotli stream; nothing unless it decodes whole.
std::optional<std::vector<std::uint8_t>> unpack_brotli(std::span<const std::uint8_t> packed);

// The content type a page file is served with, from its extension.
std::string_view page_content_type(std::string_view path);

// The seven-directive policy sent with every page file. connect-src names
// "ipc:" and the host's own IPC origin; script-src adds the given hashes.
std::string content_security_policy(std::string_view ipc_origin,
                                    const std::vector<std::string>& script_hashes);

// The headers every page file is served with besides its policy and its
// content type: the browser neither guesses another type nor keeps a copy.
struct PageHeader {
    const char* name;
    const char* value;
};
inline constexpr PageHeader page_file_headers[] = {
    {"X-Content-Type-Options", "nosniff"},
    {"Cache-Control", "no-store"},
};

// The 'sha256-…' source form of a script's SHA-256 digest.
std::string script_hash_source(std::string_view script);

}  // namespace ostrel
