#include "base/http/client.h"

#include <gtest/gtest.h>

#include "inference/tests/fake_server.h"

namespace omba::http {
namespace testing = inference::testing;
namespace {

TEST(HttpClient, LoopbackRule) {
    const struct {
        const char* url;
        bool credential;
    } cases[] = {
        {"http://127.0.0.1:8080/v1", true},
        {"http://127.0.0.1", true},
        {"http://localhost/v1", true},
        {"http://localhost:11434/v1/chat/completions", true},
        {"http://[::1]:9/x", true},
        {"http://127.0.0.1.example.test/v1", false},
        {"http://localhost.example.test/", false},
        {"http://127.0.0.10/", false},
        {"http://localhost@evil.example.test/", false},
        {"http://127.0.0.1:1@evil.example.test/", false},
        {"http://::1/", false},
        {"http://example.test/v1", false},
        {"https://api.example.test/v1", true},
        {"https://key@api.example.test/v1", false},
        {"ftp://127.0.0.1/", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(credential_allowed(c.url).ok(), c.credential) << c.url;
}

TEST(HttpClient, CredentialNeverGoesOverPlainHttpElsewhere) {
    Client client(Limits{2000, 2000, 1024});
    Request request;
    request.url = "http://192.0.2.1/v1/chat/completions"; // a documentation address; never reached
    request.headers = {{"authorization", "Bearer sk-secret"}};
    request.carries_credential = true;
    Result<Response> response = client.send(request);
    ASSERT_FALSE(response.ok());
    EXPECT_EQ(response.error().message,
              "refusing to send a credential over plain http to a host other than this machine");
}

TEST(HttpClient, ExchangeWithLoopbackServer) {
    testing::FakeServer server;
    server.script({{201, R"({"ok":true})", {{"Retry-After", "7"}, {"X-Thing", "a"}}},
                   {302, "moved", {{"Location", server.base() + "/elsewhere"}}}});
    Client client(Limits{5000, 5000, 1024});
    Request request;
    request.url = server.base() + "/v1/chat/completions";
    request.headers = {{"content-type", "application/json"}, {"authorization", "Bearer k"}};
    request.body = R"({"model":"m"})";
    request.carries_credential = true;
    Result<Response> response = client.send(request);
    ASSERT_TRUE(response.ok()) << response.error().message;
    EXPECT_EQ(response->status, 201);
    EXPECT_EQ(response->body, R"({"ok":true})");
    EXPECT_EQ(response->header("retry-after"), "7");
    EXPECT_EQ(response->header("X-THING"), "a");
    EXPECT_EQ(response->body_error, std::nullopt);

    // A redirect is handed back as it is, never followed.
    Result<Response> redirect = client.send(request);
    ASSERT_TRUE(redirect.ok());
    EXPECT_EQ(redirect->status, 302);
    const std::vector<testing::SeenRequest> seen = server.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].path, "/v1/chat/completions");
    EXPECT_EQ(seen[0].header("authorization"), "Bearer k");
    EXPECT_EQ(seen[0].body, R"({"model":"m"})");
}

TEST(HttpClient, LongBodiesAndSlowServers) {
    testing::FakeServer server;
    server.script({{200, std::string(5000, 'x')}, {200, "late", {}, 3000}});
    Client client(Limits{700, 700, 1024});
    Request request;
    request.method = "GET";
    request.url = server.base() + "/models";
    Result<Response> big = client.send(request);
    ASSERT_TRUE(big.ok());
    EXPECT_EQ(big->status, 200);
    EXPECT_EQ(big->body_error, "the answer is longer than 1024 bytes");
    EXPECT_LE(big->body.size(), 1024u);

    Result<Response> slow = client.send(request);
    ASSERT_FALSE(slow.ok());
    EXPECT_NE(slow.error().message.find("timed out"), std::string::npos) << slow.error().message;
}

TEST(HttpClient, NothingListening) {
    Client client(Limits{2000, 2000, 1024});
    Request request;
    request.url = "http://127.0.0.1:1/x";
    Result<Response> response = client.send(request);
    ASSERT_FALSE(response.ok());
    EXPECT_FALSE(response.error().message.empty());
}

} // namespace
} // namespace omba::http
