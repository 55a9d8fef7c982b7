// The command dispatcher as a test tool or the page reaches it: the first
// line names the command, the rest is its argument value as JSON. Each input
// runs on a fresh application state with no vault open.
#include "app.h"
#include "dispatch.h"
#include "fuzz_home.h"
#include "fuzz_support.h"
#include "host.h"

namespace {

struct NoPage : ostrel::Host {
    std::optional<std::string> print_page() override { return std::string("no page"); }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ostrel::fuzz::use_scratch_home();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ostrel;
    const std::string_view text = fuzz::text_of(data, size);
    const std::size_t cut = text.find('\n');
    const std::string_view name = text.substr(0, cut);
    nlohmann::json args = nlohmann::json::object();
    if (cut != std::string_view::npos) {
        args = nlohmann::json::parse(text.substr(cut + 1), nullptr, false);
        if (args.is_discarded()) return 0;
    }
    App app;
    NoPage host;
    auto reply = dispatch_command(app, host, name, args);
    // Every answer the dispatcher gives is one the bridge can hand on: JSON
    // text when it succeeded.
    if (reply && reply->ok && nlohmann::json::parse(reply->value, nullptr, false).is_discarded())
        fuzz::finding("a success answer that is not JSON");
    return 0;
}
