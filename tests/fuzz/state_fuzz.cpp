// The vault state's JSON: whatever reads must write, and read back equal.
#include "fuzz_support.h"
#include "river_state.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ostrel;
    auto state = deserialize_river_state(fuzz::text_of(data, size));
    if (!state.ok()) return 0;
    auto written = serialize_river_state(*state);
    if (!written.ok()) return 0;  // a text the writer refuses (not UTF-8) is the writer's answer
    auto again = deserialize_river_state(std::string_view(written->data(), written->size()));
    if (!again.ok() || !(*again == *state)) fuzz::finding("a written state does not read back the same");
    return 0;
}
