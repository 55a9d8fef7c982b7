// The sealed slots of the vault file and the operations on its two slots.
//
// A slot is a fixed-size plaintext (a two-byte big-endian length, the
// state's JSON, random fill; or random bytes alone for a decoy) encrypted
// with XChaCha20-Poly1305 under an Argon2id key from the password and the
// slot's salt. A decoy and a real slot of equal size look alike.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error.h"
#include "river_state.h"
#include "secret.h"

namespace ostrel {

// Argon2id parameters of every slot key.
inline constexpr std::uint32_t kArgonMemoryKib = 65536;
inline constexpr std::uint32_t kArgonPasses = 3;
inline constexpr std::size_t kSlotSaltBytes = 16;
inline constexpr std::size_t kSlotNonceBytes = 24;
inline constexpr std::size_t kAeadTagBytes = 16;
inline constexpr std::size_t kSlotSize = 32768;  // bytes of plaintext of every new slot
inline constexpr std::uint64_t kAeadMaxCiphertext = (std::uint64_t{1} << 38) - 64;  // exclusive bound

inline constexpr std::string_view kRiverFormat = "ostrel-river/1";
inline constexpr std::string_view kRiverKdf = "argon2id m=65536KiB t=3 p=1; xchacha20-poly1305";

// Hex texts (lower-case when written, either case when read; no "0x").
struct Slot {
    std::string salt;
    std::string nonce;
    std::string sealed;  // ciphertext then tag: 2 * (size + 16) digits
    bool operator==(const Slot&) const = default;
};

struct RiverFile {
    std::string format{kRiverFormat};
    std::string kdf{kRiverKdf};
    std::array<Slot, 2> slots;
    bool operator==(const RiverFile&) const = default;
};

// (sealed digits / 2, rounded down) - 16, or 0 when that is negative.
std::size_t slot_size(const Slot& slot);

// Argon2id (v19, 64 MiB, 3 passes, 1 lane, 32 bytes) of the password bytes
// and the salt. 16-byte salts go through libsodium, other lengths through
// libargon2. Errors (kind Library): "out of memory", "password is too long",
// "salt is too short", "salt is too long".
Result<SecretArray<32>> derive_slot_key(std::string_view password, std::span<const std::uint8_t> salt);

// XChaCha20-Poly1305 over `buffer` in place: the plaintext becomes the
// ciphertext followed by the 16-byte tag. Fails with "seal failed" (kind
// Library) for 2^38 - 64 bytes or more.
Result<void> aead_seal(std::span<const std::uint8_t, 32> key, std::span<const std::uint8_t> nonce,
                       std::span<const std::uint8_t> ad, SecretBytes& buffer);

// Checks the tag (constant time) over ciphertext-then-tag in `data`, then
// decrypts in place and sets `len` to the plaintext length. On failure `data`
// is untouched. A nonce of other than 24 bytes fails.
bool aead_open_raw(std::span<const std::uint8_t, 32> key, std::span<const std::uint8_t> nonce,
                   std::span<const std::uint8_t> ad, std::uint8_t* data, std::size_t& len);

// The same on a byte vector, which is shortened to the plaintext on success.
template <class Alloc>
bool aead_open(std::span<const std::uint8_t, 32> key, std::span<const std::uint8_t> nonce,
               std::span<const std::uint8_t> ad, std::vector<std::uint8_t, Alloc>& buffer) {
    std::size_t len = buffer.size();
    if (!aead_open_raw(key, nonce, ad, buffer.data(), len)) return false;
    buffer.resize(len);
    return true;
}

// Seals `state` (or, when null, random bytes: a decoy) into a slot of `size`
// plaintext bytes with a fresh salt and nonce. Errors: "river state too large"
// (kind Message), "seal failed", the key-derivation texts and a writer
// failure (kind Library).
Result<Slot> seal_slot(std::string_view password, const RiverState* state, std::size_t size);

// The state sealed in the slot, or nothing (wrong password, decoy, damage,
// unreadable state: no reason is given).
std::optional<RiverState> open_slot(std::string_view password, const Slot& slot);

// ---- The two-slot file --------------------------------------------------------

// The rules for the passwords of a new or rewritten file, stated once: the
// command layer checks them first, with its own texts, and the file
// functions below refuse what breaks them.
inline constexpr std::size_t kMinPasswordChars = 10;
// At least kMinPasswordChars characters (Unicode scalar values).
bool password_long_enough(std::string_view password);
// The duress password is not the real one (compared in constant time).
bool duress_differs(std::string_view duress, std::string_view password);

// Real state and an optional duress pair; without one the other slot is a
// decoy under a random password. The real slot's index is drawn at random.
struct DuressPair {
    std::string_view password;
    const RiverState* state = nullptr;
};
Result<RiverFile> create_river_file(std::string_view password, const RiverState& state,
                                    std::optional<DuressPair> duress = std::nullopt);

// Index of the slot the password opens (slot 0 tried first) and its state;
// WrongPassword when neither opens.
struct Unlocked {
    int slot = 0;
    RiverState state;
};
Result<Unlocked> unlock_river_file(const RiverFile& file, std::string_view password);

// Rewrites both slots at 32768 bytes: the real state under the password at
// `real_index`, and in the other the duress vault resealed under the duress
// password (which must open it), or a fresh decoy when the duress password is
// absent or empty. The file is unchanged on failure.
Result<void> set_duress_slot(RiverFile& file, int real_index, std::string_view password, const RiverState& state,
                             std::optional<std::string_view> duress_password = std::nullopt);

// Reseals one slot at its own size; the file is unchanged on failure.
Result<void> reseal_slot(RiverFile& file, int index, std::string_view password, const RiverState& state);

}  // namespace ostrel
