/*
 * Seals vault states into the two password-protected slots of a vault file and opens them again. A
 * slot's key comes from the password and salt through Argon2id, and its plaintext, a length field,
 * the state's JSON and random padding, is encrypted with XChaCha20-Poly1305. A file has two slots
 * in either case: the one without the main state holds a duress vault or a decoy of the same size.
 * Functions that change a file prepare their new slots first and assign them last, so a failure
 * leaves the file as it was.
 */
#include "vaultfile.h"

#include <argon2.h>
#include <sodium.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <system_error>
#include <thread>

#include "bytes.h"
#include "text.h"

namespace ostrel {

namespace {

void need_sodium() {
    // The static makes initialisation run once, even when the two threads of unlock_river_file
    // arrive together. sodium_init returns 1 when the library is already set up, so only a
    // negative result is a failure.
    static const bool ready = [] {
        if (sodium_init() < 0) std::abort();  // no generator: nothing can be sealed
        return true;
    }();
    (void)ready;
}

constexpr char kTooLarge[] = "river state too large";

void random_fill(std::uint8_t* p, std::size_t n) {
    need_sodium();
    if (n) randombytes_buf(p, n);
}

// A throwaway password for a decoy slot: 16 random bytes as hex.
SecretString decoy_password() {
    // Sixteen bytes give 32 hex digits. Both the raw bytes and the text live in secret types, and
    // the password is kept nowhere after seal_decoy returns.
    SecretArray<16> raw;
    random_fill(raw.data(), raw.size());
    SecretString out;
    hex_lower_into(std::span<const std::uint8_t>(raw.data(), raw.size()), out);
    return out;
}

// A decoy takes the same path as a real slot, key derivation included, so its salt, nonce and
// sealed text have the same lengths. Its plaintext is random and its password is thrown away.
Result<Slot> seal_decoy() {
    const SecretString pw = decoy_password();
    return seal_slot(pw, nullptr, kSlotSize);
}

}  // namespace

std::size_t slot_size(const Slot& slot) {
    // Two hex digits make one byte. With the 16-byte tag, 232 digits are 116 bytes, so the
    // plaintext is 100 bytes; a text too short to hold more than a tag counts as 0.
    const std::size_t bytes = slot.sealed.size() / 2;
    return bytes > kAeadTagBytes ? bytes - kAeadTagBytes : 0;
}

Result<SecretArray<32>> derive_slot_key(std::string_view password, std::span<const std::uint8_t> salt) {
    need_sodium();
    // Argon2 lengths are 32-bit numbers, so texts of 2^32 bytes or more are refused before either
    // library sees them.
    constexpr std::uint64_t kLimit = std::uint64_t{1} << 32;
    if (password.size() >= kLimit) return CoreError::library("password is too long");
    if (salt.size() < 8) return CoreError::library("salt is too short");
    if (salt.size() >= kLimit) return CoreError::library("salt is too long");
    SecretArray<32> key;
    // libsodium takes salts of exactly 16 bytes and always uses one lane. Other lengths go to the
    // Argon2 library below, called with one lane, the same passes and the same memory, so both
    // paths compute the same function.
    if (salt.size() == crypto_pwhash_SALTBYTES) {
        if (crypto_pwhash(key.data(), key.size(), password.data(), password.size(), salt.data(), kArgonPasses,
                          std::size_t{kArgonMemoryKib} * 1024, crypto_pwhash_ALG_ARGON2ID13) != 0)
            return CoreError::library("out of memory");
        return key;
    }
    const int rc = argon2id_hash_raw(kArgonPasses, kArgonMemoryKib, 1, password.data(), password.size(), salt.data(),
                                     salt.size(), key.data(), key.size());
    switch (rc) {
        case ARGON2_OK: return key;
        // unlock_river_file compares this exact text to decide whether to derive a key again.
        // Change it here, in the branch above and there together.
        case ARGON2_MEMORY_ALLOCATION_ERROR: return CoreError::library("out of memory");
        case ARGON2_PWD_TOO_LONG: return CoreError::library("password is too long");
        case ARGON2_SALT_TOO_SHORT: return CoreError::library("salt is too short");
        case ARGON2_SALT_TOO_LONG: return CoreError::library("salt is too long");
        default: return CoreError::library(std::string("key derivation failed: ") + argon2_error_message(rc));
    }
}

// Encrypts in place: on success the buffer holds the ciphertext followed by the tag. The nonce
// must not be used again with the same key.
Result<void> aead_seal(std::span<const std::uint8_t, 32> key, std::span<const std::uint8_t> nonce,
                       std::span<const std::uint8_t> ad, SecretBytes& buffer) {
    need_sodium();
    if (nonce.size() != kSlotNonceBytes || buffer.size() >= kAeadMaxCiphertext) return CoreError::library("seal failed");
    const std::size_t n = buffer.size();
    // The buffer may move when it grows, so its pointers are taken only after this line. seal_slot
    // reserves the extra bytes beforehand.
    buffer.resize(n + kAeadTagBytes);
    unsigned long long maclen = 0;
    if (crypto_aead_xchacha20poly1305_ietf_encrypt_detached(buffer.data(), buffer.data() + n, &maclen, buffer.data(), n,
                                                            ad.data(), ad.size(), nullptr, nonce.data(),
                                                            key.data()) != 0) {
        // Takes the space for the tag off again, so the buffer has its old length after a failure.
        buffer.resize(n);
        return CoreError::library("seal failed");
    }
    return {};
}

// `len` is the sealed length on entry and the plaintext length on success, and the caller must
// shorten its own buffer to match. On a bad tag both the data and `len` stay unchanged.
bool aead_open_raw(std::span<const std::uint8_t, 32> key, std::span<const std::uint8_t> nonce,
                   std::span<const std::uint8_t> ad, std::uint8_t* data, std::size_t& len) {
    need_sodium();
    if (nonce.size() != kSlotNonceBytes || len < kAeadTagBytes) return false;
    const std::size_t clen = len - kAeadTagBytes;
    if (clen >= kAeadMaxCiphertext) return false;
    const std::uint8_t* tag = data + clen;
    // Verify first without writing (libsodium clears its output on a bad
    // tag), so a failed open leaves the caller's bytes as they were.
    if (crypto_aead_xchacha20poly1305_ietf_decrypt_detached(nullptr, nullptr, data, clen, tag, ad.data(), ad.size(),
                                                            nonce.data(), key.data()) != 0)
        return false;
    // The tag has already been checked, so this second pass may overwrite the ciphertext with the
    // plaintext.
    if (crypto_aead_xchacha20poly1305_ietf_decrypt_detached(data, nullptr, data, clen, tag, ad.data(), ad.size(),
                                                            nonce.data(), key.data()) != 0)
        return false;
    wipe(data + clen, kAeadTagBytes);
    len = clen;
    return true;
}

Result<Slot> seal_slot(std::string_view password, const RiverState* state, std::size_t size) {
    std::uint8_t salt[kSlotSaltBytes];
    std::uint8_t nonce[kSlotNonceBytes];
    // Salt and nonce are drawn afresh for each seal, so sealing the same state again under the
    // same password gives a new key and unrelated bytes.
    random_fill(salt, sizeof salt);
    random_fill(nonce, sizeof nonce);
    if (size >= kAeadMaxCiphertext) return CoreError::library("seal failed");

    SecretBytes plain;
    try {
        // Room for the tag is reserved now, so that aead_seal can grow the buffer without moving
        // it and leaving a copy of the plaintext behind.
        plain.reserve(size + kAeadTagBytes);
        plain.resize(size);
    } catch (const std::bad_alloc&) {
        return CoreError::library("out of memory");
    }
    if (state == nullptr) {
        random_fill(plain.data(), plain.size());
    } else {
        OSTREL_TRY(js, serialize_river_state(*state));
        const std::size_t len = js.size();
        // The length field has two bytes, hence 65535, and it needs room beside the JSON. This
        // check comes before the slow key derivation, so an oversized state fails quickly.
        if (len > 65535 || len + 2 > size) return CoreError::message(kTooLarge);
        // The length is stored high byte first: 1000 is 0x03E8, so the bytes are 3 and 232.
        // read_plaintext puts them together the same way.
        plain[0] = static_cast<std::uint8_t>(len >> 8);
        plain[1] = static_cast<std::uint8_t>(len & 0xFF);
        std::memcpy(plain.data() + 2, js.data(), len);
        // Padding fills the plaintext up to `size`, so the sealed length does not show how long
        // the state is.
        random_fill(plain.data() + 2 + len, size - 2 - len);
    }

    OSTREL_TRY(key, derive_slot_key(password, salt));
    OSTREL_TRY_VOID(aead_seal(std::span<const std::uint8_t, 32>(key.data(), 32), nonce, {}, plain));

    Slot slot;
    hex_lower_into(salt, slot.salt);
    hex_lower_into(nonce, slot.nonce);
    hex_lower_into(plain, slot.sealed);
    return slot;
}

namespace {

// A slot's texts as bytes; false when they are not hex or the nonce is not
// 24 bytes, before any key is derived.
struct SlotBytes {
    std::vector<std::uint8_t> salt;
    std::vector<std::uint8_t> nonce;
    // A secret type, because open_box decrypts in place and the ciphertext here becomes the
    // plaintext.
    SecretBytes box;
};

// Stops at the first bad text, so `out` may be half filled when this returns false. The salt's
// length is not checked here; derive_slot_key refuses one under 8 bytes.
bool decode_slot(const Slot& slot, SlotBytes& out) {
    return unhex_into(slot.salt, out.salt) && unhex_into(slot.nonce, out.nonce) &&
           out.nonce.size() == kSlotNonceBytes && unhex_into(slot.sealed, out.box);
}

bool open_box(const SecretArray<32>& key, SlotBytes& b) {
    return aead_open(std::span<const std::uint8_t, 32>(key.data(), 32), b.nonce, {}, b.box);
}

// The state behind the length field of an opened plaintext.
std::optional<RiverState> read_plaintext(const SecretBytes& box) {
    if (box.size() < 2) return std::nullopt;
    const std::size_t len = std::size_t{box[0]} << 8 | box[1];
    // The length must fit in the box before the JSON is viewed, or the view would reach past its
    // end. The bytes after the JSON are padding and are ignored.
    if (len + 2 > box.size()) return std::nullopt;
    auto state = deserialize_river_state(std::string_view(reinterpret_cast<const char*>(box.data()) + 2, len));
    if (!state.ok()) return std::nullopt;
    return std::move(state).value();
}

}  // namespace

// Tries a single slot and gives the same empty result for bad hex, a failed derivation, a wrong
// password or unreadable contents. set_duress_slot uses it, since it already knows which slot it
// wants.
std::optional<RiverState> open_slot(std::string_view password, const Slot& slot) {
    SlotBytes b;
    if (!decode_slot(slot, b)) return std::nullopt;
    auto key = derive_slot_key(password, b.salt);
    if (!key.ok()) return std::nullopt;
    if (!open_box(*key, b)) return std::nullopt;
    return read_plaintext(b.box);
}

bool password_long_enough(std::string_view password) { return text::char_count(password) >= kMinPasswordChars; }

bool duress_differs(std::string_view duress, std::string_view password) {
    return !equal_constant_time(duress, password);
}

Result<RiverFile> create_river_file(std::string_view password, const RiverState& state,
                                    std::optional<DuressPair> duress) {
    if (!password_long_enough(password)) return CoreError::message("use a password of at least 10 characters");
    OSTREL_TRY(real, seal_slot(password, &state, kSlotSize));
    Slot other;
    if (duress) {
        if (!duress_differs(duress->password, password))
            return CoreError::message("the duress password must differ from the real one");
        OSTREL_TRY(d, seal_slot(duress->password, duress->state, kSlotSize));
        other = std::move(d);
    } else {
        OSTREL_TRY(d, seal_decoy());
        other = std::move(d);
    }
    // A random bit decides where the real vault goes, so the position says nothing about which
    // slot is real. A coin of 7 gives 7 & 1 = 1: the real slot is number 1 and the other is number
    // 0.
    std::uint8_t coin = 0;
    random_fill(&coin, 1);
    const int real_index = coin & 1;
    RiverFile file;
    file.slots[real_index] = std::move(real);
    file.slots[1 - real_index] = std::move(other);
    return file;
}

// How long an unlock takes must not tell which slot the password opened:
// both slots' keys are always derived, side by side on two threads (so the
// whole costs one derivation's time), and both boxes are checked; only then
// is the first slot that opens read.
Result<Unlocked> unlock_river_file(const RiverFile& file, std::string_view password) {
    std::array<SlotBytes, 2> b;
    std::array<bool, 2> well_formed{};
    for (int k = 0; k < 2; ++k) well_formed[k] = decode_slot(file.slots[k], b[k]);

    // The outer optional stays empty for a malformed slot, whose key is never derived; otherwise
    // it holds the key or the error.
    std::array<std::optional<Result<SecretArray<32>>>, 2> keys;
    // Each call writes only keys[k] and reads only the entries of slot k, so the two threads share
    // no changing data and need no lock.
    auto derive = [&](int k) {
        if (well_formed[k]) keys[k].emplace(derive_slot_key(password, b[k].salt));
    };
    std::optional<std::thread> other;
    try {
        other.emplace(derive, 1);
    } catch (const std::system_error&) {
        // No second thread to be had: one after the other.
    }
    derive(0);
    // The join must come before keys[1] is read below. Without a second thread, slot 1 is derived
    // here instead.
    if (other) other->join();
    else derive(1);
    // Two derivations at once need twice the memory; a slot that could not
    // have it beside the other is derived again alone.
    for (int k = 0; k < 2; ++k)
        if (keys[k] && !keys[k]->ok() && keys[k]->error().text == "out of memory") derive(k);

    std::array<bool, 2> opened{};
    // The tests run from left to right, so the key is reached only when it exists and its
    // derivation succeeded. The loop does not stop when slot 0 opens.
    for (int k = 0; k < 2; ++k) opened[k] = keys[k] && keys[k]->ok() && open_box(**keys[k], b[k]);
    for (auto& key : keys) key.reset();  // the keys are wiped here
    for (int k = 0; k < 2; ++k) {
        if (!opened[k]) continue;
        auto state = read_plaintext(b[k].box);
        // A slot that opened but holds no readable state is passed over, so the other one still
        // gets its turn. If both are readable, slot 0 wins.
        if (state) return Unlocked{k, std::move(*state)};
    }
    // Malformed slots and failed derivations end here as well, reported the same way as a wrong
    // password.
    return CoreError::wrong_password();
}

Result<void> set_duress_slot(RiverFile& file, int real_index, std::string_view password, const RiverState& state,
                             std::optional<std::string_view> duress_password) {
    const int other_index = 1 - real_index;
    Slot other;
    // Without a duress password the other slot is overwritten with a fresh decoy, so a duress
    // vault that was in it cannot be opened any more.
    if (duress_password && !duress_password->empty()) {
        if (!duress_differs(*duress_password, password))
            return CoreError::message("the duress password must differ from the real one");
        // The duress vault is opened first so that its own state can be sealed again. This
        // function only carries an existing duress vault over; it cannot create one.
        auto duress_state = open_slot(*duress_password, file.slots[other_index]);
        if (!duress_state) return CoreError::message("that password doesn't open the duress vault in this file");
        OSTREL_TRY(d, seal_slot(*duress_password, &*duress_state, kSlotSize));
        other = std::move(d);
    } else {
        OSTREL_TRY(d, seal_decoy());
        other = std::move(d);
    }
    OSTREL_TRY(real, seal_slot(password, &state, kSlotSize));
    // Both seals have succeeded by now, so the two slots change together or not at all.
    file.slots[real_index] = std::move(real);
    file.slots[other_index] = std::move(other);
    return {};
}

Result<void> reseal_slot(RiverFile& file, int index, std::string_view password, const RiverState& state) {
    Slot& slot = file.slots[index];
    // Sealing to the slot's present size keeps the file's layout unchanged. A state that has
    // outgrown it fails with the old slot intact; trim_history_to_fit can shorten the history
    // beforehand. The password given here becomes the slot's password, whatever it was before.
    OSTREL_TRY(fresh, seal_slot(password, &state, slot_size(slot)));
    slot = std::move(fresh);
    return {};
}

}  // namespace ostrel
