// The address book, agent names and history as the page sees them, and the
// built-in network list.
#include "networks.h"
#include "commands.h"
#include "records.h"
#include "storage.h"
#include "text.h"

namespace ostrel {

namespace {

// Returned by change_records alone; the reading commands below still answer for such a file.
constexpr const char* kOldFileText =
    "this vault file is from before v0.2.0: upgrade it in Settings to keep contacts and agent names";

// An absent value becomes JSON null, so its key stays in the row and the reader need not tell a
// missing key from an empty one.
nlohmann::json optional_json(const std::optional<std::string>& v) {
    return v ? nlohmann::json(*v) : nlohmann::json(nullptr);
}

// Keys come out in ascending order: nlohmann::json sorts them.
nlohmann::json records_view(const Session& s) {
    // Started as an explicit array because a default json value is null: with no agents the answer
    // holds [] and not null. The history and contacts lists follow the same rule.
    nlohmann::json agents = nlohmann::json::array();
    for (const AgentRec& a : s.state.agents) {
        agents.push_back({{"address", a.address},
                          {"daily_cap", a.daily_cap},
                          {"expiry", a.expiry},
                          {"left_today", optional_json(a.left_today)},
                          {"left_total", optional_json(a.left_total)},
                          {"name", a.name},
                          {"nonce", a.nonce ? nlohmann::json(*a.nonce) : nlohmann::json(nullptr)},
                          {"recipient", a.recipient},
                          {"status", a.status},
                          {"synced", a.synced},
                          {"token", a.token},
                          {"total_cap", a.total_cap}});
    }
    nlohmann::json history = nlohmann::json::array();
    for (const HistRec& h : s.state.history) {
        nlohmann::json e = {{"at", h.at},
                            {"kind", h.kind},
                            {"mode", h.mode},
                            {"nonce", h.nonce},
                            {"ok", h.ok ? nlohmann::json(*h.ok) : nlohmann::json(nullptr)},
                            {"text", h.text}};
        // Unlike "ok", which is null when unset, "to" and "tx" are left out altogether when empty,
        // so a reader must test for the key.
        if (!h.to.empty()) e["to"] = h.to;
        if (!h.tx.empty()) e["tx"] = h.tx;
        history.push_back(std::move(e));
    }
    nlohmann::json contacts = nlohmann::json::array();
    for (const Contact& c : s.state.contacts) contacts.push_back({{"address", c.address}, {"name", c.name}});
    return {{"agents", std::move(agents)}, {"contacts", std::move(contacts)}, {"history", std::move(history)},
            {"v1", s.v1}};
}

// The shared shape of the three changing commands: refuse on an old file,
// change, save, and put the copy back when the save fails.
template <class Change>
CommandResult change_records(App& app, Change&& change) {
    return with_session(app, [&](Session& s) {
        if (s.v1) return CommandResult::failure(kOldFileText);
        // Taken before the change because the change edits the session's state in place; this copy
        // is the only way back if the save fails.
        RiverState copy = clone_river_state(s.state);
        // A refused change returns without putting the copy back, so a callable passed here must
        // report failure before it has edited anything.
        if (auto changed = change(s.state); !changed) return CommandResult::failure(std::move(changed).error());
        if (auto saved = persist_state(app, s); !saved) {
            // Without this the open session would go on showing, and later save, a change that the
            // caller was told had failed.
            s.state = std::move(copy);
            return CommandResult::failure(std::move(saved).error());
        }
        // Built after the save, so the caller gets the full updated lists and needs no second
        // request.
        return CommandResult::success(records_view(s));
    });
}

}  // namespace

CommandResult cmd_records(App& app, Host&, ArgReader&) {
    return with_session(app, [](Session& s) { return CommandResult::success(records_view(s)); });
}

CommandResult cmd_contact_save(App& app, Host&, ArgReader& args) {
    auto name = args.string("name");
    auto address = args.string("address");
    // Must stay ahead of the dereferences below: both arguments are read first, then checked
    // together.
    OSTREL_ARGS_OK(args);
    return change_records(app, [&](RiverState& st) { return save_contact(st, *name, *address); });
}

CommandResult cmd_contact_remove(App& app, Host&, ArgReader& args) {
    auto address = args.string("address");
    OSTREL_ARGS_OK(args);
    // The return type is spelled out because change_records tests the result for failure. This one
    // is always success, so the state is saved even when no contact had the address.
    return change_records(app, [&](RiverState& st) -> Result<void> {
        remove_contact(st, *address);
        return {};
    });
}

CommandResult cmd_agent_name(App& app, Host&, ArgReader& args) {
    auto address = args.string("address");
    auto name = args.string("name");
    OSTREL_ARGS_OK(args);
    return change_records(app, [&](RiverState& st) { return set_agent_name(st.agents, *address, *name); });
}

// Answers true when the address is a contact's or the destination of a history entry. Outer blanks
// and ASCII case are ignored, so " 0xAB12 " finds a stored "0xab12". It changes and saves nothing,
// so old files are served too.
CommandResult cmd_known_address(App& app, Host&, ArgReader& args) {
    auto address = args.string("address");
    OSTREL_ARGS_OK(args);
    return with_session(app, [&](Session& s) {
        const std::string_view typed = text::trim(*address);
        for (const Contact& c : s.state.contacts)
            if (equal_ignoring_ascii_case(c.address, typed))
                return CommandResult::success(true);
        for (const HistRec& h : s.state.history)
            if (equal_ignoring_ascii_case(h.to, typed))
                return CommandResult::success(true);
        return CommandResult::success(false);
    });
}

// Uses neither the application nor a session, so the list is available while the vault is locked.
CommandResult cmd_chains(App&, Host&, ArgReader&) {
    nlohmann::json list = nlohmann::json::array();
    for (const NetworkInfo& n : network_table()) {
        nlohmann::json assets = nlohmann::json::array();
        for (const TokenInfo& t : n.assets)
            assets.push_back({{"address", std::string(t.address)},
                              {"decimals", t.decimals},
                              {"symbol", std::string(t.symbol)}});
        list.push_back({{"assets", std::move(assets)},
                        {"explorer", std::string(n.explorer)},
                        {"id", n.id},
                        {"name", std::string(n.name)}});
    }
    return CommandResult::success(std::move(list));
}

}  // namespace ostrel
