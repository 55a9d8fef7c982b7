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

constexpr const char* kNotAFrame = "not a Ostrel frame";
constexpr const char* kBadFrameNumber = "bad frame number";
constexpr const char* kDifferentPayloads = "frames are from different payloads";
constexpr const char* kNotAStatus = "these frames are not a vault status";
constexpr const char* kStateTooLarge = "river state too large";

// A frame announcing more than this many frames is refused before any slot
// is made for it, as a count taken on trust could ask for more memory than
// the machine has. A 4096-frame set carries about 1.2 MB: far above the
// largest set the vault itself writes (its deployment payload, about a
// hundred frames) and above any status report that fits a slot.
constexpr std::uint64_t kMaxFrameCount = 4096;

// An optional single "+", then one or more decimal digits; nothing else.
std::optional<std::uint64_t> read_decimal(std::string_view f) {
    if (!f.empty() && f.front() == '+') f.remove_prefix(1);
    if (f.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : f) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto d = static_cast<std::uint64_t>(c - '0');
        if (v > (UINT64_MAX - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

// An optional single "+", then one or more hex digits of either case, the
// value within 32 bits (leading zeros do not count).
std::optional<std::uint32_t> read_hex32(std::string_view f) {
    if (!f.empty() && f.front() == '+') f.remove_prefix(1);
    if (f.empty()) return std::nullopt;
    std::uint32_t v = 0;
    for (char c : f) {
        std::uint32_t d;
        if (c >= '0' && c <= '9') {
            d = static_cast<std::uint32_t>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            d = static_cast<std::uint32_t>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            d = static_cast<std::uint32_t>(c - 'A' + 10);
        } else {
            return std::nullopt;
        }
        if (v > (UINT32_MAX >> 4)) return std::nullopt;
        v = (v << 4) | d;
    }
    return v;
}

struct Frame {
    std::uint64_t position = 0;
    std::uint64_t count = 0;
    std::uint32_t crc = 0;
    std::string_view chunk;
};

// Reads one scanned text, or the refusal when it is no frame.
Result<Frame> read_frame(std::string_view raw) {
    const std::string_view t = text::trim(raw);
    std::string_view fields[5];
    std::size_t n = 0;
    std::size_t start = 0;
    for (std::size_t k = 0; k <= t.size(); ++k) {
        if (k < t.size() && t[k] != '/') continue;
        if (n == 5) return CoreError::message(kNotAFrame);
        fields[n++] = t.substr(start, k - start);
        start = k + 1;
    }
    if (n != 5 || fields[0] != "OL1") return CoreError::message(kNotAFrame);
    const auto position = read_decimal(fields[1]);
    const auto count = read_decimal(fields[2]);
    const auto crc = read_hex32(fields[3]);
    if (!position || !count || !crc) return bad_frame_error();
    if (*position == 0 || *position > *count || *count > kMaxFrameCount)
        return CoreError::message(kBadFrameNumber);
    return Frame{*position, *count, *crc, fields[4]};
}

// The frames of one payload under collection. Lives for one command.
struct FrameCollector {
    std::uint64_t count = 0;
    std::uint32_t crc = 0;
    std::vector<std::optional<std::string>> slots;
    std::uint64_t filled = 0;
    // The filled slots are unchanged since they last decoded to the payload.
    bool decoded = false;

    void start(std::uint64_t n, std::uint32_t c) {
        count = n;
        crc = c;
        slots.assign(static_cast<std::size_t>(n), std::nullopt);
        filled = 0;
        decoded = false;
    }
};

// The payload of the latest completed set, or the text that ends the
// command. A failing frame ends it even after an earlier set completed.
struct Collected {
    std::optional<std::vector<std::uint8_t>> payload;
    std::string error;

    static Collected failure(std::string e) { return {std::nullopt, std::move(e)}; }
};

Collected collect_frames(const std::vector<std::string>& texts) {
    Collected out;
    FrameCollector set;
    for (const std::string& raw : texts) {
        auto frame = read_frame(raw);
        if (!frame) return Collected::failure(error_text(std::move(frame).error()));
        if (frame->count != set.count || frame->crc != set.crc) set.start(frame->count, frame->crc);
        auto& slot = set.slots[static_cast<std::size_t>(frame->position - 1)];
        if (!slot) ++set.filled;
        if (!slot || *slot != frame->chunk) {
            slot.emplace(frame->chunk);
            set.decoded = false;
        }
        // A repeat of a frame already in a decoded set would decode to the
        // same payload again; a scanner that keeps looping over a large set
        // must not cost a full decode per frame.
        if (set.filled != set.count || set.decoded) continue;

        const std::string joined = join_frame_chunks(set.slots);
        auto bytes = decode_joined_frames(joined);
        if (!bytes) return Collected::failure(error_text(std::move(bytes).error()));
        if (crc32_ieee(*bytes) != set.crc) return Collected::failure(kDifferentPayloads);
        out.payload = std::move(bytes).value();
        set.decoded = true;
    }
    if (!out.payload) out.error = std::to_string(set.filled) + " of " + std::to_string(set.count) + " frames scanned";
    return out;
}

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
    Collected collected = collect_frames(*texts);
    if (!collected.payload) return CommandResult::failure(std::move(collected.error));
    const std::vector<std::uint8_t>& bytes = *collected.payload;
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
