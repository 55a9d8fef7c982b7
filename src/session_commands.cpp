// status, session and lock: the coarse state of the application.
#include "commands.h"
#include "storage.h"
#include "views.h"

namespace ostrel {

CommandResult cmd_status(App& app, Host&, ArgReader&) {
    auto path = river_path();
    if (!path) return CommandResult::failure(std::move(path).error());
    // Asking about the vault is using the data folder: from here on a second
    // program is kept out. A refusal is not this command's answer; the
    // commands that touch the file report it.
    (void)app.instance.claim();
    const bool exists = name_taken(*path);
    bool unlocked;
    {
        std::lock_guard<std::mutex> guard(app.session_mutex);
        unlocked = app.session != nullptr;
    }
    return CommandResult::success({{"exists", exists}, {"unlocked", unlocked}});
}

CommandResult cmd_session(App& app, Host&, ArgReader&) {
    return with_session(app, [](Session& s) {
        return CommandResult::success_ordered(session_view_ordered(session_view(s)));
    });
}

CommandResult cmd_lock(App& app, Host&, ArgReader&) {
    {
        std::lock_guard<std::mutex> guard(app.session_mutex);
        drop_session(app.session);
    }
    {
        std::lock_guard<std::mutex> guard(app.pending_mutex);
        wipe_pending_seed(app.pending_seed);
    }
    return CommandResult::success(nullptr);
}

CommandResult cmd_print_page(App&, Host& host, ArgReader&) {
    if (auto err = host.print_page()) return CommandResult::failure(*err);
    return CommandResult::success(nullptr);
}

}  // namespace ostrel
