// SLH-DSA-SHAKE-128s (FIPS 205): stateless hash-based signatures.
//
// Key layout: sk = SK.seed ‖ SK.prf ‖ PK.seed ‖ PK.root, pk = PK.seed ‖ PK.root,
// 16 bytes each. Signing is the pure interface with a context string; the
// caller supplies opt_rand (the vault passes PK.seed for deterministic output).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace ostrel::slhdsa {

inline constexpr std::size_t kN = 16, kPublicKeyBytes = 32, kSecretKeyBytes = 64, kSignatureBytes = 7856;

// Which hashing engine builds the trees. Auto takes the four-way engine when
// the processor has a vector Keccak, else the one-hash-at-a-time engine; the
// other two force one engine (tests compare them, benchmarks time them).
enum class Engine { Auto, Scalar, FourWay };

// slh_keygen_internal: fills sk and pk from the three 16-byte seeds.
void keygen_internal(const std::uint8_t sk_seed[16], const std::uint8_t sk_prf[16], const std::uint8_t pk_seed[16],
                     std::uint8_t sk[64], std::uint8_t pk[32]);
void keygen_internal(const std::uint8_t sk_seed[16], const std::uint8_t sk_prf[16], const std::uint8_t pk_seed[16],
                     std::uint8_t sk[64], std::uint8_t pk[32], Engine engine);

// Pure slh_sign: M′ = 0x00 ‖ |ctx| ‖ ctx ‖ msg. False (and sig untouched) when
// the context is longer than 255 bytes.
bool sign(const std::uint8_t sk[64], std::span<const std::uint8_t> msg, std::span<const std::uint8_t> ctx,
          const std::uint8_t opt_rand[16], std::uint8_t sig[7856]);

// Pure slh_verify with a context; false for a context over 255 bytes or a
// signature of the wrong length.
bool verify(const std::uint8_t pk[32], std::span<const std::uint8_t> msg, std::span<const std::uint8_t> ctx,
            std::span<const std::uint8_t> sig);

// slh_sign_internal / slh_verify_internal over an already formed M′.
void sign_internal(const std::uint8_t sk[64], std::span<const std::uint8_t> m_prime, const std::uint8_t addrnd[16],
                   std::uint8_t sig[7856], Engine engine = Engine::Auto);
bool verify_internal(const std::uint8_t pk[32], std::span<const std::uint8_t> m_prime,
                     std::span<const std::uint8_t> sig, Engine engine = Engine::Auto);

}  // namespace ostrel::slhdsa
