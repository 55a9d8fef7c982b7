// JSON-lines command runner: one request per input line,
//   {"cmd": NAME, "args": OBJECT}     ("args" may be absent)
// one answer per output line,
//   {"ok": VALUE}  or  {"err": TEXT}
// All requests of one run go to one App, as in the program window. The data
// and Downloads folders are found as the program finds them (HOME,
// XDG_DATA_HOME, XDG_CONFIG_HOME), so scripts point those at a scratch folder.
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "app.h"
#include "dispatch.h"
#include "host.h"
#include "platform/platform.h"
#include "secret.h"

namespace {

class RunnerHost : public ostrel::Host {
public:
    std::optional<std::string> print_page() override {
        return std::string("printing needs the program window");
    }
};

std::string err_line(const std::string& text) {
    nlohmann::json j = {{"err", text}};
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

int main() {
    std::ios::sync_with_stdio(false);
    // The runner holds the same secrets as the program.
    ostrel::platform::harden_process();
    ostrel::App app;
    // Like the program, the runner holds the data folder from its start; when
    // another holds it, the commands that touch the vault say so.
    (void)app.instance.claim();
    RunnerHost host;
    std::string line;
    // Room for any usual request at once: a line that regrows leaves its
    // earlier buffers behind unwiped.
    line.reserve(1 << 16);
    while (std::getline(std::cin, line)) {
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        std::string out;
        {
            const ostrel::RequestAnswer answer = ostrel::dispatch_request(app, host, line);
            switch (answer.status) {
                case ostrel::RequestStatus::not_an_object: out = err_line("bad request: not a JSON object"); break;
                case ostrel::RequestStatus::no_command_name:
                    out = err_line("bad request: \"cmd\" must be a string");
                    break;
                case ostrel::RequestStatus::unknown_command: out = err_line("unknown command"); break;
                case ostrel::RequestStatus::answered:
                    if (!answer.reply.ok) {
                        out = err_line(answer.reply.value);
                        break;
                    }
                    // Sized once, so that no regrown copy of the words is
                    // left behind.
                    out.reserve(answer.reply.value.size() + 7);
                    out.append("{\"ok\":").append(answer.reply.value).append("}");
                    break;
            }
        }
        // The request may hold a password and the answer the words.
        ostrel::wipe_string(line);
        std::cout << out << '\n' << std::flush;
        ostrel::wipe_string(out);
    }
    return 0;
}
