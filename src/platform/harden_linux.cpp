// Keeping a process's memory to itself (Linux). A file of its own: the
// window's web process extension is built from it too, so the program, the
// command runner and the page's engine are hardened by the same code.
#include <sys/prctl.h>
#include <sys/resource.h>

#include "platform/platform.h"

namespace ostrel::platform {

void harden_process() {
    // Not dumpable: no core file, and /proc/<pid>/mem and ptrace are closed
    // to the user's other processes (the kernel then treats the process as
    // another user's).
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    // And no core file even if something turned dumping back on.
    const struct rlimit none {0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
}

}  // namespace ostrel::platform
