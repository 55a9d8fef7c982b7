// QR frames as the camera hands them to the open vault: each input line is
// one frame text, given to the `apply_frames` command of a vault opened
// once (its state is put back before every input).
#include <mutex>

#include "app.h"
#include "dispatch.h"
#include "fuzz_home.h"
#include "fuzz_support.h"
#include "host.h"
#include "session.h"

namespace {

struct NoPage : ostrel::Host {
    std::optional<std::string> print_page() override { return std::string("no page"); }
};

ostrel::RiverState initial_state() {
    ostrel::RiverState s;
    s.label = "Fuzz vault";
    s.entropy = "01080f161d242b323940474e555c636a71787f868d949ba2a9b0b7bec5ccd3da";  // fuzz::test_entropy()
    s.river = "0x00000000000000000000000000000000000000aa";
    s.chain_len = 2048;
    s.wots_height = 10;
    s.chain_id = 4663;
    s.created = 1700000000;
    return s;
}

ostrel::App* app = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ostrel::fuzz::use_scratch_home();
    app = new ostrel::App();
    const ostrel::SecretArray<32> entropy = ostrel::fuzz::test_entropy();
    std::lock_guard<std::mutex> guard(app->session_mutex);
    app->session = ostrel::open_session(entropy, initial_state(), "fuzz password", 0, false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ostrel;
    {
        std::lock_guard<std::mutex> guard(app->session_mutex);
        app->session->state = initial_state();
    }
    nlohmann::json frames = nlohmann::json::array();
    for (std::string& line : fuzz::lines_of(fuzz::text_of(data, size))) frames.push_back(std::move(line));
    NoPage host;
    (void)dispatch_command(*app, host, "apply_frames", {{"framesIn", std::move(frames)}});
    return 0;
}
