#pragma once

// The household backend of household_server.py on loopback, started for one
// test and stopped with it. `setup` configures seats, the policy and the
// misbehaviour of each function; `calls` and `events` give back what it saw.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/http/client.h"
#include "base/json/json.h"
#include "base/testing/python_process.h"

namespace omba::davidudu::seat::testing {

struct SeenCall {
    std::string url;  ///< "/api/query" or "/api/mutation"
    std::string path; ///< the function, "seats:getPolicy"
    json::Value args;
    json::Value format;
    std::string content_type;
};

class HouseholdServer {
public:
    HouseholdServer() : m_server(std::string(OMBA_SOURCE_DIR) + "/davidudu/common/seat/tests/household_server.py") {
        m_port = m_server.port();
        EXPECT_GT(m_port, 0) << "the household server did not start";
    }
    HouseholdServer(const HouseholdServer&) = delete;
    HouseholdServer& operator=(const HouseholdServer&) = delete;

    /// "http://127.0.0.1:{port}"
    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port); }
    int port() const { return m_port; }

    /// Members as household_server.py's "setup" takes them.
    void setup(const json::Value& config) { control("setup", json::write_compact(config)); }
    void revoke(const std::string& seat) {
        json::Object body;
        body.set("seat", json::Value(seat));
        control("revoke", json::write_compact(json::Value(std::move(body))));
    }

    std::vector<SeenCall> calls() {
        std::vector<SeenCall> out;
        Result<json::Value> log = json::parse(control("log", ""));
        if (!log.ok() || !log->is_array())
            return out;
        for (const json::Value& entry : log->as_array())
            out.push_back({entry.find("url")->as_string(), entry.find("path")->as_string(), *entry.find("args"),
                           *entry.find("format"), entry.find("content_type")->as_string()});
        return out;
    }

    /// The tamper events the household stored, in arrival order.
    json::Array events() {
        Result<json::Value> list = json::parse(control("events", ""));
        return list.ok() && list->is_array() ? list->as_array() : json::Array();
    }

private:
    std::string control(const std::string& what, std::string body) {
        http::Request request;
        request.method = what == "log" || what == "events" ? "GET" : "POST";
        request.url = url() + "/__control/" + what;
        request.body = std::move(body);
        Result<http::Response> response = m_client.send(request);
        EXPECT_TRUE(response.ok()) << (response.ok() ? "" : response.error().message);
        return response.ok() ? response->body : "";
    }

    testkit::PythonServer m_server;
    int m_port = 0;
    http::Client m_client{http::Limits{10000, 5000, 16u << 20}};
};

} // namespace omba::davidudu::seat::testing
