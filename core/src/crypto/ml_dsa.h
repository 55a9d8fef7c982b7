// ML-DSA-65 (FIPS 204): key generation from a 32-byte seed, pure signing with
// a context string, and verification.
//
// Signing runs in constant time with respect to the key: no branch and no
// memory index depends on a secret, except the outcome of each rejection test
// and the challenge seed c~, which are public once the signature is out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace ostrel::mldsa {

inline constexpr std::size_t kPublicKeyBytes = 1952;
inline constexpr std::size_t kSecretKeyBytes = 4032;
inline constexpr std::size_t kSignatureBytes = 3309;
inline constexpr std::size_t kSeedBytes = 32;
inline constexpr std::size_t kRndBytes = 32;
inline constexpr std::size_t kMuBytes = 64;
inline constexpr std::size_t kMaxContextBytes = 255;

struct KeyData;

// The signing key in the form signing needs: rho, K, tr, the secret vectors s1,
// s2 and t0 (laid out for multiplication by the sparse challenge, which beats
// a round trip through the NTT) and the expanded matrix A-hat, so that a
// signature costs no key generation. The storage is wiped when the key is
// destroyed or overwritten. Movable, not copyable.
class SigningKey {
public:
    SigningKey();
    ~SigningKey();
    SigningKey(SigningKey&&) noexcept;
    SigningKey& operator=(SigningKey&&) noexcept;
    SigningKey(const SigningKey&) = delete;
    SigningKey& operator=(const SigningKey&) = delete;

    // True until keygen_internal has filled the key.
    bool empty() const { return d_ == nullptr; }

    struct Deleter {
        void operator()(KeyData* p) const noexcept;
    };

private:
    friend struct Access;
    std::unique_ptr<KeyData, Deleter> d_;
};

// ML-DSA.KeyGen_internal(xi): writes pkEncode(rho, t1) and fills the signing key.
void keygen_internal(const std::uint8_t xi[32], std::uint8_t pk[1952], SigningKey& sk);

// skEncode of the standard, for known-answer tests.
void encode_secret_key(const SigningKey& sk, std::uint8_t out[4032]);

// Pure ML-DSA.Sign with a context of at most 255 bytes and the 32 bytes rnd
// (all zero for the deterministic variant). Returns false when the context is
// too long or the key is empty, or, with `why` set, when the rejection loop
// gives up after its bounded number of attempts.
bool sign(const SigningKey& sk, std::span<const std::uint8_t> msg, std::span<const std::uint8_t> ctx,
          const std::uint8_t rnd[32], std::uint8_t sig[3309], std::string* why = nullptr);

// Pure ML-DSA.Verify with a context. Any malformed input (wrong lengths, a
// context over 255 bytes, a badly encoded hint) simply fails.
bool verify(std::span<const std::uint8_t> pk, std::span<const std::uint8_t> msg,
            std::span<const std::uint8_t> ctx, std::span<const std::uint8_t> sig);

namespace detail {
// Sign_internal from a given message representative mu, for known-answer
// tests of the rejection loop; the pure interface above builds mu itself.
bool sign_mu(const SigningKey& sk, const std::uint8_t mu[64], const std::uint8_t rnd[32],
             std::uint8_t sig[3309], std::string* why = nullptr);
// Turns the AVX2 paths off (true) or back to run-time choice (false), so that
// tests can check the portable code on machines that have AVX2.
void set_portable_only(bool on);
}  // namespace detail

}  // namespace ostrel::mldsa
