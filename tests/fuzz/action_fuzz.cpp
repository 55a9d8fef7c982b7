// Actions as the page sends them: parsed JSON into the typed action, which
// is then written as the signer writes it.
#include "action_json.h"
#include "fuzz_support.h"
#include "json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ostrel;
    auto value = json::parse(fuzz::text_of(data, size));
    if (!value.ok()) return 0;
    auto action = deserialize_action(*value);
    if (!action.ok()) return 0;
    std::string out;
    write_action(out, *action);
    return 0;
}
