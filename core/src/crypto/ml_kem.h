// ML-KEM-768 key encapsulation (FIPS 203): key generation from the seeds d
// and z, encapsulation with a given message m, and decapsulation with
// implicit rejection.
//
// Two ways to hold a decapsulation key:
//  - the standard's 2400-byte dk (dk_pke || ek || H(ek) || z), used by the
//    byte-array functions below, which parse and expand it on every call;
//  - `DecapsKey`, made once from (d, z): the secret vector in NTT form, the
//    decoded t-hat, the expanded matrix A-hat, ek, H(ek), z and d. Its
//    decapsulation does no parsing, hashing of ek or matrix sampling, and is
//    the fast path the vault uses. Its secrets are wiped when it goes away.
//
// Decapsulation has no branch or memory index that depends on the secret
// key, the decrypted message or the comparison of the ciphertexts.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "error.h"
#include "secret.h"

namespace ostrel::mlkem {

inline constexpr std::size_t kEncapsKeyBytes = 1184, kDecapsKeyBytes = 2400,
                             kCiphertextBytes = 1088, kSharedSecretBytes = 32;
inline constexpr std::size_t kSeedBytes = 32;  // each of d, z and m
inline constexpr char kWrongCiphertextLength[] = "ml-kem: wrong ciphertext length";

// KeyGen_internal(d, z): ek and the 2400-byte dk of the standard.
void keygen_internal(const std::uint8_t d[32], const std::uint8_t z[32], std::uint8_t ek[1184],
                     std::uint8_t dk[2400]);

// Encapsulation-key check of FIPS 203 (type and modulus check).
bool encaps_key_valid(const std::uint8_t* ek, std::size_t len);
// Decapsulation-key check of FIPS 203 (type check and the hash check of the
// embedded ek against the stored H(ek)).
bool decaps_key_valid(const std::uint8_t* dk, std::size_t len);

// Encaps_internal(ek, m). The caller checks ek with encaps_key_valid first
// where ek comes from outside; an unreduced coefficient is read modulo q.
void encaps_internal(const std::uint8_t ek[1184], const std::uint8_t m[32], std::uint8_t ct[1088],
                     std::uint8_t ss[32]);

// Decaps_internal with implicit rejection over the standard's dk: a
// ciphertext that does not re-encrypt to itself gives J(z || ct).
void decaps(const std::uint8_t dk[2400], const std::uint8_t ct[1088], std::uint8_t ss[32]);

// Chooses the arithmetic: AVX2 when wanted and the processor has it, else
// the portable code (the default is AVX2 where available). Both give the
// same bytes; tests and benchmarks switch to compare them. Returns whether
// AVX2 is now in use. Not to be called while another thread uses ML-KEM.
bool use_avx2(bool want);

// Expanded decapsulation key. About 9 KiB; keep it on the heap when it lives
// long.
class DecapsKey : public LockedAllocation {
public:
    // KeyGen_internal(d, z).
    DecapsKey(const std::uint8_t d[32], const std::uint8_t z[32]);
    DecapsKey(const DecapsKey&) = default;
    DecapsKey& operator=(const DecapsKey&) = default;
    ~DecapsKey();

    // ek of the standard (t-hat encoded, then rho).
    const std::array<std::uint8_t, kEncapsKeyBytes>& encaps_key() const { return ek_; }
    // The standard's 2400-byte dk.
    void encode(std::uint8_t dk[2400]) const;

    // Decaps with implicit rejection; same answer as decaps() over encode().
    void decaps(const std::uint8_t ct[1088], std::uint8_t ss[32]) const;
    // For ciphertexts of outside length: anything but 1088 bytes fails with
    // kind Library and kWrongCiphertextLength.
    Result<SecretArray<kSharedSecretBytes>> decaps(std::span<const std::uint8_t> ct) const;

private:
    // Coefficients as int16 in [0, q). a_t_[i][j] is A-hat[j][i], the order
    // in which encryption walks it.
    std::int16_t s_hat_[3][256];
    std::int16_t t_hat_[3][256];
    std::int16_t a_t_[3][3][256];
    std::array<std::uint8_t, kEncapsKeyBytes> ek_;
    std::uint8_t h_[32];
    std::uint8_t z_[32];
    std::uint8_t d_[32];
};

}  // namespace ostrel::mlkem
