/*
 * Turns a sealed status report into changes to the vault's RiverState. open_status gets a shared
 * secret from the ciphertext, derives the key from it, opens the box and parses the text inside
 * into a ChainView through the field tables below. apply_status then checks the vault address and
 * the epoch before it moves the counters, and merge_status brings history and agent records up to
 * date. merge_status checks neither address nor epoch itself, so a view that apply_status refuses
 * must not reach it.
 */
#include "companion_status.h"

#include <algorithm>

#include "abi.h"
#include "hash.h"
#include "records.h"
#include "text.h"
#include "vaultfile.h"

namespace ostrel {

namespace json {

template <>
struct Read<ExecView> {
    static Result<ExecView> from(const Reader& r, const Node& n) {
        // Built on the first call and reused by later ones, as are the tables of the other two
        // readers.
        static const std::vector<FieldRule<ExecView>> rules = {
            field("nonce", &ExecView::nonce),
            field("ok", &ExecView::ok),
            field("tx", &ExecView::tx),
        };
        return read_struct(r, n, "ExecView", rules);
    }
};

template <>
struct Read<AgentView> {
    static Result<AgentView> from(const Reader& r, const Node& n) {
        static const std::vector<FieldRule<AgentView>> rules = {
            field("agent", &AgentView::agent),
            field("token", &AgentView::token),
            field("daily_cap", &AgentView::daily_cap, kDefault),
            field("total_cap", &AgentView::total_cap, kDefault),
            field("expiry", &AgentView::expiry, kDefault),
            field("recipient", &AgentView::recipient, kDefault),
            field("left_today", &AgentView::left_today),
            field("left_total", &AgentView::left_total),
        };
        return read_struct(r, n, "AgentView", rules);
    }
};

template <>
struct Read<ChainView> {
    static Result<ChainView> from(const Reader& r, const Node& n) {
        static const std::vector<FieldRule<ChainView>> rules = {
            field("river", &ChainView::river),
            field("nonce", &ChainView::nonce),
            field("chain_used", &ChainView::chain_used),
            field("next_leaf", &ChainView::next_leaf),
            field("mode", &ChainView::mode),
            field("epoch", &ChainView::epoch, kDefault),
            field("executed", &ChainView::executed, kDefault),
            field("agents", &ChainView::agents, kDefault),
        };
        return read_struct(r, n, "ChainView", rules);
    }
};

}  // namespace json

namespace {

constexpr std::string_view kZeroToken = "0x0000000000000000000000000000000000000000";
constexpr std::string_view kSyncAd = "ostrel/sync";

// A zero token means the chain holds no grant for the agent: choose_status then settles the old
// record, and merge_status makes no new one.
bool zero_token(const AgentView& v) { return same_address(v.token, kZeroToken); }

// The first execution with this nonce, if any.
const ExecView* first_exec(const std::vector<ExecView>& executed, std::uint64_t nonce) {
    auto it = std::find_if(executed.begin(), executed.end(), [&](const ExecView& e) { return e.nonce == nonce; });
    return it == executed.end() ? nullptr : &*it;
}

// False also covers a record without a nonce and an execution that is not in the list, so it does
// not prove success.
bool failed_on_chain(const AgentRec& r, const std::vector<ExecView>& executed) {
    if (!r.nonce) return false;
    const ExecView* e = first_exec(executed, *r.nonce);
    return e != nullptr && !e->ok;
}

// `nonce` is the chain's next unused one: a record with nonce 7 is still waiting while `nonce` is
// 7 and consumed once it is 8.
void choose_status(AgentRec& r, const AgentView& v, std::uint64_t nonce, const std::vector<ExecView>& executed,
                   std::uint64_t now) {
    if (zero_token(v)) {
        const bool consumed = !r.nonce || *r.nonce < nonce;
        if (!consumed) return;
        // The signed action was consumed, yet no grant is there: either it failed, or the grant
        // has since gone.
        if (r.status == "signed") r.status = failed_on_chain(r, executed) ? "failed" : "revoked";
        else if (r.status == "revoking") r.status = "revoked";
        return;
    }
    // Until the record's own action is consumed, the view shows the grant as it was before, so the
    // status and the recorded terms stay.
    if (r.nonce && *r.nonce >= nonce && (r.status == "signed" || r.status == "revoking")) return;
    // A view with an empty daily_cap carries no terms to copy; the recorded ones are kept.
    if (!v.daily_cap.empty()) {
        r.token = text::to_lower(v.token);
        r.daily_cap = v.daily_cap;
        r.total_cap = v.total_cap;
        r.expiry = v.expiry;
        r.recipient = text::to_lower(v.recipient);
    }
    // A revocation that ran and failed leaves the grant standing. After that, expiry wins over an
    // exhausted total; 0 means no expiry, and an expiry equal to `now` has already passed.
    if (r.status == "revoking" && failed_on_chain(r, executed)) r.status = "active";
    else if (v.expiry != 0 && v.expiry <= now) r.status = "expired";
    else if (v.left_total == "0") r.status = "used";
    else r.status = "active";
}

}  // namespace

Result<ChainView> deserialize_chain_view(std::string_view text) {
    return json::read_text<ChainView>(text, json::Read<ChainView>::from);
}

Result<ChainView> deserialize_chain_view(const json::Value& parsed) {
    return json::read_value<ChainView>(parsed, json::Read<ChainView>::from);
}

Result<ChainView> open_status(const KeySet& keys, std::string_view ct, std::string_view nonce, std::string_view sealed) {
    OSTREL_TRY(ct_bytes, parse_hex(ct));
    if (ct_bytes.size() != mlkem::kCiphertextBytes) return CoreError::library(mlkem::kWrongCiphertextLength);
    OSTREL_TRY(ss, ml_kem_decaps(keys, ct_bytes));
    // The shared secret is not used as the key directly but hashed under the "sync" tag to 32
    // bytes.
    const SecretBytes key = tagged_hash("sync", {ByteView(ss.data(), ss.size())}, 32);
    OSTREL_TRY(nonce_bytes, parse_hex(nonce));
    if (nonce_bytes.size() != kSlotNonceBytes) return CoreError::message("bad status nonce");
    OSTREL_TRY(box, parse_hex(sealed));
    const auto ad = std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(kSyncAd.data()), kSyncAd.size());
    // The box is opened in place: on success it holds the plaintext that is parsed below, hence
    // the wipe on both paths.
    if (!aead_open(std::span<const std::uint8_t, 32>(key.data(), 32), nonce_bytes, ad, box)) {
        wipe_vector(box);
        return CoreError::message("this status was not made for this vault");
    }
    auto view = deserialize_chain_view(std::string_view(reinterpret_cast<const char*>(box.data()), box.size()));
    wipe_vector(box);
    return view;
}

