// The real window on WebKitGTK has no way out to the network, whatever the
// page holds: links that make the engine connect or resolve ahead of time
// (preconnect, dns-prefetch, prefetch, preload, icon) are added to the page,
// aimed at a loopback listener of this test and at a made-up host name.
// Nothing may arrive at the listener, and no name lookup may leave.
//
// Either of the window's two layers alone keeps that trace clean, so each is
// also looked at in the engine: the link features are off in the window's
// settings, and a request that no page policy stops, from a view of our own
// in the window's web context, meets the dead-end proxy and not the listener.
//
// Run under strace (smoke.cmake does it), which writes every connect and
// send of this process and its children, with the socket each went to, to
// the file named by OSTREL_NET_TRACE; a lookup of the made-up name shows up
// there as a datagram or stream carrying it. Needs a display: ctest runs it
// under a private X server (xvfb_run.sh).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "window_support.h"

namespace {

using namespace ostrel;
using namespace ostrel::testwin;
using nlohmann::json;

// A TCP listener on 127.0.0.1 at a free port; it takes every connection
// that arrives and keeps the first bytes each sent.
class LoopbackListener {
public:
    LoopbackListener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 64) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            return;
        }
        port_ = ntohs(addr.sin_port);
    }
    ~LoopbackListener() {
        for (int c : open_) ::close(c);
        if (fd_ >= 0) ::close(fd_);
    }
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    int port() const { return port_; }

    // Takes what has arrived since the last call.
    void poll() {
        for (;;) {
            const int c = ::accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (c < 0) break;
            open_.push_back(c);
            arrived_.emplace_back();
        }
        for (std::size_t i = 0; i < open_.size(); ++i) {
            char buf[256];
            const ssize_t n = ::recv(open_[i], buf, sizeof buf, 0);
            if (n > 0 && arrived_[i].size() < 120) arrived_[i].append(buf, static_cast<std::size_t>(n));
        }
    }

    // One entry per connection: the first bytes it sent (maybe none).
    const std::vector<std::string>& arrived() const { return arrived_; }

private:
    int fd_ = -1;
    int port_ = 0;
    std::vector<int> open_;
    std::vector<std::string> arrived_;
};

// The calls of the trace, one a line: a call that another thread's line
// interrupted ("<unfinished ...>") is joined with its "<... resumed>" end,
// which alone would not name its socket.
std::vector<std::string> read_calls(const std::string& path) {
    std::vector<std::string> calls;
    std::map<std::string, std::string> pending;  // by thread
    std::ifstream in(path);
    const std::string unfinished = " <unfinished ...>";
    for (std::string line; std::getline(in, line);) {
        const std::string tid = line.substr(0, line.find(' '));
        if (line.size() >= unfinished.size() &&
            line.compare(line.size() - unfinished.size(), unfinished.size(), unfinished) == 0) {
            pending[tid] = line.substr(0, line.size() - unfinished.size());
            continue;
        }
        const auto resumed = line.find(" resumed>");
        if (resumed != std::string::npos && line.find("<... ") != std::string::npos && pending.count(tid)) {
            line = pending[tid] + line.substr(resumed + 9);
            pending.erase(tid);
        }
        calls.push_back(line);
    }
    for (auto& [tid, call] : pending) calls.push_back(call);
    return calls;
}

// strace -yy names a socket's kind and ends beside its descriptor.
bool on_inet_socket(const std::string& line) {
    return line.find("<UDP") != std::string::npos || line.find("<TCP") != std::string::npos;
}

// The lines of the trace that show a lookup of `name` leaving, or any
// connection to a name server: the name's first label carried over a UDP or
// TCP socket (a query spells the name as labels, without the dots), or a
// connect to port 53. The page's own messages to its engine carry the name
// too, but over local sockets, which these lines leave out.
std::vector<std::string> lookups_in(const std::vector<std::string>& trace, const std::string& name) {
    const std::string label = name.substr(0, name.find('.'));
    std::vector<std::string> found;
    for (const auto& line : trace) {
        if ((on_inet_socket(line) && line.find(label) != std::string::npos) ||
            line.find("htons(53)") != std::string::npos) {
            found.push_back(line.substr(0, 300));
        }
    }
    return found;
}

