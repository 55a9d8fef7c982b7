// Writes the fuzz targets' starting inputs, made by the program's own
// writers (so they follow every format as it is today), into
// OUT/<target>/seed-<n>. Usage: ostrel-fuzz-seeds OUT
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "abi.h"
#include "companion_status.h"
#include "fuzz_support.h"
#include "hash.h"
#include "ml_kem.h"
#include "qr.h"
#include "river_state.h"
#include "seed.h"
#include "shamir.h"
#include "storage.h"
#include "vaultfile.h"

namespace {

using namespace ostrel;

RiverState sample_state() {
    RiverState s;
    // The accented letter brings a two-byte UTF-8 sequence into the state seed, and the history
    // and contact entries below give the fuzzer non-empty lists to mutate.
    s.label = "Fuzz vault \xC3\xA9";
    s.entropy = "0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20";
    s.river = "0x00000000000000000000000000000000000000aa";
    s.mode = 1;
    s.chain_len = 2048;
    s.wots_height = 10;
    s.nonce = 3;
    s.chain_id = 4663;
    s.created = 1700000000;
    s.history.push_back({2, 1700000100, 1, "Send 1 USDC", "strict", "0x00000000000000000000000000000000000000bb",
                         "0x" + std::string(64, 'c'), true});
    s.contacts.push_back({"Friend", "0x00000000000000000000000000000000000000dd"});
    return s;
}

std::string status_text() {
    // Uses the same river address as the vault that frames_fuzz opens, with counters that fit that
    // vault's limits (chain length 2048, tree height 10).
    return R"({"river":"0x00000000000000000000000000000000000000aa","nonce":4,"chain_used":2,"next_leaf":1,)"
           R"("mode":1,"epoch":0,"executed":[{"nonce":2,"ok":true,"tx":"0x01"}],)"
           R"("agents":[{"agent":"0x0a","token":"0x0b","left_today":"1","left_total":"2"}]})";
}

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    // The separator goes before each piece except the first. A trailing newline would matter,
    // because lines_of keeps a final empty piece and would pass it on as one more frame.
    for (std::size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
    return out;
}

std::vector<std::string> frames_for(const std::string& payload) {
    return encode_frames(std::span(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()));
}

// The status sealed to the test vault's key set, as the companion seals it:
// ct, nonce and box in hex.
std::array<std::string, 3> sealed_status(const std::string& text) {
    // These keys come from test_entropy, the same entropy frames_fuzz opens its vault with.
    // Changing it in one place only would leave this seed unopenable there.
    const KeySet keys = fuzz::test_keys();
    std::uint8_t m[32], ct[mlkem::kCiphertextBytes], ss[mlkem::kSharedSecretBytes];
    // Fresh randomness here and for the nonce makes the sealed seeds differ from run to run, while
    // their plaintext stays the same.
    os_random_bytes(m);
    mlkem::encaps_internal(keys.ml_kem->encaps_key().data(), m, ct, ss);
    // The shared secret isn't used as the key directly: it is hashed under the tag "sync", and the
    // opening side must derive its key the same way.
    const SecretBytes key = tagged_hash("sync", {ByteView(ss, sizeof ss)}, 32);
    std::vector<std::uint8_t> nonce(kSlotNonceBytes);
    os_random_bytes(nonce);
    // aead_seal works in place, so box starts as a copy of the text and holds the ciphertext and
    // tag afterwards.
    SecretBytes box(text.begin(), text.end());
    // The associated data is authenticated but not stored in the output. open_status must supply
    // the same string, or the tag check fails.
    const std::string_view ad = "ostrel/sync";
    if (!aead_seal(std::span<const std::uint8_t, 32>(key.data(), 32), nonce,
                   std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(ad.data()), ad.size()), box))
        std::exit(1);
    std::array<std::string, 3> out = {hex_0x(std::span<const std::uint8_t>(ct, sizeof ct)), hex_0x(nonce),
                                      hex_0x(std::span<const std::uint8_t>(box.data(), box.size()))};
    // A seed that does not open would start the fuzzer outside the reader.
    if (!open_status(keys, out[0], out[1], out[2]).ok()) {
        std::cerr << "the sealed status seed does not open\n";
        std::exit(1);
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: ostrel-fuzz-seeds OUT\n";
        return 2;
    }
    const RiverState state = sample_state();
    const auto state_json = serialize_river_state(state).value();
    const std::string state_text(state_json.data(), state_json.size());

