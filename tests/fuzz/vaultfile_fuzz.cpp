// The vault file's JSON. A file that reads writes back to a text that reads
// the same. (Opening a slot costs a 64 MiB key derivation and is left out.)
#include "fuzz_support.h"
#include "storage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ostrel;
    auto file = deserialize_river_file(fuzz::text_of(data, size));
    if (!file.ok()) return 0;
    (void)is_pre_020_file(*file);
    for (const Slot& s : file->slots) (void)slot_size(s);
    auto again = deserialize_river_file(serialize_river_file(*file));
    if (!again.ok() || !(*again == *file)) fuzz::finding("a written vault file does not read back the same");
    return 0;
}