// Both refusals come before the first write, so an error leaves the state as it was.
Result<void> apply_status(RiverState& state, const ChainView& view) {
    if (!same_address(state.river, view.river)) return CoreError::message("this status is for another vault");
    if (view.epoch < state.epoch)
        return CoreError::message(
            "this status is older than the vault's current keys; ask the companion for a fresh one");
    // A newer epoch replaces the counters even when they are lower: with next_leaf 900 stored and
    // 2 in the view, 2 is right, and a maximum would keep the old epoch's 900.
    if (view.epoch > state.epoch) {
        state.epoch = view.epoch;
        state.chain_used = view.chain_used;
        state.next_leaf = view.next_leaf;
        if (state.pending == "rotate") state.pending.clear();
    } else {
        // Within one epoch the counters only rise, so a status that arrives late cannot turn them
        // back: 12 stored and 10 in the view stays 12.
        state.chain_used = std::max(state.chain_used, view.chain_used);
        state.next_leaf = std::max(state.next_leaf, view.next_leaf);
    }
    // Unlike the two counters above, the nonce does not restart with a new epoch.
    state.nonce = std::max(state.nonce, view.nonce);
    state.mode = view.mode;
    // A pending "mode:2" is done once the view reports mode 2; a wait for another mode stays.
    if (state.pending == "mode:" + std::to_string(state.mode)) state.pending.clear();
    return {};
}

void merge_status(RiverState& state, std::uint64_t nonce, const std::vector<ExecView>& executed,
                  const std::vector<AgentView>& agents, std::uint64_t now) {
    for (const ExecView& e : executed) {
        auto h = std::find_if(state.history.begin(), state.history.end(), [&](const HistRec& x) { return x.nonce == e.nonce; });
        // Only executions already in the history are updated; others are not added.
        if (h == state.history.end()) continue;
        h->tx = e.tx;
        h->ok = e.ok;
    }
    for (const AgentView& v : agents) {
        auto it = std::find_if(state.agents.begin(), state.agents.end(),
                               [&](const AgentRec& r) { return same_address(r.address, v.agent); });
        // An index, because the push_back below may reallocate the vector and invalidate the
        // iterator.
        std::size_t idx = static_cast<std::size_t>(it - state.agents.begin());
        if (it == state.agents.end()) {
            if (zero_token(v)) continue;
            AgentRec rec;
            rec.address = text::to_lower(v.agent);
            rec.token = text::to_lower(v.token);
            rec.daily_cap = v.daily_cap;
            rec.total_cap = v.total_cap;
            rec.expiry = v.expiry;
            rec.recipient = text::to_lower(v.recipient);
            // Provisional: choose_status below also runs on a new record and may make it "expired"
            // or "used".
            rec.status = "active";
            state.agents.push_back(std::move(rec));
            idx = state.agents.size() - 1;
        }
        AgentRec& r = state.agents[idx];
        // These are refreshed even when choose_status returns early. Records of agents absent from
        // the view keep their old `synced` time.
        r.left_today = v.left_today;
        r.left_total = v.left_total;
        r.synced = now;
        choose_status(r, v, nonce, executed, now);
    }
}

}  // namespace ostrel
