// The loopback server against a real HTTP client on 127.0.0.1, with a small
// dispatcher standing in for the command table.

#include "base/testing/wait_until.h"
#include "app/shell/bridge_server.h"

#include <httplib.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "app/shell/event_hub.h"
#include "base/json/json.h"

namespace omba::shell {
namespace {

/// Echoes its arguments as the result; "fail" answers an error; "later"
/// answers from another thread.
bool echo_dispatcher(InvokeCall& call) {
    if (call.name == "echo") {
        if (std::holds_alternative<BytesPayload>(call.args))
            call.reply.resolve(json::Value("bytes:" + std::get<BytesPayload>(call.args).bytes));
        else
            call.reply.resolve(json::Value(std::get<json::Object>(call.args)));
        return true;
    }
    if (call.name == "fail") {
        call.reply.reject("locked: ask first");
        return true;
    }
    if (call.name == "later") {
        std::thread([reply = std::move(call.reply)]() mutable { reply.resolve(json::Value(7)); }).detach();
        return true;
    }
    return false;
}

template <class Condition> bool wait_until(Condition condition) {
    return omba::testing::wait_until(condition, std::chrono::minutes(2), std::chrono::milliseconds(2));
}

class Bridge : public ::testing::Test {
protected:
    void SetUp() override { start({}); }

    void start(BridgeOptions options) {
        server.reset();
        options.dispatcher = echo_dispatcher;
        options.app = app;
        server = must(BridgeServer::start(std::move(options)));
    }

    httplib::Client client() const {
        httplib::Client c("127.0.0.1", server->port());
        c.set_read_timeout(120, 0);
        return c;
    }

    httplib::Headers good() const { return {{"X-Omba-Token", server->token().reveal()}}; }

    httplib::Result post(const std::string& path, const std::string& body, httplib::Headers headers,
                         const char* type = "application/json") {
        return client().Post(path.c_str(), headers, body, type);
    }

    static std::string body_of(const httplib::Result& r) { return r ? r->body : "<no response>"; }
    static int status_of(const httplib::Result& r) { return r ? r->status : -1; }

