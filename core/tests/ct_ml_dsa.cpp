// Runs ML-DSA-65 signing under memcheck with the signing key and rnd marked
// undefined: a branch or a memory index that depends on them is reported.
// Built with OSTREL_CT_CHECK, so the declassification points in the signing
// code mark their values defined. "--control" adds one deliberate branch on a
// key byte, which memcheck must report.
#include <valgrind/memcheck.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "ml_dsa.h"

namespace ostrel::mldsa::detail {
void ct_mark_secret(const SigningKey& sk);
}

// Both code paths: the one chosen at run time, then the portable one.

int main(int argc, char** argv) {
    using namespace ostrel;
    const bool control = argc > 1 && std::strcmp(argv[1], "--control") == 0;

    std::array<std::uint8_t, 32> xi{};
    for (std::size_t i = 0; i < xi.size(); ++i) xi[i] = static_cast<std::uint8_t>(i * 11 + 5);
    std::array<std::uint8_t, mldsa::kPublicKeyBytes> pk{};
    mldsa::SigningKey sk;
    mldsa::keygen_internal(xi.data(), pk.data(), sk);
    mldsa::detail::ct_mark_secret(sk);

    if (control) {
        std::array<std::uint8_t, mldsa::kSecretKeyBytes> enc{};
        mldsa::encode_secret_key(sk, enc.data());
        if (enc[200] & 1) std::puts("odd");
    }

    const std::uint8_t ctx[9] = {'o', 's', 't', 'r', 'e', 'l', '/', 'v', '1'};
    int failures = 0;
    for (int round = 0; round < 4; ++round) {
        mldsa::detail::set_portable_only(round >= 2);
        std::array<std::uint8_t, 32> digest{};
        for (std::size_t i = 0; i < digest.size(); ++i) digest[i] = static_cast<std::uint8_t>(round * 31 + i);
        std::array<std::uint8_t, 32> rnd{};
        if (round % 2 == 1) rnd.fill(0x5a);
        VALGRIND_MAKE_MEM_UNDEFINED(rnd.data(), rnd.size());
        std::array<std::uint8_t, mldsa::kSignatureBytes> sig{};
        if (!mldsa::sign(sk, digest, ctx, rnd.data(), sig.data())) ++failures;
        // The signature is public: verifying it must raise no report either.
        if (!mldsa::verify(pk, digest, ctx, sig)) ++failures;
    }
    std::printf("%d failures\n", failures);
    return failures == 0 ? 0 : 2;
}
