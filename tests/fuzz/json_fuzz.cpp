// The JSON reader: the document parse every typed reader starts from, and
// the value parse. Whatever parses must write back and parse to the same
// value.
#include "fuzz_support.h"
#include "json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ostrel;
    const std::string_view text = fuzz::text_of(data, size);
    json::Document doc = json::parse_document(text);
    (void)json::Reader(text).check_trailing(doc);
    auto value = json::parse(text);
    if (value.ok()) {
        auto written = json::dump(*value);
        if (written.ok()) {
            auto again = json::parse(*written);
            if (!again.ok() || *again != *value) fuzz::finding("a written value does not read back the same");
        }
        (void)json::to_node(*value);
    }
    return 0;
}
