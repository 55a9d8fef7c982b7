// Loopback test host for browser tests; never installed, never started by
// the program. It serves the embedded page files under the same content
// security policy as the window, on 127.0.0.1 at a random port (addressed as
// "localhost"), with its own origin as the IPC origin, and answers the page's invoke calls through the
// real command dispatcher, one at a time, as the window does.
//
// On start it prints one line: {"origin": "...", "url": ".../index.html"}.
// It stops when its standard input closes.
#include <sodium.h>

#include <httplib.h>

#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "app.h"
#include "bytes.h"
#include "dispatch.h"
#include "host.h"
#include "page_files.h"
#include "secret.h"

namespace {

class TestHost : public ostrel::Host {
public:
    std::optional<std::string> print_page() override { return std::nullopt; }
};

std::string random_token() {
    unsigned char raw[24];
    randombytes_buf(raw, sizeof raw);
    char hex[sizeof raw * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, raw, sizeof raw);
    return hex;
}

// The page-side API object of this host. The token stands in for the
// window's private channel: other pages on this machine cannot make the
// browser send it, and the host answers nothing without it.
std::string api_script(const std::string& origin, const std::string& token) {
    nlohmann::json o = origin, t = token;
    return "(function(){\"use strict\";var O=" + o.dump() + ",K=" + t.dump() +
           ";function invoke(name,args){var b;try{b=JSON.stringify({cmd:String(name),args:args===undefined?{}:args});}"
           "catch(e){return Promise.reject(e&&e.message!==undefined?String(e.message):String(e));}"
           "return fetch(O+\"/ipc\",{method:\"POST\",headers:{\"Content-Type\":"
           "\"application/json\",\"X-Ostrel-Token\":K},body:b})"
           ".then(function(r){return r.json();},function(){throw \"the test host did not answer\";})"
           ".then(function(a){if(a.ok)return a.value;throw String(a.value);});}"
           "Object.defineProperty(window,\"ostrelHost\",{value:Object.freeze({invoke:invoke})});})();";
}

// Overwrites a request body the server still holds.
void wipe_body(const std::string& body) {
    std::string& owned = const_cast<std::string&>(body);
    ostrel::wipe(owned.data(), owned.capacity());
}

}  // namespace

int main() {
    if (sodium_init() < 0) return 1;
    ostrel::App app;
    // Holds the data folder from its start, as the program does.
    (void)app.instance.claim();
    TestHost host;
    const ostrel::PageFileProvider files(ostrel::embedded_page_files());
    const std::string token = random_token();

    httplib::Server svr;
    // Browsers keep connections open, so several workers serve files; the
    // commands still run one at a time, as on the window thread.
    svr.new_task_queue = [] { return new httplib::ThreadPool(8); };
    std::mutex one_command;
    // Short keep-alive, so that stopping does not wait on idle connections.
    svr.set_keep_alive_timeout(1);
    // An answer goes out in more than one write; without this the second
    // waits for the browser's delayed acknowledgement (tens of milliseconds
    // on every command).
    svr.set_tcp_nodelay(true);
    const int port = svr.bind_to_any_port("127.0.0.1");
    if (port <= 0) {
        std::cerr << "test host: cannot listen on 127.0.0.1\n";
        return 1;
    }
    // Browsers in the tests resolve nothing but "localhost", which is this
    // loopback address.
    const std::string origin = "http://localhost:" + std::to_string(port);
    const std::string script = api_script(origin, token);
    const std::string script_tag = "<script>" + script + "</script>";
    // The page's policy also allows this host's own script.
    std::vector<std::string> page_hashes = files.script_hashes("/index.html");
    page_hashes.push_back(ostrel::script_hash_source(script));
    const std::string page_policy = ostrel::content_security_policy(origin, page_hashes);
    const std::string file_policy = ostrel::content_security_policy(origin, {});

    svr.Get(R"(/.*)", [&](const httplib::Request& req, httplib::Response& res) {
        auto body = files.get_page_file(req.path);
        if (!body) {
            res.status = 404;
            return;
        }
        const bool is_page = req.path == "/index.html";
        std::string content(body->begin(), body->end());
        if (is_page) {
            // The host's own script goes into the head, before any page script.
            const std::string_view charset = "<meta charset=\"utf-8\">";
            auto at = content.find(charset);
            if (at != std::string::npos) content.insert(at + charset.size(), "\n" + script_tag);
        }
        res.set_header("Content-Security-Policy", is_page ? page_policy : file_policy);
        for (const auto& h : ostrel::page_file_headers) res.set_header(h.name, h.value);
        res.set_content(content, std::string(ostrel::page_content_type(req.path)).c_str());
    });

    svr.Post("/ipc", [&](const httplib::Request& req, httplib::Response& res) {
        const std::string got = req.get_header_value("X-Ostrel-Token");
        const std::string from = req.get_header_value("Origin");
        if (!ostrel::equal_constant_time(got, token) ||
            (!from.empty() && from != origin)) {
            res.status = 403;
            return;
        }
        nlohmann::json out;
        {
            std::lock_guard<std::mutex> serial(one_command);
            const ostrel::RequestAnswer answer = ostrel::dispatch_request(app, host, req.body);
            if (answer.status != ostrel::RequestStatus::answered) out = {{"ok", false}, {"value", "unknown command"}};
            else if (answer.reply.ok) {
                nlohmann::json value;
                ostrel::read_json_wiped(answer.reply.value, value);
                out = nlohmann::json::object();
                out["ok"] = true;
                out["value"] = std::move(value);
            }
            else out = {{"ok", false}, {"value", answer.reply.value}};
        }
        // The request may hold a password; httplib keeps its body until the
        // connection's next request.
        wipe_body(req.body);
        // Sent from a buffer of this host's, wiped once the answer is out
        // (an answer may be the recovery words).
        auto text = std::make_shared<std::string>(out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
        ostrel::wipe_json_texts(out);
        res.set_content_provider(
            text->size(), "application/json",
            [text](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                return sink.write(text->data() + offset, length);
            },
            [text](bool) { ostrel::wipe(text->data(), text->capacity()); });
    });

    std::thread server([&] { svr.listen_after_bind(); });
    while (!svr.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::cout << nlohmann::json{{"origin", origin}, {"url", origin + "/index.html"}}.dump() << std::endl;

    std::string line;
    while (std::getline(std::cin, line)) {
    }
    svr.stop();
    server.join();
    return 0;
}