// Sends `text` in one datagram from this process to itself on loopback: the
// trace must show it, or it could not show a lookup either.
bool send_to_self(const std::string& text) {
    const int in = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int out = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    const bool sent = in >= 0 && out >= 0 && ::bind(in, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                      ::getsockname(in, reinterpret_cast<sockaddr*>(&addr), &len) == 0 &&
                      ::sendto(out, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&addr), sizeof addr) ==
                          static_cast<ssize_t>(text.size());
    if (in >= 0) ::close(in);
    if (out >= 0) ::close(out);
    return sent;
}

// The threads of the engine's network process, the one that makes every
// connection and lookup of the page: a child of this process.
std::set<std::string> network_process_threads() {
    std::set<std::string> tids;
    for (pid_t pid : descendants_named("WebKitNetworkPr")) {
        std::error_code ec;
        for (const auto& t : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec))
            tids.insert(t.path().filename().string());
    }
    return tids;
}

// Bytes as text to read in a message: a TLS hello is mostly not text.
std::string printable(const std::string& bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7f) {
            out.push_back(static_cast<char>(c));
        } else {
            static const char* hex = "0123456789abcdef";
            out += std::string("\\x") + hex[c >> 4] + hex[c & 15];
        }
    }
    return out.empty() ? "(nothing sent)" : out;
}

// Whether the engine feature `id` is on in `settings`; nothing when the
// engine has no feature of that name.
std::optional<bool> feature_on(WebKitSettings* settings, const std::string& id) {
    std::optional<bool> on;
    WebKitFeatureList* features = webkit_settings_get_all_features();
    for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
        WebKitFeature* f = webkit_feature_list_get(features, i);
        if (id == webkit_feature_get_identifier(f)) on = webkit_settings_get_feature_enabled(settings, f) != FALSE;
    }
    webkit_feature_list_unref(features);
    return on;
}

class NetworkWindow : public testwin::WindowSuite<> {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(open_window()); }
};

TEST_F(NetworkWindow, LinksInThePageReachNoAddress) {
    const char* trace = std::getenv("OSTREL_NET_TRACE");
    ASSERT_TRUE(trace && *trace) << "run this test under strace, with OSTREL_NET_TRACE naming its output";
    std::random_device rd;
    const std::string marker = "tracecheck-" + std::to_string(rd()) + std::to_string(rd());
    ASSERT_TRUE(send_to_self(marker));

    LoopbackListener listener;
    ASSERT_NE(listener.port(), 0);
    const std::string port = std::to_string(listener.port());
    const std::string name = "probe-" + std::to_string(rd()) + std::to_string(rd()) + ".invalid";

    // Each kind of link to each address: the listener, and the made-up name
    // at the listener's port. Markup alone, no script of the page needed.
    // Two rounds, seconds apart: whether the engine prefetches a name
    // depends on its state of the moment, and a second round is a second
    // chance to catch it.
    const json targets = {"http://127.0.0.1:" + port, "https://127.0.0.1:" + port, "http://" + name + ":" + port,
                          "https://" + name + ":" + port, "//" + name};
    for (int round = 1; round <= 2; ++round) {
        auto added = js(R"(
            const targets = )" + targets.dump() + R"(;
            const kinds = [["preconnect"], ["dns-prefetch"], ["prefetch"], ["preload", "image"], ["preload", "fetch"],
                           ["icon"]];
            let n = 0;
            for (const t of targets) {
              for (const [rel, as] of kinds) {
                const link = document.createElement("link");
                link.rel = rel;
                if (as) link.as = as;
                link.href = t + "/" + rel + "-" + (as || "x") + "-)" + std::to_string(round) + R"(.png";
                document.head.appendChild(link);
                n += 1;
              }
            }
            return n;)");
        EXPECT_EQ(added, 30);
        // The engine acts on such links within a moment; give it several.
        pump_until([&] {
            listener.poll();
            return false;
        }, 2500);
    }
    listener.poll();

    std::string got;
    for (const auto& a : listener.arrived()) got += "\n  " + printable(a);
    EXPECT_EQ(listener.arrived().size(), 0u) << "connections at 127.0.0.1:" << port << ": " << got;

    // The trace is live and sees what this test looks for: a datagram of
    // ours with its text, and the network process with its threads.
    const auto calls = read_calls(trace);
    EXPECT_TRUE(std::any_of(calls.begin(), calls.end(), [&](const std::string& l) {
        return on_inet_socket(l) && l.find(marker) != std::string::npos;
    })) << "the trace " << trace << " does not show this test's own datagram";
    const auto engine = network_process_threads();
    ASSERT_FALSE(engine.empty()) << "no network process";
    EXPECT_TRUE(std::any_of(calls.begin(), calls.end(), [&](const std::string& l) {
        return engine.count(l.substr(0, l.find(' '))) > 0;
    })) << "the trace " << trace << " does not follow the network process";

    const auto lookups = lookups_in(calls, name);
    std::string lines;
    for (const auto& l : lookups) lines += "\n  " + l;
    EXPECT_TRUE(lookups.empty()) << lookups.size() << " lookups left the program:" << lines;

    // The page itself is still there and answers through the bridge.
    EXPECT_EQ(js("return window.ostrelHost.invoke('status')"), (json{{"exists", false}, {"unlocked", false}}));
}

