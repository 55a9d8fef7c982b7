// Four-way permutation entry points. The AVX2 body is added beside this file;
// until then the scalar path serves.
#include "keccak.h"

namespace ostrel::keccak {

bool have_avx2() { return false; }

void permute_x4(std::uint64_t lanes[100]) { permute_x4_scalar(lanes); }

}  // namespace ostrel::keccak
