#pragma once

// The scripted loopback server of fake_server.py, started for one test and
// stopped with it. Answers are queued with `script`; `requests` gives back
// what the server saw.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json/json.h"
#include "base/testing/loopback_server.h"
#include "inference/tests/process.h"

namespace omba::inference::testing {

struct Answer {
    Answer(int status_, std::string body_, std::vector<std::pair<std::string, std::string>> headers_ = {},
           int delay_ms_ = 0)
        : status(status_), body(std::move(body_)), headers(std::move(headers_)), delay_ms(delay_ms_) {}

    int status;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    int delay_ms;
};

struct SeenRequest {
    std::string method;
    std::string path;
    json::Value headers; ///< an object, names in lower case
    std::string body;

    std::optional<std::string> header(std::string_view name) const {
        const json::Value* value = headers.find(name);
        return value != nullptr && value->is_string() ? std::optional<std::string>(value->as_string()) : std::nullopt;
    }
    json::Value json_body() const {
        Result<json::Value> value = json::parse(body);
        return value.ok() ? *value : json::Value();
    }
};

class FakeServer {
public:
    FakeServer() : m_server(source_path("inference/tests/fake_server.py"), 64u << 20) {}
    FakeServer(const FakeServer&) = delete;
    FakeServer& operator=(const FakeServer&) = delete;

    /// "http://127.0.0.1:{port}"
    std::string base() const { return m_server.url(); }

    void script(const std::vector<Answer>& answers) {
        json::Array list;
        for (const Answer& a : answers) {
            json::Object headers;
            for (const auto& [name, value] : a.headers)
                headers.set(name, json::Value(value));
            json::Object entry;
            entry.set("status", json::Value(a.status));
            entry.set("body", json::Value(a.body));
            entry.set("headers", json::Value(std::move(headers)));
            entry.set("delay_ms", json::Value(a.delay_ms));
            list.push_back(json::Value(std::move(entry)));
        }
        control("script", json::write_compact(json::Value(std::move(list))));
    }

    std::vector<SeenRequest> requests() {
        std::vector<SeenRequest> out;
        Result<json::Value> log = json::parse(control("log", ""));
        if (!log.ok() || !log->is_array())
            return out;
        for (const json::Value& entry : log->as_array())
            out.push_back({entry.find("method")->as_string(), entry.find("path")->as_string(), *entry.find("headers"),
                           entry.find("body")->as_string()});
        return out;
    }

    void reset() { control("reset", ""); }

private:
    std::string control(const std::string& what, std::string body) {
        return m_server.control(what == "log" ? "GET" : "POST", what, std::move(body));
    }

    testkit::LoopbackServer m_server;
};

} // namespace omba::inference::testing
