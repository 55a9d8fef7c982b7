/*
 * Assembles the window host's settings from built-in constants and the page-file table, and
 * answers the questions asked of them later. build_app_context fills the configuration, package
 * data and permission lists, decodes the icon and computes both policy strings, then moves it all
 * into one AppContext. Version text and icon are optional on the way: a parser or decoder that
 * returns nothing leads to version 0.0.0 or no icon, not to a failed start. Afterwards
 * page_may_invoke and policy_for only read what was stored.
 */
#include "app_context.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <charconv>

#include "command_names.h"
#include "ostrel_version.h"

namespace ostrel {

namespace {

// Takes plain decimal digits and nothing else: "0" passes, while "01", "+1", "1x" and numbers
// beyond 64 bits fail. On failure out may already be changed, as "1x" stores 1, so callers must
// drop it.
bool parse_number(std::string_view s, std::uint64_t& out) {
    if (s.empty() || (s.size() > 1 && s[0] == '0')) return false;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && p == s.data() + s.size();
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
    SemVer v;
    // The build part is cut off first because it may contain dashes and dots. "1.2.3-rc.1+b-5"
    // gives build "b-5", then pre "rc.1", and leaves "1.2.3"; looking for the dash first would
    // split "1.2.3+b-5" inside its build.
    auto plus = text.find('+');
    if (plus != std::string_view::npos) {
        v.build = std::string(text.substr(plus + 1));
        if (v.build.empty()) return std::nullopt;
        text = text.substr(0, plus);
    }
    auto dash = text.find('-');
    if (dash != std::string_view::npos) {
        v.pre = std::string(text.substr(dash + 1));
        if (v.pre.empty()) return std::nullopt;
        text = text.substr(0, dash);
    }
    auto d1 = text.find('.');
    if (d1 == std::string_view::npos) return std::nullopt;
    auto d2 = text.find('.', d1 + 1);
    if (d2 == std::string_view::npos) return std::nullopt;
    if (!parse_number(text.substr(0, d1), v.major) || !parse_number(text.substr(d1 + 1, d2 - d1 - 1), v.minor) ||
        !parse_number(text.substr(d2 + 1), v.patch)) {
        return std::nullopt;
    }
    return v;
}

// Both names must match exactly, case included; an empty list allows nothing.
bool page_may_invoke(const PermissionTable& table, std::string_view window_label, std::string_view command) {
    bool window_ok = std::any_of(table.windows.begin(), table.windows.end(),
                                 [&](const std::string& w) { return w == window_label; });
    return window_ok && std::any_of(table.own_commands.begin(), table.own_commands.end(),
                                    [&](const std::string& c) { return c == command; });
}

const std::string& AppContext::policy_for(std::string_view path) const {
    // Any other spelling, even "/", gets the policy without script hashes.
    return path == "/index.html" ? page_policy : file_policy;
}

std::optional<RgbaImage> decode_png_rgba(const std::vector<std::uint8_t>& png) {
    // The decoder fills in what a cut-off file lacks; a half-drawn icon is
    // no icon, so the file must end with its closing chunk.
    static const std::uint8_t iend[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
    // The length test comes first, for the 8-byte signature and the closing chunk, so that the
    // pointer never goes before the start of the data.
    if (png.size() < 8 + sizeof iend || !std::equal(std::begin(iend), std::end(iend), png.end() - sizeof iend))
        return std::nullopt;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (!loader) return std::nullopt;
    std::optional<RgbaImage> out;
    bool fed = gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr);
    // Closed even if writing failed, since a loader must be closed before its last reference goes.
    // Closing also finishes the decoding, so its result counts too.
    bool closed = gdk_pixbuf_loader_close(loader, nullptr);
    // The loader owns this picture, so it is not released here and the loader must outlive its
    // use.
    GdkPixbuf* pb = (fed && closed) ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    if (pb && gdk_pixbuf_get_colorspace(pb) == GDK_COLORSPACE_RGB && gdk_pixbuf_get_bits_per_sample(pb) == 8) {
        // Makes a separate copy with four channels, opaque where the source had no alpha. That
        // copy is ours to release.
        GdkPixbuf* rgba = gdk_pixbuf_add_alpha(pb, FALSE, 0, 0, 0);
        if (rgba) {
            RgbaImage img;
            img.width = gdk_pixbuf_get_width(rgba);
            img.height = gdk_pixbuf_get_height(rgba);
            const int stride = gdk_pixbuf_get_rowstride(rgba);
            const guchar* px = gdk_pixbuf_read_pixels(rgba);
            img.rgba.resize(static_cast<std::size_t>(img.width) * static_cast<std::size_t>(img.height) * 4);
            for (int y = 0; y < img.height; ++y) {
                // Rows in the source may be padded to the stride; copying width * 4 bytes of each
                // packs them without gaps.
                std::copy_n(px + static_cast<std::ptrdiff_t>(y) * stride, static_cast<std::size_t>(img.width) * 4,
                            img.rgba.begin() + static_cast<std::ptrdiff_t>(y) * img.width * 4);
            }
            out = std::move(img);
            g_object_unref(rgba);
        }
    }
    g_object_unref(loader);
    return out;
}

AppContext build_app_context(const PageFileTable& table) {
    AppConfig cfg;
    cfg.product_title = "Ostrel River";
    cfg.version = OSTREL_VERSION;
    cfg.identifier = "zur.ododeraviro.viv";
    WindowConfig main;
    main.label = "main";
    main.title = "Ostrel River";
    main.url = "index.html";
    main.width = 1080;
    main.height = 760;
    main.min_width = 860;
    main.min_height = 620;
    cfg.windows.push_back(std::move(main));
    cfg.ipc_origin = "ipc://localhost";
    cfg.page_folder = "../ui";
    cfg.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                 "icons/icon.ico"};

    PageFileProvider files(table);
    std::optional<RgbaImage> icon;
    if (auto mark = files.get_page_file("/mark.png")) icon = decode_png_rgba(*mark);

    PackageInfo pkg;
    pkg.name = "Ostrel River";
    pkg.version = parse_semver(OSTREL_VERSION).value_or(SemVer{});
    pkg.description = "Ostrel River: offline post-quantum vault";
    pkg.package_name = "ostrel-vault";

    PermissionTable perms;
    perms.windows = {"main"};
    perms.own_commands.assign(kCommandNames.begin(), kCommandNames.end());

    // Both policies need cfg.ipc_origin, so they are built before cfg is moved away below.
    std::string page_policy = content_security_policy(cfg.ipc_origin, files.script_hashes("/index.html"));
    std::string file_policy = content_security_policy(cfg.ipc_origin, {});

    // Values go to the members by position. The two policies have the same type, so swapping them
    // would still compile.
    return AppContext{std::move(cfg), std::move(pkg), std::move(icon), std::move(perms), files, host_api_script,
                      std::move(page_policy), std::move(file_policy)};
}

}  // namespace ostrel
