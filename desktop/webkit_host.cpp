#include "webkit_host.h"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "secret.h"
#include "web_guard.h"

namespace ostrel {

namespace {

constexpr const char* kUnknownCommand = "unknown command";
constexpr const char* kWebExtensionFolder = "ostrel-river-web";

// Overwrites the bytes of a GBytes that only this code holds.
void wipe_bytes(GBytes* bytes) {
    gsize size = 0;
    const void* data = g_bytes_get_data(bytes, &size);
    wipe(const_cast<void*>(data), size);
}

void serve_page_file(WebKitURISchemeRequest* request, gpointer data) {
    auto* host = static_cast<WebKitHost*>(data);
    const AppContext* ctx = host->context();
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    std::optional<std::vector<std::uint8_t>> body;
    if (ctx && uri && path && is_page_uri(uri)) body = ctx->page_files.get_page_file(path);
    if (!body) {
        GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such page file");
        webkit_uri_scheme_request_finish_error(request, err);
        g_error_free(err);
        return;
    }
    const gsize size = body->size();
    GBytes* bytes = g_bytes_new(body->data(), size);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    g_object_unref(stream);
    const std::string type(page_content_type(path));
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy", ctx->policy_for(path).c_str());
    soup_message_headers_append(headers, "Content-Type", type.c_str());
    for (const auto& h : page_file_headers) soup_message_headers_append(headers, h.name, h.value);
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
    auto* host = static_cast<WebKitHost*>(data);
    std::string answer;
    const char* current = host->view() ? webkit_web_view_get_uri(host->view()) : nullptr;
    if (!current || !is_page_uri(current) || !jsc_value_is_string(value)) {
        answer = std::string("0") + kUnknownCommand;
    } else {
        // The message may hold a password: wiped before it goes back.
        char* text = jsc_value_to_string(value);
        answer = host->invoke_from_page(text ? text : "");
        if (text) wipe(text, std::strlen(text));
        g_free(text);
    }
    // By length: an error that quotes what was typed may hold a NUL, and
    // the page must get all of it, not the part before the NUL. The engine
    // gets its own copy; ours (it may be the recovery words) is wiped.
    GBytes* out = g_bytes_new(answer.data(), answer.size());
    wipe_string(answer);
    JSCValue* result = jsc_value_new_string_from_bytes(jsc_value_get_context(value), out);
    wipe_bytes(out);
    g_bytes_unref(out);
    webkit_script_message_reply_return_value(reply, result);
    g_object_unref(result);
    return TRUE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
            auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
            WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
            WebKitURIRequest* req = webkit_navigation_action_get_request(action);
            const char* uri = webkit_uri_request_get_uri(req);
            // Only our own page files; a link, a script or a dropped file that
            // would lead anywhere else goes nowhere.
            if (uri && is_page_uri(uri)) webkit_policy_decision_use(decision);
            else webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
            webkit_policy_decision_ignore(decision);
            return TRUE;
        case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
            auto* resp = WEBKIT_RESPONSE_POLICY_DECISION(decision);
            // Anything the view cannot show itself would become a download.
            if (webkit_response_policy_decision_is_mime_type_supported(resp)) webkit_policy_decision_use(decision);
            else webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        default:
            webkit_policy_decision_ignore(decision);
            return TRUE;
    }
}

// The folder of the web process extension: "ostrel-river-web" beside the
// running executable; empty when the link cannot be read.
std::string web_extension_folder() {
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || !exe.is_absolute()) return {};
    return (exe.parent_path() / kWebExtensionFolder).string();
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

void on_download(WebKitWebContext*, WebKitDownload* download, gpointer) { webkit_download_cancel(download); }

gboolean on_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
    if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
        auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
        if (webkit_user_media_permission_is_for_video_device(media) &&
            !webkit_user_media_permission_is_for_audio_device(media) &&
            !webkit_user_media_permission_is_for_display_device(media)) {
            webkit_permission_request_allow(request);
            return TRUE;
        }
    }
    webkit_permission_request_deny(request);
    return TRUE;
}

