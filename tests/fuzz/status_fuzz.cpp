// The companion status report, from its text and from a parsed value.
#include "companion_status.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ostrel;
    const std::string_view text = fuzz::text_of(data, size);
    auto from_text = deserialize_chain_view(text);
    auto parsed = json::parse(text);
    if (parsed.ok()) {
        auto from_value = deserialize_chain_view(*parsed);
        // The two readers differ in messages only: what one accepts the
        // other accepts as the same report (a repeated key aside, which the
        // text reader refuses).
        if (from_text.ok() && (!from_value.ok() || !(*from_value == *from_text)))
            fuzz::finding("text and value readers disagree on a report");
    }
    return 0;
}
