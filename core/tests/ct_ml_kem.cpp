// Run under valgrind memcheck: the secret inputs are marked undefined, so any
// branch or memory address that depends on them is reported. Only outputs
// are marked defined again before they are compared.
#include <valgrind/memcheck.h>

#include <cstdio>
#include <cstring>

#include "ml_kem.h"

using namespace ostrel;

#define SECRET(p, n) VALGRIND_MAKE_MEM_UNDEFINED((p), (n))
#define PUBLIC(p, n) VALGRIND_MAKE_MEM_DEFINED((p), (n))

namespace {

int failures = 0;

void check(const char* what, const std::uint8_t* a, const std::uint8_t* b, bool equal) {
    if ((std::memcmp(a, b, 32) == 0) != equal) {
        std::fprintf(stderr, "ct_ml_kem: %s\n", what);
        ++failures;
    }
}

void run(bool control) {
    std::uint8_t d[32], z[32], m[32];
    for (int i = 0; i < 32; ++i) {
        d[i] = static_cast<std::uint8_t>(i * 7 + 1);
        z[i] = static_cast<std::uint8_t>(i * 13 + 5);
        m[i] = static_cast<std::uint8_t>(i * 29 + 3);
    }

    // Key generation from secret seeds.
    SECRET(d, 32);
    SECRET(z, 32);
    const mlkem::DecapsKey key(d, z);
    std::uint8_t ek[mlkem::kEncapsKeyBytes];
    std::memcpy(ek, key.encaps_key().data(), sizeof ek);
    PUBLIC(ek, sizeof ek);

    // Encapsulation with a secret message.
    std::uint8_t ct[mlkem::kCiphertextBytes], ss[32];
    SECRET(m, 32);
    mlkem::encaps_internal(ek, m, ct, ss);
    PUBLIC(ct, sizeof ct);
    PUBLIC(ss, sizeof ss);

    // Decapsulation, accepted and rejected, with the expanded key.
    std::uint8_t got[32];
    key.decaps(ct, got);
    if (control && (got[0] & 1)) std::puts("odd");
    PUBLIC(got, sizeof got);
    check("expanded key: accepted ciphertext", got, ss, true);
    std::uint8_t bad[mlkem::kCiphertextBytes];
    std::memcpy(bad, ct, sizeof bad);
    bad[100] ^= 4;
    key.decaps(bad, got);
    PUBLIC(got, sizeof got);
    check("expanded key: rejected ciphertext", got, ss, false);

    // Decapsulation from the standard's dk bytes, all of them secret.
    std::uint8_t dk[mlkem::kDecapsKeyBytes];
    key.encode(dk);
    SECRET(dk, sizeof dk);
    mlkem::decaps(dk, ct, got);
    PUBLIC(got, sizeof got);
    check("dk bytes: accepted ciphertext", got, ss, true);
    mlkem::decaps(dk, bad, got);
    PUBLIC(got, sizeof got);
    check("dk bytes: rejected ciphertext", got, ss, false);
}

}  // namespace

int main(int argc, char** argv) {
    // With --control the program branches on a secret on purpose, to show
    // that this harness does see such a branch.
    const bool control = argc > 1 && std::strcmp(argv[1], "--control") == 0;
    // The portable arithmetic, then AVX2 where the processor has it.
    for (bool avx2 : {false, true})
        if (mlkem::use_avx2(avx2) == avx2) {
            std::printf("ct_ml_kem: %s arithmetic\n", avx2 ? "AVX2" : "portable");
            run(control);
        }
    return failures == 0 ? 0 : 2;
}