    AppHandle app = AppHandle::create();
    std::unique_ptr<BridgeServer> server;
};

TEST_F(Bridge, TransportRefusals) {
    const std::string token = server->token().reveal();
    const std::string host = "127.0.0.1:" + std::to_string(server->port());
    struct Row {
        const char* desc;
        httplib::Headers headers;
        int status;
    };
    const Row rows[] = {
        {"no token", {}, 401},
        {"a wrong token", {{"X-Omba-Token", std::string(token.size(), 'a')}}, 401},
        {"a token cut short", {{"X-Omba-Token", token.substr(1)}}, 401},
        {"an empty token", {{"X-Omba-Token", ""}}, 401},
        {"a foreign Host", {{"X-Omba-Token", token}, {"Host", "evil.test:" + std::to_string(server->port())}}, 403},
        {"localhost as Host", {{"X-Omba-Token", token}, {"Host", "localhost:" + std::to_string(server->port())}}, 403},
        {"a foreign Origin", {{"X-Omba-Token", token}, {"Origin", "http://evil.test"}}, 403},
        {"another port's Origin", {{"X-Omba-Token", token}, {"Origin", "http://127.0.0.1:1"}}, 403},
        {"the null Origin", {{"X-Omba-Token", token}, {"Origin", "null"}}, 403},
        {"the page's own Origin", {{"X-Omba-Token", token}, {"Origin", server->origin()}}, 200},
        {"no Origin", {{"X-Omba-Token", token}}, 200},
    };
    for (const Row& row : rows) {
        httplib::Result r = post("/bridge/invoke/echo", "{}", row.headers);
        EXPECT_EQ(status_of(r), row.status) << row.desc << ": " << body_of(r);
        if (r) {
            EXPECT_FALSE(r->has_header("Access-Control-Allow-Origin")) << row.desc;
        }
    }
    EXPECT_EQ(status_of(post("/bridge/invoke/echo?token=" + token, "{}", {})), 401)
        << "only the event stream takes the token in its address";
    httplib::Result options = client().Options("/bridge/invoke/echo", {{"Origin", "http://evil.test"}});
    EXPECT_EQ(status_of(options), 403) << "no preflight is ever granted";
}

TEST_F(Bridge, CallsAreAnsweredAsValues) {
    struct Row {
        const char* desc;
        std::string path;
        std::string body;
        const char* type;
        int status;
        std::string reply;
    };
    const Row rows[] = {
        {"a result", "/bridge/invoke/echo", R"({"b":1,"a":[true]})", "application/json", 200,
         R"({"ok":true,"result":{"a":[true],"b":1}})"},
        {"an empty body is no arguments", "/bridge/invoke/echo", "", "application/json", 200,
         R"({"ok":true,"result":{}})"},
        {"a refusal is a value", "/bridge/invoke/fail", "{}", "application/json", 200,
         R"({"error":"locked: ask first","ok":false})"},
        {"an answer from another thread", "/bridge/invoke/later", "{}", "application/json", 200,
         R"({"ok":true,"result":7})"},
        {"a name no command has", "/bridge/invoke/Echo", "{}", "application/json", 200,
         R"({"error":"Command Echo not found","ok":false})"},
        {"a trailing blank, percent-encoded", "/bridge/invoke/echo%20", "{}", "application/json", 200,
         R"({"error":"Command echo  not found","ok":false})"},
        {"bytes", "/bridge/invoke/echo", "\x01raw", "application/octet-stream", 200,
         "{\"ok\":true,\"result\":\"bytes:\\u0001raw\"}"},
        {"malformed JSON", "/bridge/invoke/echo", "{\"a\":", "application/json", 400,
         R"({"error":"malformed arguments: EOF while parsing a value at line 1 column 5"})"},
        {"not an object", "/bridge/invoke/echo", "[1]", "application/json", 400,
         R"({"error":"the arguments must be a JSON object"})"},
        {"no such bridge path", "/bridge/other", "{}", "application/json", 404, R"({"error":"not found"})"},
    };
    for (const Row& row : rows) {
        httplib::Result r = post(row.path, row.body, good(), row.type);
        EXPECT_EQ(status_of(r), row.status) << row.desc;
        EXPECT_EQ(body_of(r), row.reply) << row.desc;
    }
}

TEST_F(Bridge, OversizedBodiesAreRefusedAndTheServerGoesOn) {
    BridgeOptions options;
    options.max_body = 1024;
    start(std::move(options));
    httplib::Result big = post("/bridge/invoke/echo", "{\"a\":\"" + std::string(4096, 'x') + "\"}", good());
    EXPECT_EQ(status_of(big), 413);
    EXPECT_EQ(status_of(post("/bridge/invoke/echo", "{}", good())), 200);
}

TEST_F(Bridge, ManyConcurrentCallsAreEachAnsweredOnce) {
    std::vector<std::thread> threads;
    std::atomic<int> right{0};
    for (int i = 0; i < 48; ++i)
        threads.emplace_back([&, i] {
            const std::string body = "{\"n\":" + std::to_string(i) + "}";
            httplib::Result r = post(i % 2 ? "/bridge/invoke/later" : "/bridge/invoke/echo", body, good());
            const std::string want =
                i % 2 ? R"({"ok":true,"result":7})" : "{\"ok\":true,\"result\":{\"n\":" + std::to_string(i) + "}}";
            if (status_of(r) == 200 && r->body == want)
                ++right;
            else
                ADD_FAILURE() << i << ": " << status_of(r) << " " << (r ? r->body : httplib::to_string(r.error()));
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(right.load(), 48);
}

TEST_F(Bridge, EventsArriveAsServerSentEvents) {
    std::mutex mutex;
    std::string received;
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        httplib::Client c = client();
        const std::string path = "/bridge/events?token=" + server->token().reveal();
        c.Get(path.c_str(), [&](const char* data, size_t length) {
            std::lock_guard lock(mutex);
            received.append(data, length);
            return !stop.load();
        });
    });
    ASSERT_TRUE(wait_until([&] { return app.events()->listener_count() == 1; }));
    json::Object payload;
    payload.set("url", json::Value("https://a.test/x"));
    app.emit("monitor://signal", json::Value(payload));
    app.emit("monitor://intervention", json::Value());
    const std::string want = "event: monitor://signal\ndata: {\"url\":\"https://a.test/x\"}\n\n"
                             "event: monitor://intervention\ndata: null\n\n";
    EXPECT_TRUE(wait_until([&] {
        std::lock_guard lock(mutex);
        return received.find(want) != std::string::npos;
    })) << received;
    stop = true;
    app.emit("monitor://signal", json::Value(1)); // lets the reader see the stop
    reader.join();
    EXPECT_TRUE(wait_until([&] { return app.events()->listener_count() == 0; })) << "the stream let go of its listener";

    httplib::Result refused = client().Get("/bridge/events");
    EXPECT_EQ(status_of(refused), 401) << "the stream needs the token too";
}

TEST_F(Bridge, StoppingEndsOpenEventStreams) {
    std::atomic<bool> ended{false};
    std::thread reader([&] {
        httplib::Client c = client();
        const std::string path = "/bridge/events?token=" + server->token().reveal();
        c.Get(path.c_str(), [&](const char*, size_t) { return true; });
        ended = true;
    });
    ASSERT_TRUE(wait_until([&] { return app.events()->listener_count() == 1; }));
    server.reset();
    reader.join();
    EXPECT_TRUE(ended.load());
}

TEST_F(Bridge, ThePageIsServedOutsideTheBridgeOnly) {
    std::atomic<int> served{0};
    BridgeOptions options;
    options.fallback = [&](const httplib::Request& request, httplib::Response& response) {
        ++served;
        response.set_content("page " + request.path, "text/plain");
    };
    start(std::move(options));
    httplib::Result page = client().Get("/index.html");
    EXPECT_EQ(body_of(page), "page /index.html") << "no token for the page itself";
    EXPECT_EQ(status_of(client().Get("/bridge/nothing", good())), 404);
    EXPECT_EQ(status_of(client().Get("/index.html", {{"Host", "evil.test"}})), 403)
        << "the Host is checked for the page too";
    EXPECT_EQ(served.load(), 1);
    server->set_fallback(
        [](const httplib::Request&, httplib::Response& response) { response.set_content("second", "text/plain"); });
    EXPECT_EQ(body_of(client().Get("/")), "second");
}

TEST_F(Bridge, TestRoutesNeedATestModeAndTheToken) {
    BridgeOptions without;
    without.test_routes.push_back({"GET", "/test/ping", [](const httplib::Request&, httplib::Response& response) {
                                       response.set_content("pong", "text/plain");
                                   }});
    without.dispatcher = echo_dispatcher;
    Result<std::unique_ptr<BridgeServer>> refused = BridgeServer::start(std::move(without));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message, "test routes need an explicit test mode");

    BridgeOptions with;
    with.test_mode = TestMode::Enabled;
    with.test_routes.push_back({"GET", "/test/ping", [](const httplib::Request&, httplib::Response& response) {
                                    response.set_content("pong", "text/plain");
                                }});
    start(std::move(with));
    EXPECT_EQ(status_of(client().Get("/test/ping")), 401);
    EXPECT_EQ(body_of(client().Get("/test/ping", good())), "pong");
}

} // namespace
} // namespace omba::shell