// Leaves the engine no way to the network. The page's policy stops what the
// page fetches, but not what the engine does ahead of time for the links in
// it: a preconnect opens a connection, and a name in a link is looked up.
// So the engine acts on neither kind of link, and every scheme goes through
// a proxy that cannot be reached (port 0: nothing can listen there), with no
// exceptions, so loopback addresses too; whatever else the engine may try
// then neither connects nor looks a name up. (The engine's own switch for
// name prefetching is a no-op in this version; the link features are the
// ones that act.) Our page files come from our own scheme, which no proxy
// is asked about. It must run before the first page loads.
void close_the_network(WebKitWebContext* context, WebKitSettings* settings) {
    WebKitNetworkProxySettings* proxy = webkit_network_proxy_settings_new("http://127.0.0.1:0", nullptr);
    webkit_website_data_manager_set_network_proxy_settings(webkit_web_context_get_website_data_manager(context),
                                                           WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxy);
    webkit_network_proxy_settings_free(proxy);
    // An engine that renamed a feature would leave it on without a word.
    for (const std::string& id : switch_off_features(settings, {"LinkDNSPrefetch", "LinkPreconnect"})) {
        std::fprintf(stderr, "Ostrel River: the engine has no feature %s to switch off; the dead-end proxy still holds\n",
                     id.c_str());
    }
}

}  // namespace

bool is_page_uri(std::string_view uri) {
    const std::string_view origin = kPageOrigin;
    return uri.size() > origin.size() && uri.substr(0, origin.size()) == origin && uri[origin.size()] == '/';
}

std::vector<std::string> switch_off_features(WebKitSettings* settings, std::initializer_list<std::string_view> ids) {
    std::vector<bool> found(ids.size(), false);
    WebKitFeatureList* features = webkit_settings_get_all_features();
    for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
        WebKitFeature* feature = webkit_feature_list_get(features, i);
        const std::string_view id = webkit_feature_get_identifier(feature);
        std::size_t n = 0;
        for (std::string_view wanted : ids) {
            if (id == wanted) {
                webkit_settings_set_feature_enabled(settings, feature, FALSE);
                found[n] = true;
            }
            ++n;
        }
    }
    webkit_feature_list_unref(features);
    std::vector<std::string> missing;
    std::size_t n = 0;
    for (std::string_view wanted : ids) {
        if (!found[n++]) missing.emplace_back(wanted);
    }
    return missing;
}

bool WebKitHost::build_context() {
    ctx_.emplace(build_app_context(embedded_page_files()));
    return true;
}

std::string WebKitHost::invoke_from_page(std::string_view message) {
    if (!ctx_ || !app_) return std::string("0") + kUnknownCommand;
    const RequestAnswer answer = dispatch_request(
        *app_, *this, message, [this](std::string_view name) { return page_may_invoke(ctx_->permissions, "main", name); },
        handler_);
    if (answer.status != RequestStatus::answered) return std::string("0") + kUnknownCommand;
    // Sized once: a regrown buffer would leave a copy of the words behind.
    std::string out;
    out.reserve(answer.reply.value.size() + 1);
    out.push_back(answer.reply.ok ? '1' : '0');
    out.append(answer.reply.value);
    return out;
}

std::optional<std::string> WebKitHost::print_page() {
    if (!view_ || !window_) return std::string("there is no page to print");
    // The command answers first; the print dialog opens from the event loop,
    // so the page's promise does not wait on a modal dialog.
    if (!print_queued_) {
        print_queued_ = true;
        g_idle_add(reinterpret_cast<GSourceFunc>(&WebKitHost::run_print), this);
    }
    return std::nullopt;
}

int WebKitHost::run_print(void* self) {
    auto* host = static_cast<WebKitHost*>(self);
    host->print_queued_ = false;
    if (host->view_ && host->window_) {
        WebKitPrintOperation* op = webkit_print_operation_new(host->view_);
        webkit_print_operation_run_dialog(op, GTK_WINDOW(host->window_));
        g_object_unref(op);
    }
    return G_SOURCE_REMOVE;
}