    // Small slots keep the input short; their bytes need not open.
    RiverFile file;
    // Lengths are in hex digits: a 16-byte salt, a 24-byte nonce, then 64 + 16 = 80 sealed bytes.
    // The second slot has 16 + 16 = 32, so the two differ in size.
    file.slots[0] = {std::string(32, 'a'), std::string(48, 'b'), std::string(2 * (64 + 16), 'c')};
    file.slots[1] = {std::string(32, '1'), std::string(48, '2'), std::string(2 * (16 + 16), '3')};
    const std::string file_text = serialize_river_file(file);

    SecretArray<32> entropy;
    // The cast keeps the low eight bits: i = 23 gives 253, i = 24 gives 264 - 256 = 8.
    for (std::size_t i = 0; i < 32; ++i) entropy[i] = static_cast<std::uint8_t>(i * 11);
    const auto span = std::span<const std::uint8_t, 32>(entropy.data(), 32);
    const auto shares = split_shares(span);
    const std::string words(entropy_to_words(span));

    // Parsing and dumping also sorts the keys, so this payload differs from status_text in key
    // order as well as in its added type.
    nlohmann::json plain = nlohmann::json::parse(status_text());
    plain["type"] = "sync";
    const std::string sync_payload = plain.dump();
    const auto sealed = sealed_status(status_text());
    // The same three sealed strings are used twice: wrapped in this object for the frames target,
    // and as three bare lines for status_sealed.
    const nlohmann::json kem = {{"type", "sync-kem"}, {"ct", sealed[0]}, {"nonce", sealed[1]}, {"sealed", sealed[2]}};
    const std::string transfer =
        R"({"kind":"transfer","token":"0x00000000000000000000000000000000000000ee","to":"0x00000000000000000000000000000000000000bb","amount":"1.5"})";

    // Each key becomes a folder name, and each input follows the layout its target reads. For
    // dispatch that is a command name, then its JSON arguments after a newline; "status" has no
    // newline and so runs with an empty object. The second phrase seed puts two different shares
    // on the first two lines, which is what it takes to reach combine_shares.
    std::map<std::string, std::vector<std::string>> seeds = {
        {"json", {state_text, status_text(), R"([1,-2,3.5e10,"\u00e9\ud83d\ude00",true,null,{"a":{}}])", "  {\"k\":[[]]} "}},
        {"state", {state_text}},
        {"status", {status_text(), sync_payload}},
        {"status_sealed", {sealed[0] + "\n" + sealed[1] + "\n" + sealed[2]}},
        {"frames", {joined(frames_for(sync_payload)), joined(frames_for(kem.dump()))}},
        {"action", {transfer, R"({"kind":"revoke","agent":"0x00000000000000000000000000000000000000ab"})"}},
        {"phrase", {words, std::string(share_text(shares[0])) + "\n" + std::string(share_text(shares[2]))}},
        {"vaultfile", {file_text}},
        {"dispatch",
         {"status", "chains\n{}", "unlock\n{\"password\":\"0123456789\"}", "describe\n{\"action\":" + transfer + "}",
          "restore_words\n{\"words\":\"" + words + "\"}", "save_frames\n{\"name\":\"n\",\"framesOut\":[\"a\"]}",
          "known_address\n{\"address\":\"0x00000000000000000000000000000000000000bb\"}"}},
    };
    for (const auto& [target, inputs] : seeds) {
        const auto dir = std::filesystem::path(argv[1]) / target;
        std::filesystem::create_directories(dir);
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            // Files are truncated, so a second run into the same folder replaces seeds of the same
            // number; higher-numbered ones from an earlier, longer list would stay.
            std::ofstream out(dir / ("seed-" + std::to_string(i)), std::ios::binary | std::ios::trunc);
            // The input is written exactly as it is, with no newline added, since a final line
            // break would change what the line-based targets see.
            out << inputs[i];
        }
    }
    return 0;
}
