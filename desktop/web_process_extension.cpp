// Loaded by the page's engine into its web process, before any page: the
// web process holds what is typed into the page (passwords, words, shares),
// so it keeps its memory to itself as the program does. WebKit loads every
// library of the folder the host names, and only from there.
//
// Inside the engine's sandbox this closes core files and the /proc files of
// the process (they become root's); when the sandbox has a user namespace of
// its own (an ordinary user's session), the user who made that namespace
// still holds ptrace rights in it, which no setting of the process removes.
#include <webkit2/webkit-web-extension.h>

#include "platform/platform.h"

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension*) {
    ostrel::platform::harden_process();
}
