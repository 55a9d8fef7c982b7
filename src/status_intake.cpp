// The companion's status comes back as animated QR frames: they are
// collected, joined, opened and merged into the open state here.
//
// Frames are collected and decoded before the session lock is taken, so a
// list of bad frames is reported as such whether the vault is open or not,
// and a slow scan never holds up the other commands.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands.h"
#include "companion_status.h"
#include "json.h"
#include "platform/platform.h"
#include "qr.h"
#include "river_state.h"
#include "storage.h"
#include "text.h"
#include "vaultfile.h"
#include "views.h"

namespace ostrel {

namespace {

constexpr const char* kNotAStatus = "these frames are not a vault status";
constexpr const char* kStateTooLarge = "river state too large";

// A member of the sealed form; absent or not a string reads as empty.
std::string_view member_text(const json::Value& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return {};
    return it->get_ref<const std::string&>();
}

// Whether the state still fits a slot of today's size once the save has
// trimmed its history. Agents taken over from a report are not capped, so a
// report could otherwise grow the state past what any later save can write.
// Trimming drops history entries only, so the state fits after trimming
// exactly when it fits with no history at all.
Result<bool> fits_slot(const RiverState& state) {
    OSTREL_TRY(whole, serialize_river_state(state));
    if (whole.size() + 2 <= kSlotSize) return true;
    RiverState bare = clone_river_state(state);
    bare.history.clear();
    OSTREL_TRY(rest, serialize_river_state(bare));
    return rest.size() + 2 <= kSlotSize;
}

}  // namespace

CommandResult cmd_apply_frames(App& app, Host&, ArgReader& args) {
    auto texts = args.string_array("framesIn");
    OSTREL_ARGS_OK(args);

    // Stages without the lock: frames, then the payload's JSON.
    auto collected = collect_frames(*texts);
    if (!collected) return CommandResult::failure(std::move(collected).error());
    const std::vector<std::uint8_t>& bytes = *collected;
    auto parsed = json::parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    if (!parsed) return CommandResult::failure(std::move(parsed).error());
    const json::Value& payload = *parsed;

    return with_session(app, [&](Session& s) {
        std::string_view type;
        if (payload.is_object()) type = member_text(payload, "type");
        const bool plain = type == "sync";
        if (!plain && type != "sync-kem") return CommandResult::failure(kNotAStatus);

        auto report = plain ? deserialize_chain_view(payload)
                            : open_status(s.keys, member_text(payload, "ct"), member_text(payload, "nonce"),
                                          member_text(payload, "sealed"));
        if (!report) return CommandResult::failure(std::move(report).error());
        const ChainView& view = *report;

        // Applied to a copy first: a report that fails or that would leave a
        // state no save can write changes nothing.
        RiverState next = clone_river_state(s.state);
        if (auto applied = apply_status(next, view); !applied) return CommandResult::failure(std::move(applied).error());
        merge_status(next, next.nonce, view.executed, view.agents, platform::unix_now());
        // A file with small slots stores no records, so only the records of
        // a file of today's size can outgrow its slot.
        if (!s.v1) {
            auto fits = fits_slot(next);
            if (!fits) return CommandResult::failure(std::move(fits).error());
            if (!*fits) return CommandResult::failure(kStateTooLarge);
        }
        s.state = std::move(next);

        // A failed save keeps the change in the session; the next save of
        // any command writes it.
        if (auto saved = persist_state(app, s); !saved) return CommandResult::failure(std::move(saved).error());
        return CommandResult::success_ordered(session_view_ordered(session_view(s)));
    });
}

}  // namespace ostrel
