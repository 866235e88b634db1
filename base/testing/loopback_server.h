#pragma once

// A loopback HTTP server of the tests', a Python script built on
// loopback_server.py: started for one test, asked on its control paths
// "/__control/{what}", stopped and reaped with the scope.

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "base/http/client.h"
#include "base/testing/python_process.h"

namespace omba::testkit {

class LoopbackServer {
public:
    /// Starts `script`; answers to control requests may be `max_body` bytes long.
    LoopbackServer(const std::string& script, size_t max_body)
        : m_server(script), m_client{http::Limits{10000, 5000, max_body}} {
        EXPECT_GT(m_server.port(), 0) << script << " did not start";
    }

    int port() const { return m_server.port(); }
    /// "http://127.0.0.1:{port}"
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port()); }

    /// The body of the answer to `method` on "/__control/{what}"; empty, and
    /// the test failed, when the server did not answer.
    std::string control(const std::string& method, const std::string& what, std::string body = "") {
        http::Request request;
        request.method = method;
        request.url = url() + "/__control/" + what;
        request.body = std::move(body);
        Result<http::Response> response = m_client.send(request);
        EXPECT_TRUE(response.ok()) << (response.ok() ? "" : response.error().message);
        return response.ok() ? response->body : "";
    }

private:
    PythonServer m_server;
    http::Client m_client;
};

} // namespace omba::testkit
