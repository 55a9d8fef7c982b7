// Writes the fuzz targets' starting inputs, made by the program's own
// writers (so they follow every format as it is today), into
// OUT/<target>/seed-<n>. Usage: ostrel-fuzz-seeds OUT
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "qr.h"
#include "river_state.h"
#include "seed.h"
#include "shamir.h"
#include "storage.h"

namespace {

using namespace ostrel;

RiverState sample_state() {
    RiverState s;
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
    return R"({"river":"0x00000000000000000000000000000000000000aa","nonce":4,"chain_used":2,"next_leaf":1,)"
           R"("mode":1,"epoch":0,"executed":[{"nonce":2,"ok":true,"tx":"0x01"}],)"
           R"("agents":[{"agent":"0x0a","token":"0x0b","left_today":"1","left_total":"2"}]})";
}

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
    return out;
}

std::vector<std::string> frames_for(const std::string& payload) {
    return encode_frames(std::span(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()));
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
    file.slots[0] = {std::string(32, 'a'), std::string(48, 'b'), std::string(2 * (64 + 16), 'c')};
    file.slots[1] = {std::string(32, '1'), std::string(48, '2'), std::string(2 * (16 + 16), '3')};
    const std::string file_text = serialize_river_file(file);

    SecretArray<32> entropy;
    for (std::size_t i = 0; i < 32; ++i) entropy[i] = static_cast<std::uint8_t>(i * 11);
    const auto span = std::span<const std::uint8_t, 32>(entropy.data(), 32);
    const auto shares = split_shares(span);
    const std::string words(entropy_to_words(span));

    nlohmann::json plain = nlohmann::json::parse(status_text());
    plain["type"] = "sync";
    const std::string sync_payload = plain.dump();
    const std::string transfer =
        R"({"kind":"transfer","token":"0x00000000000000000000000000000000000000ee","to":"0x00000000000000000000000000000000000000bb","amount":"1.5"})";

    std::map<std::string, std::vector<std::string>> seeds = {
        {"json", {state_text, status_text(), R"([1,-2,3.5e10,"\u00e9\ud83d\ude00",true,null,{"a":{}}])", "  {\"k\":[[]]} "}},
        {"state", {state_text}},
        {"status", {status_text(), sync_payload}},
        {"status_sealed", {"0x" + std::string(2 * 1088, '0') + "\n0x" + std::string(48, '1') + "\n0x" + std::string(64, 'f')}},
        {"frames", {joined(frames_for(sync_payload)), joined(frames_for(R"({"type":"sync-kem","ct":"0x00","nonce":"0x00","sealed":"0x00"})"))}},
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
            std::ofstream out(dir / ("seed-" + std::to_string(i)), std::ios::binary | std::ios::trunc);
            out << inputs[i];
        }
    }
    return 0;
}
