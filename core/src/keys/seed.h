// The recovery phrase and the seed: fresh 32-byte entropy, its 24-word
// BIP-39 English phrase, reading a typed phrase back, and the 64-byte seed
// (PBKDF2-HMAC-SHA512 with the empty passphrase).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "error.h"
#include "secret.h"

namespace ostrel {

using Entropy = SecretArray<32>;
using Seed64 = SecretArray<64>;

// Fills the buffer from the operating system's generator. A failure of the
// generator is fatal ("Error: {}" on standard error, then abort): nobody may
// ever get a partly filled or unfilled secret.
void os_random_bytes(std::span<std::uint8_t> out);

Entropy fresh_entropy();

// The 24 lower-case words of the 32 bytes, single spaces between them.
SecretString entropy_to_words(std::span<const std::uint8_t, 32> entropy);

// A typed phrase: any Unicode white space between words, any case. Errors
// are "seed words: {reader's text}" and "a Ostrel seed is 24 words".
Result<Entropy> parse_seed_words(std::string_view typed);

// BIP-39 seed of the entropy's phrase with the empty passphrase.
Seed64 entropy_to_seed(std::span<const std::uint8_t, 32> entropy);

// PBKDF2 (RFC 8018) with HMAC-SHA512, any output length.
void pbkdf2_hmac_sha512(std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt,
                        std::uint32_t iterations, std::span<std::uint8_t> out);

namespace bip39 {

// The English list, in its order (sorted), generated from bip39_english.txt.
extern const char* const kEnglish[2048];

// Reads an already normalised phrase (words separated by single spaces,
// lower case) and returns its entropy, of 16 to 32 bytes. The error text is
// the reader's own, without any prefix.
Result<SecretBytes> read_phrase(std::string_view normalized);

}  // namespace bip39

}  // namespace ostrel
