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
    ostrel::App app;
    // Like the program, the runner holds the data folder from its start; when
    // another holds it, the commands that touch the vault say so.
    (void)app.instance.claim();
    RunnerHost host;
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        // The JSON library's lexer takes a NUL byte as the end of the text and
        // would ignore whatever follows; a line holding one is no JSON text.
        const bool has_nul = line.find('\0') != std::string::npos;
        nlohmann::json request = has_nul ? nlohmann::json() : nlohmann::json::parse(line, nullptr, false);
        std::string out;
        if (has_nul || request.is_discarded() || !request.is_object()) {
            out = err_line("bad request: not a JSON object");
        } else if (!request.contains("cmd") || !request["cmd"].is_string()) {
            out = err_line("bad request: \"cmd\" must be a string");
        } else {
            // Handed on in place: a copy of a deeply nested value would
            // recurse once per level and could run out of stack.
            static const nlohmann::json no_args = nlohmann::json::object();
            const nlohmann::json* args = &no_args;
            if (auto it = request.find("args"); it != request.end()) args = &*it;
            auto answer = ostrel::dispatch_command(app, host, request["cmd"].get<std::string>(), *args);
            if (!answer) {
                out = err_line("unknown command");
            } else if (answer->ok) {
                out = "{\"ok\":" + answer->value + "}";
            } else {
                out = err_line(answer->value);
            }
        }
        std::cout << out << '\n' << std::flush;
    }
    return 0;
}
