// Test kit: the companion's side of the QR road, made from the project's own
// code, so that tests can check what the vault hands out and feed it what a
// companion would send back. One subcommand per job:
//
//   verify-envelope --words W    frame texts on stdin (one a line) of a
//                                signed action; joins them, recomputes the
//                                action's digest and checks the identity
//                                signature with the ML-DSA-65 key of the
//                                vault whose phrase is W. Prints
//                                {"verified":true,"envelope":{...}}, or
//                                {"verified":false,"error":TEXT} and exits 1.
//   sync-status                  a companion status (the ChainView object)
//                                on stdin; prints the frame texts of its
//                                plain "sync" form, one a line.
//   sync-kem-status --words W    the same status sealed to the ML-KEM-768
//                                key of the vault whose phrase is W, as a
//                                "sync-kem" payload; prints its frames.
//   old-file --password P [--duress D]
//                                a vault file on stdin; prints it as a file
//                                from before v0.2.0: every slot sealed at the
//                                old size of 4096 bytes, the slots that P and
//                                D open with their states (records dropped:
//                                such a file keeps none), any other slot a
//                                fresh decoy. Each slot stays where it was.
//
// Never installed; the phrase on the command line is a test phrase.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "abi.h"
#include "action_json.h"
#include "hash.h"
#include "hashsig.h"
#include "keys.h"
#include "ml_dsa.h"
#include "ml_kem.h"
#include "qr.h"
#include "seed.h"
#include "storage.h"
#include "vaultfile.h"

namespace {

using namespace ostrel;

int usage() {
    std::cerr << "usage: ostrel-testkit verify-envelope --words W < frames\n"
                 "       ostrel-testkit sync-status < status.json\n"
                 "       ostrel-testkit sync-kem-status --words W < status.json\n"
                 "       ostrel-testkit old-file --password P [--duress D] < river.ostrel.json\n";
    return 2;
}

std::optional<std::string> option(int argc, char** argv, std::string_view name) {
    for (int i = 2; i + 1 < argc; ++i)
        if (name == argv[i]) return std::string(argv[i + 1]);
    return std::nullopt;
}

std::optional<KeySet> keys_of(const std::string& words) {
    auto entropy = parse_seed_words(words);
    if (!entropy) {
        std::cerr << entropy.error().text << "\n";
        return std::nullopt;
    }
    Seed64 seed = entropy_to_seed(std::span<const std::uint8_t, 32>(entropy->data(), 32));
    return derive_keys(std::span<const std::uint8_t, 64>(seed.data(), 64));
}

std::string read_all(std::istream& in) {
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void print_frames(std::string_view payload) {
    const auto bytes = std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size());
    for (const std::string& f : encode_frames(bytes)) std::cout << f << '\n';
}

int refuse(const std::string& why) {
    nlohmann::json out = {{"verified", false}, {"error", why}};
    std::cout << out.dump() << '\n';
    return 1;
}

// Frames in any order and with repeats, as a camera would collect them; all
// of one payload.
std::optional<std::vector<std::uint8_t>> join(const std::vector<std::string>& frames, std::string& why) {
    std::vector<std::optional<std::string>> slots;
    std::string crc;
    for (const std::string& f : frames) {
        std::vector<std::string> part;
        std::size_t start = 0;
        for (std::size_t k = 0; k <= f.size(); ++k) {
            if (k == f.size() || f[k] == '/') {
                part.push_back(f.substr(start, k - start));
                start = k + 1;
            }
        }
        if (part.size() != 5 || part[0] != "OL1") {
            why = "not a frame: " + f;
            return std::nullopt;
        }
        const auto number = [](const std::string& t) -> std::size_t {
            return !t.empty() && t.find_first_not_of("0123456789") == std::string::npos && t.size() < 10 ? std::stoul(t) : 0;
        };
        const std::size_t i = number(part[1]), n = number(part[2]);
        if (slots.empty()) {
            slots.resize(n);
            crc = part[3];
        }
        if (n != slots.size() || part[3] != crc || i == 0 || i > n) {
            why = "frames of more than one payload";
            return std::nullopt;
        }
        slots[i - 1] = part[4];
    }
    for (const auto& s : slots) {
        if (!s) {
            why = "frames missing";
            return std::nullopt;
        }
    }
    auto bytes = decode_joined_frames(join_frame_chunks(slots));
    if (!bytes) {
        why = bytes.error().text;
        return std::nullopt;
    }
    char want[9];
    std::snprintf(want, sizeof want, "%08X", crc32_ieee(*bytes));
    if (crc != want) {
        why = "crc does not match";
        return std::nullopt;
    }
    return std::move(bytes).value();
}

int verify_envelope(const std::string& words) {
    auto keys = keys_of(words);
    if (!keys) return 2;
    std::vector<std::string> frames;
    for (std::string line; std::getline(std::cin, line);) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        if (!line.empty()) frames.push_back(line);
    }
    std::string why;
    auto bytes = join(frames, why);
    if (!bytes) return refuse(why);
    const auto env = nlohmann::json::parse(bytes->begin(), bytes->end(), nullptr, false);
    if (env.is_discarded() || !env.is_object()) return refuse("the payload is not a JSON object");
    try {
        auto action = deserialize_action(env.at("action"));
        if (!action) return refuse("action: " + action.error().text);
        auto digest = action_digest(env.at("chain").get<std::uint64_t>(), env.at("river").get<std::string>(),
                                    env.at("nonce").get<std::uint64_t>(), *action);
        if (!digest) return refuse("digest: " + digest.error().text);
        if (hex_0x(*digest) != env.at("action_hash").get<std::string>())
            return refuse("action_hash is not the digest of the action");
        auto sig = parse_hex(env.at("identity_sig").get<std::string>());
        if (!sig) return refuse("identity_sig: " + sig.error().text);
        const auto ctx = std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(kSignatureContext.data()),
                                                      kSignatureContext.size());
        if (!mldsa::verify(keys->ml_dsa_public, *digest, ctx, *sig))
            return refuse("the identity signature does not verify");
    } catch (const nlohmann::json::exception& e) {
        return refuse(std::string("envelope: ") + e.what());
    }
    nlohmann::json out = {{"verified", true}, {"envelope", env}};
    std::cout << out.dump() << '\n';
    return 0;
}

