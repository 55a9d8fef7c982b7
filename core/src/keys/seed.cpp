#include "seed.h"

#include <sodium.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "text.h"

namespace ostrel {

void os_random_bytes(std::span<std::uint8_t> out) {
    // libsodium reads the kernel's generator (getrandom) and aborts by itself
    // if that ever fails; initialisation is the one failure it reports.
    if (sodium_init() < 0) {
        std::fprintf(stderr, "Error: %s\n", "the system random generator could not be initialised");
        std::abort();
    }
    if (!out.empty()) randombytes_buf(out.data(), out.size());
}

Entropy fresh_entropy() {
    Entropy e;
    os_random_bytes(e.bytes);
    return e;
}

namespace {

// Every word of the list is at most eight letters, so a word fits one
// little-endian 64-bit value, zero-padded. Lookups and selections scan the
// whole table with masks, so neither the time nor the memory touched depends
// on which word a secret index or a typed word is.
const std::array<std::uint64_t, 2048>& packed_words() {
    static const std::array<std::uint64_t, 2048> table = [] {
        std::array<std::uint64_t, 2048> t{};
        for (std::size_t i = 0; i < 2048; ++i) {
            std::uint64_t w = 0;
            const std::string_view s = bip39::kEnglish[i];
            for (std::size_t k = 0; k < s.size(); ++k) w |= static_cast<std::uint64_t>(static_cast<unsigned char>(s[k])) << (8 * k);
            t[i] = w;
        }
        return t;
    }();
    return table;
}

// 1 when x is zero, else 0, without a branch.
inline std::uint64_t is_zero(std::uint64_t x) { return ((x | (0 - x)) >> 63) ^ 1; }

// The list index of a word, or -1.
int word_index(std::string_view w) {
    if (w.empty() || w.size() > 8) return -1;
    std::uint64_t p = 0;
    for (std::size_t k = 0; k < w.size(); ++k) {
        const auto c = static_cast<unsigned char>(w[k]);
        if (c == 0) return -1;  // would alias the padding
        p |= static_cast<std::uint64_t>(c) << (8 * k);
    }
    const auto& table = packed_words();
    std::uint64_t idx = 0, found = 0;
    for (std::uint64_t i = 0; i < 2048; ++i) {
        const std::uint64_t eq = is_zero(table[i] ^ p);
        idx |= (0 - eq) & i;
        found |= eq;
    }
    return found ? static_cast<int>(idx) : -1;
}

// The packed word at a secret index, read by scanning the whole table.
std::uint64_t select_word(std::uint32_t index) {
    const auto& table = packed_words();
    std::uint64_t w = 0;
    for (std::uint64_t i = 0; i < 2048; ++i) w |= (0 - is_zero(i ^ index)) & table[i];
    return w;
}

std::string word_count_text(std::size_t n) {
    return "mnemonic has an invalid word count: " + std::to_string(n) +
           ". Word count must be 12, 15, 18, 21, or 24";
}

}  // namespace

namespace bip39 {

Result<SecretBytes> read_phrase(std::string_view normalized) {
    std::vector<std::string_view> words;
    for (std::size_t pos = 0; pos < normalized.size();) {
        std::size_t sp = normalized.find(' ', pos);
        if (sp == std::string_view::npos) sp = normalized.size();
        if (sp > pos) words.push_back(normalized.substr(pos, sp - pos));
        pos = sp + 1;
    }
    const std::size_t n = words.size();
    if (n == 0) return CoreError::message(word_count_text(0));
    std::vector<std::uint32_t, ZeroingAllocator<std::uint32_t>> indices(n);
    int first = word_index(words[0]);
    if (first < 0) return CoreError::message("mnemonic contains an unknown word (word 0)");
    if (n != 12 && n != 15 && n != 18 && n != 21 && n != 24) return CoreError::message(word_count_text(n));
    indices[0] = static_cast<std::uint32_t>(first);
    for (std::size_t i = 1; i < n; ++i) {
        int k = word_index(words[i]);
        if (k < 0) return CoreError::message("mnemonic contains an unknown word (word " + std::to_string(i) + ")");
        indices[i] = static_cast<std::uint32_t>(k);
    }

    // 11 bits a word, most significant first: the entropy, then n/3
    // checksum bits.
    SecretBytes bits((11 * n + 7) / 8, 0);
    for (std::size_t i = 0; i < n; ++i)
        for (unsigned b = 0; b < 11; ++b) {
            const std::size_t at = 11 * i + b;
            const auto bit = static_cast<std::uint8_t>((indices[i] >> (10 - b)) & 1);
            bits[at / 8] |= static_cast<std::uint8_t>(bit << (7 - at % 8));
        }
    const std::size_t ent_len = 4 * n / 3;
    const unsigned cs_bits = static_cast<unsigned>(n / 3);
    SecretArray<crypto_hash_sha256_BYTES> digest;
    crypto_hash_sha256(digest.data(), bits.data(), ent_len);
    const unsigned want = digest[0] >> (8 - cs_bits);
    const unsigned have = bits[ent_len] >> (8 - cs_bits);
    if (want != have) return CoreError::message("the mnemonic has an invalid checksum");
    bits.resize(ent_len);
    return bits;
}

}  // namespace bip39

SecretString entropy_to_words(std::span<const std::uint8_t, 32> entropy) {
    SecretArray<33> bits;
    std::copy(entropy.begin(), entropy.end(), bits.bytes.begin());
    SecretArray<crypto_hash_sha256_BYTES> digest;
    crypto_hash_sha256(digest.data(), entropy.data(), entropy.size());
    bits[32] = digest[0];

    SecretString out;
    out.reserve(24 * 9);
    for (std::size_t i = 0; i < 24; ++i) {
        std::uint32_t index = 0;
        for (unsigned b = 0; b < 11; ++b) {
            const std::size_t at = 11 * i + b;
            index = (index << 1) | ((bits[at / 8] >> (7 - at % 8)) & 1u);
        }
        std::uint64_t w = select_word(index);
        if (i != 0) out.push_back(' ');
        for (; w != 0; w >>= 8) out.push_back(static_cast<char>(w & 0xff));
        index = 0;
    }
    return out;
}

Result<Entropy> parse_seed_words(std::string_view typed) {
    const SecretString normalized = text::collapse_lower(typed);
    auto read = bip39::read_phrase(normalized);
    if (!read) return CoreError::message("seed words: " + read.error().text);
    if (read->size() != 32) return CoreError::message("a Ostrel seed is 24 words");
    Entropy e;
    std::copy(read->begin(), read->end(), e.bytes.begin());
    return e;
}

void pbkdf2_hmac_sha512(std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt,
                        std::uint32_t iterations, std::span<std::uint8_t> out) {
    // The keyed state is set up once and copied for every HMAC: the password
    // is hashed into the inner and outer pads only one time.
    // libsodium declares its pointers non-null even for empty inputs.
    static const std::uint8_t kNone = 0;
    const std::uint8_t* pw = password.empty() ? &kNone : password.data();
    const std::uint8_t* sa = salt.empty() ? &kNone : salt.data();
    crypto_auth_hmacsha512_state keyed, st;
    crypto_auth_hmacsha512_init(&keyed, pw, password.size());
    std::uint8_t u[64], t[64];
    for (std::uint32_t block = 1, done = 0; done < out.size(); ++block) {
        const std::uint8_t be[4] = {static_cast<std::uint8_t>(block >> 24), static_cast<std::uint8_t>(block >> 16),
                                    static_cast<std::uint8_t>(block >> 8), static_cast<std::uint8_t>(block)};
        st = keyed;
        crypto_auth_hmacsha512_update(&st, sa, salt.size());
        crypto_auth_hmacsha512_update(&st, be, 4);
        crypto_auth_hmacsha512_final(&st, u);
        std::copy(u, u + 64, t);
        for (std::uint32_t j = 1; j < iterations; ++j) {
            st = keyed;
            crypto_auth_hmacsha512_update(&st, u, 64);
            crypto_auth_hmacsha512_final(&st, u);
            for (int k = 0; k < 64; ++k) t[k] ^= u[k];
        }
        const std::size_t take = out.size() - done < 64 ? out.size() - done : 64;
        std::copy(t, t + take, out.begin() + static_cast<std::ptrdiff_t>(done));
        done += static_cast<std::uint32_t>(take);
    }
    wipe(&keyed, sizeof keyed);
    wipe(&st, sizeof st);
    wipe(u, sizeof u);
    wipe(t, sizeof t);
}

Seed64 entropy_to_seed(std::span<const std::uint8_t, 32> entropy) {
    const SecretString phrase = entropy_to_words(entropy);
    static constexpr std::uint8_t kSalt[] = {'m', 'n', 'e', 'm', 'o', 'n', 'i', 'c'};
    Seed64 seed;
    pbkdf2_hmac_sha512({reinterpret_cast<const std::uint8_t*>(phrase.data()), phrase.size()}, kSalt, 2048,
                       seed.bytes);
    return seed;
}

}  // namespace ostrel
