// Loaded by the page's engine into its web process, before any page: the
// web process holds what is typed into the page (passwords, words, shares),
// so it keeps its memory to itself as the program does. WebKit loads every
// library of the folder the host names, and only from there.
//
// Inside the engine's sandbox this closes core files and the /proc files of
// the process (they become root's); when the sandbox has a user namespace of
// its own (an ordinary user's session), the user who made that namespace
// still holds ptrace rights in it, which no setting of the process removes.
//
// The host shows its window only once the page has told it that this ran
// (web_guard.h): each page of the process answers the host's question with
// what the kernel says of the process now.
#include <sys/prctl.h>

#include <cstring>

#include <webkit2/webkit-web-extension.h>

#include "platform/platform.h"
#include "web_guard.h"

namespace {

gboolean on_page_message(WebKitWebPage*, WebKitUserMessage* message, gpointer) {
    if (std::strcmp(webkit_user_message_get_name(message), ostrel::kWebGuardMessage) != 0) return FALSE;
    const bool closed = ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 0;
    webkit_user_message_send_reply(message,
                                   webkit_user_message_new(ostrel::kWebGuardMessage, g_variant_new_boolean(closed)));
    return TRUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
    g_signal_connect(page, "user-message-received", G_CALLBACK(on_page_message), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
    ostrel::platform::harden_process();
    g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
}