int WebKitHost::build_and_run(std::string& error) {
    if (!open_window(error)) return 1;
    gtk_main();
    view_ = nullptr;
    window_ = nullptr;
    remove_private_runtime_dir();
    if (!refusal_.empty()) {
        error = refusal_;
        return 1;
    }
    return 0;
}

// Each page that commits asks its web process whether the guard ran there;
// a new web process (after a crash, say) commits a page too, so no process
// serves the window unasked.
void WebKitHost::on_load_changed(WebKitWebView*, int event, void* self) {
    if (event == WEBKIT_LOAD_COMMITTED) static_cast<WebKitHost*>(self)->ask_guard();
}

// A page that fails before it commits never asks: without this the window
// would wait unseen for ever.
int WebKitHost::on_load_failed(WebKitWebView*, int, const char*, GError* error, void* self) {
    auto* host = static_cast<WebKitHost*>(self);
    if (!host->guard_confirmed_ && host->guard_questions_ == 0)
        host->refuse(std::string("the page did not load: ") + (error ? error->message : "no reason given"));
    return FALSE;
}

void WebKitHost::on_web_process_gone(WebKitWebView*, int, void* self) {
    auto* host = static_cast<WebKitHost*>(self);
    if (!host->guard_confirmed_) {
        host->refuse("the web process of the page ended before its guard in " + host->guard_folder_ + " answered");
    }
}

void WebKitHost::ask_guard() {
    if (!view_ || !refusal_.empty()) return;
    ++guard_questions_;
    webkit_web_view_send_message_to_page(view_, webkit_user_message_new(kWebGuardMessage, nullptr), nullptr,
                                         &WebKitHost::on_guard_answer, this);
}

void WebKitHost::on_guard_answer(GObject* view, GAsyncResult* result, void* self) {
    auto* host = static_cast<WebKitHost*>(self);
    GError* err = nullptr;
    WebKitUserMessage* answer = webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(view), result, &err);
    if (host->guard_questions_ > 0) --host->guard_questions_;
    std::string why;
    if (!answer) {
        // No guard in that process took the question (the engine answers
        // for it that nobody handled it), or the process went away.
        why = "the web process guard in " + host->guard_folder_ + " did not start: " +
              (err ? err->message : "no answer");
    } else {
        GVariant* closed = webkit_user_message_get_parameters(answer);
        if (std::strcmp(webkit_user_message_get_name(answer), kWebGuardMessage) != 0 || !closed ||
            !g_variant_is_of_type(closed, G_VARIANT_TYPE_BOOLEAN) || !g_variant_get_boolean(closed)) {
            why = "the web process guard in " + host->guard_folder_ + " left the web process dumpable";
        }
    }
    if (err) g_error_free(err);
    if (answer) g_object_unref(answer);
    if (!why.empty()) {
        host->refuse(why);
    } else if (host->guard_questions_ == 0 && host->refusal_.empty() && host->window_) {
        host->guard_confirmed_ = true;
        if (!gtk_widget_get_visible(host->window_)) gtk_widget_show_all(host->window_);
    }
}

// The window goes out of sight and the event loop ends; build_and_run then
// gives the reason to start-up, which ends the program with it.
void WebKitHost::refuse(std::string why) {
    if (!refusal_.empty()) return;
    refusal_ = std::move(why);
    guard_confirmed_ = false;
    if (window_) gtk_widget_hide(window_);
    if (gtk_main_level() > 0) gtk_main_quit();
}

WebKitHost::~WebKitHost() { remove_private_runtime_dir(); }