TEST_F(NetworkWindow, TheLinkFeaturesAreOffAndTheEngineMeetsTheDeadEndProxy) {
    WebKitSettings* settings = webkit_web_view_get_settings(view());
    for (const char* id : {"LinkDNSPrefetch", "LinkPreconnect"})
        EXPECT_EQ(feature_on(settings, id), std::optional<bool>(false)) << id << " in the window's settings";

    // A view of this test in the window's web context, with none of the
    // window's policies: its load of the listener's address goes wherever
    // the engine's network session sends it.
    LoopbackListener listener;
    ASSERT_NE(listener.port(), 0);
    auto* probe = WEBKIT_WEB_VIEW(g_object_ref_sink(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context",
                                                                 host_->web_context(), nullptr)));
    std::string failure;
    g_signal_connect(probe, "load-failed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar*, GError* error, gpointer out) -> gboolean {
                         *static_cast<std::string*>(out) = error ? error->message : "failed";
                         return TRUE;
                     }),
                     &failure);
    const std::string url = "http://127.0.0.1:" + std::to_string(listener.port()) + "/proxy-probe";
    webkit_web_view_load_uri(probe, url.c_str());
    EXPECT_TRUE(pump_until([&] {
        listener.poll();
        return !failure.empty() || !listener.arrived().empty();
    }, 30000)) << "the load of " << url << " neither failed nor arrived";
    EXPECT_EQ(listener.arrived().size(), 0u) << "a load of " << url << " went past the proxy";
    EXPECT_FALSE(failure.empty()) << "the load of " << url << " did not fail";
    if (!failure.empty()) std::cout << "the load of " << url << " failed: " << failure << "\n";
    g_signal_handlers_disconnect_by_data(probe, &failure);
    gtk_widget_destroy(GTK_WIDGET(probe));
    g_object_unref(probe);
}

// The host says so when the engine no longer offers a feature it switches
// off by name.
TEST_F(NetworkWindow, AFeatureNameTheEngineDoesNotOfferIsReported) {
    WebKitSettings* settings = webkit_settings_new();
    ASSERT_EQ(feature_on(settings, "LinkPreconnect"), std::optional<bool>(true));
    EXPECT_EQ(switch_off_features(settings, {"LinkDNSPrefetch", "NoSuchFeatureHere", "LinkPreconnect", "NorThis"}),
              (std::vector<std::string>{"NoSuchFeatureHere", "NorThis"}));
    EXPECT_EQ(feature_on(settings, "LinkDNSPrefetch"), std::optional<bool>(false));
    EXPECT_EQ(feature_on(settings, "LinkPreconnect"), std::optional<bool>(false));
    g_object_unref(settings);
}

}  // namespace
