// The application context: everything the window host is configured with,
// built once at start-up and read-only afterwards. Nothing in it comes from a
// file, an option or the environment; every value is built into the program.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "page_files.h"

namespace ostrel {

struct WindowConfig {
    std::string label;
    std::string title;
    std::string url;  // the page, from the page files
    int width = 0, height = 0;
    int min_width = 0, min_height = 0;
    // No maximum size; placed by the system; everything else is the
    // toolkit's default (resizable, decorated, maximizable, closable...).
    bool resizable = true;
    bool maximized = false;
    bool fullscreen = false;
    bool visible = true;
    bool focus = true;
    bool decorations = true;
    bool always_on_top = false;
    bool zoom_hotkeys = false;
};

struct AppConfig {
    std::string product_title;
    std::string version;
    std::string identifier;
    std::vector<WindowConfig> windows;
    // The host's own local origin for the invoke bridge; it goes into the
    // policy's connect-src after "ipc:".
    std::string ipc_origin;
    std::string page_folder;            // where the page files come from at build time
    std::vector<std::string> icons;     // packaging icons, in order
    bool global_script_api = true;
    std::map<std::string, std::string> plugins;  // none
};

struct SemVer {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::string pre, build;
    bool operator==(const SemVer&) const = default;
};

// Parses "MAJOR.MINOR.PATCH[-pre][+build]"; nothing for anything else.
std::optional<SemVer> parse_semver(std::string_view text);

struct PackageInfo {
    std::string name;
    SemVer version;
    std::string authors;
    std::string description;
    std::string package_name;
};

struct RgbaImage {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgba;  // 4 bytes a pixel, rows top to bottom
};

// What the page may call of the host. This host offers the page no commands
// of its own at all (no files, dialogs, shell or HTTP); the only calls that
// reach the native side are the program's own commands (the list in
// src/command_names.h), from the window "main".
struct PermissionTable {
    std::vector<std::string> windows;          // exact labels, no wildcards
    std::vector<std::string> own_commands;     // every name of src/command_names.h
};

bool page_may_invoke(const PermissionTable& table, std::string_view window_label,
                     std::string_view command);

struct AppContext {
    AppConfig config;
    PackageInfo package;
    std::optional<RgbaImage> window_icon;
    PermissionTable permissions;
    PageFileProvider page_files;
    std::string_view host_script;  // defines the page-side API object

    // The policy sent with the page file at `path`: the seven directives,
    // plus the provider's script hashes when the page is "/index.html".
    const std::string& policy_for(std::string_view path) const;

    // Both forms of the policy, built with the context.
    std::string page_policy;
    std::string file_policy;
};

// Builds the whole context around the page-file table. Reads nothing but
// the embedded mark for the window icon; a mark that does not decode leaves
// the window without an icon, silently.
AppContext build_app_context(const PageFileTable& table);

// Decodes a PNG into RGBA; nothing when it is not a readable PNG.
std::optional<RgbaImage> decode_png_rgba(const std::vector<std::uint8_t>& png);

// The script the window host injects (desktop/host_api.js).
extern const std::string_view host_api_script;

}  // namespace ostrel