void WebKitHost::remove_private_runtime_dir() {
    if (private_runtime_dir_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(private_runtime_dir_, ec);
    private_runtime_dir_.clear();
}

bool WebKitHost::open_window(std::string& error) {
    if (!ctx_) {
        error = "the application context is missing";
        return false;
    }
    if (window_) return true;
    // Our web process extension makes each web process undumpable as it
    // starts. It is found beside this executable through the kernel's link
    // to it, never through the environment, the working folder or the page.
    // Without it the page's engine would hold what is typed in a process
    // open to the user's other programs, so there is no window without it.
    guard_folder_ = web_extension_folder();
    if (guard_folder_.empty()) {
        error = "the web process guard is missing: the program's own folder cannot be read";
        return false;
    }
    if (std::error_code ec; !std::filesystem::is_directory(guard_folder_, ec)) {
        error = "the web process guard is missing: " + guard_folder_;
        return false;
    }
    if (!gtk_init_check(nullptr, nullptr)) {
        error = "cannot open the display";
        return false;
    }
    const WindowConfig& wc = ctx_->config.windows.front();

    // Ephemeral: no cookies, storage, caches or databases ever reach the disk.
    // The sandbox keeps a file about each web process in the user's runtime
    // folder, or in ~/.cache when the session has none (a root shell, a
    // bare X server); the program then gives it a private one for its run,
    // so that nothing of it stays under HOME.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || *runtime == '\0') {
        char tmpl[] = "/tmp/ostrel-river-XXXXXX";
        if (const char* made = ::mkdtemp(tmpl)) {
            private_runtime_dir_ = made;
            ::setenv("XDG_RUNTIME_DIR", made, 1);
        }
    }
    web_context_ = webkit_web_context_new_ephemeral();
    // The web process runs in the engine's sandbox (its own namespaces, no
    // view of the user's files, filtered system calls), so a fault in the
    // page's engine cannot reach what this process holds. It must be set
    // before the first web process starts.
    webkit_web_context_set_sandbox_enabled(web_context_, TRUE);
    webkit_web_context_set_web_extensions_directory(web_context_, guard_folder_.c_str());
    webkit_web_context_set_cache_model(web_context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_register_uri_scheme(web_context_, kPageScheme, serve_page_file, this, nullptr);
    WebKitSecurityManager* sec = webkit_web_context_get_security_manager(web_context_);
    // A secure scheme, so that the page may ask for the camera.
    webkit_security_manager_register_uri_scheme_as_secure(sec, kPageScheme);
    g_signal_connect(web_context_, "download-started", G_CALLBACK(on_download), nullptr);

    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    const std::string script(ctx_->host_script);
    WebKitUserScript* us = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, us);
    webkit_user_script_unref(us);
    g_signal_connect(ucm, "script-message-with-reply-received::ostrel", G_CALLBACK(on_message), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "ostrel", nullptr);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_javascript(settings, TRUE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_media_stream(settings, TRUE);
    webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
#ifdef NDEBUG
    webkit_settings_set_enable_developer_extras(settings, FALSE);
#else
    webkit_settings_set_enable_developer_extras(settings, TRUE);
#endif
    close_the_network(web_context_, settings);

    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager",
                                         ucm, "settings", settings, nullptr));
    g_object_unref(ucm);
    g_object_unref(settings);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(view_, "create", G_CALLBACK(on_create), nullptr);
    g_signal_connect(view_, "permission-request", G_CALLBACK(on_permission), nullptr);
    g_signal_connect(view_, "load-changed", G_CALLBACK(&WebKitHost::on_load_changed), this);
    g_signal_connect(view_, "load-failed", G_CALLBACK(&WebKitHost::on_load_failed), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&WebKitHost::on_web_process_gone), this);

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), wc.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window_), wc.width, wc.height);
    GdkGeometry hints{};
    hints.min_width = wc.min_width;
    hints.min_height = wc.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_resizable(GTK_WINDOW(window_), wc.resizable);
    gtk_window_set_role(GTK_WINDOW(window_), wc.label.c_str());
    if (ctx_->window_icon) {
        const RgbaImage& img = *ctx_->window_icon;
        GBytes* px = g_bytes_new(img.rgba.data(), img.rgba.size());
        GdkPixbuf* pb = gdk_pixbuf_new_from_bytes(px, GDK_COLORSPACE_RGB, TRUE, 8, img.width, img.height, img.width * 4);
        g_bytes_unref(px);
        gtk_window_set_icon(GTK_WINDOW(window_), pb);
        g_object_unref(pb);
    }
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    g_signal_connect(window_, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

    // Shown by on_guard_answer, once the page's web process has confirmed
    // its guard.
    const std::string url = std::string(kPageOrigin) + "/" + wc.url;
    webkit_web_view_load_uri(view_, url.c_str());
    return true;
}

}  // namespace ostrel