int sync_status(const std::optional<std::string>& words) {
    const auto status = nlohmann::json::parse(read_all(std::cin), nullptr, false);
    if (status.is_discarded() || !status.is_object()) {
        std::cerr << "the status on stdin is not a JSON object\n";
        return 2;
    }
    if (!words) {
        nlohmann::json plain = status;
        plain["type"] = "sync";
        print_frames(plain.dump());
        return 0;
    }
    auto keys = keys_of(*words);
    if (!keys) return 2;
    std::uint8_t m[32], ct[mlkem::kCiphertextBytes], ss[mlkem::kSharedSecretBytes];
    os_random_bytes(m);
    mlkem::encaps_internal(keys->ml_kem->encaps_key().data(), m, ct, ss);
    const SecretBytes key = tagged_hash("sync", {ByteView(ss, sizeof ss)}, 32);
    std::vector<std::uint8_t> nonce(kSlotNonceBytes);
    os_random_bytes(nonce);
    const std::string text = status.dump();
    SecretBytes box(text.begin(), text.end());
    const std::string_view ad = "ostrel/sync";
    auto sealed = aead_seal(std::span<const std::uint8_t, 32>(key.data(), 32), nonce,
                            std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(ad.data()), ad.size()), box);
    if (!sealed) {
        std::cerr << sealed.error().text << "\n";
        return 2;
    }
    nlohmann::json payload = {{"type", "sync-kem"},
                              {"ct", hex_0x(std::span<const std::uint8_t>(ct, sizeof ct))},
                              {"nonce", hex_0x(nonce)},
                              {"sealed", hex_0x(std::span<const std::uint8_t>(box.data(), box.size()))}};
    print_frames(payload.dump());
    return 0;
}

// The slot size of vault files from before v0.2.0: room for the keys'
// counters, none for records.
constexpr std::size_t kOldSlotSize = 4096;

int old_file(const std::string& password, const std::optional<std::string>& duress) {
    const std::string text(std::istreambuf_iterator<char>(std::cin), {});
    auto file = deserialize_river_file(text);
    if (!file) {
        std::cerr << "not a vault file: " << file.error().text << "\n";
        return 1;
    }
    std::array<bool, 2> done{false, false};
    std::vector<std::string> passwords{password};
    if (duress) passwords.push_back(*duress);
    for (const auto& pw : passwords) {
        auto opened = unlock_river_file(*file, pw);
        if (!opened) {
            std::cerr << "a password opens no slot of this file\n";
            return 1;
        }
        RiverState state = std::move(opened->state);
        state.agents.clear();
        state.history.clear();
        state.contacts.clear();
        auto slot = seal_slot(pw, &state, kOldSlotSize);
        if (!slot) {
            std::cerr << slot.error().text << "\n";
            return 1;
        }
        file->slots[opened->slot] = std::move(*slot);
        done[opened->slot] = true;
    }
    for (int i = 0; i < 2; ++i) {
        if (done[i]) continue;
        std::array<std::uint8_t, 24> pw{};
        os_random_bytes(pw);
        auto slot = seal_slot(hex_0x(pw), nullptr, kOldSlotSize);
        if (!slot) {
            std::cerr << slot.error().text << "\n";
            return 1;
        }
        file->slots[i] = std::move(*slot);
    }
    std::cout << serialize_river_file(*file);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    const std::string_view sub = argv[1];
    const auto words = option(argc, argv, "--words");
    if (sub == "verify-envelope" && words) return verify_envelope(*words);
    if (sub == "sync-status") return sync_status(std::nullopt);
    if (sub == "sync-kem-status" && words) return sync_status(words);
    const auto password = option(argc, argv, "--password");
    if (sub == "old-file" && password) return old_file(*password, option(argc, argv, "--duress"));
    return usage();
}
