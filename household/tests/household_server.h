#pragma once

// The household backend of household_server.py on loopback, started for one
// test and stopped with it. `setup` configures seats, the policy and the
// misbehaviour of each function; `calls` and `events` give back what it saw.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "base/json/json.h"
#include "base/testing/loopback_server.h"

namespace omba::household::testing {

/// Waits, within a generous bound (two minutes), until `done` holds: the
/// household's calls arrive from threads of their own.
template <class Done> bool wait_until(Done&& done) {
    for (int i = 0; i < 1200; ++i) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

struct SeenCall {
    std::string url;  ///< "/api/query" or "/api/mutation"
    std::string path; ///< the function, "seats:getPolicy"
    json::Value args;
    json::Value format;
    std::string content_type;
    std::string body;  ///< the request body as it arrived (empty for an upload)
    uint64_t size = 0; ///< an upload's byte count
    std::string file;  ///< where an upload was stored, when the setup gave "upload_dir"
};

class HouseholdServer {
public:
    HouseholdServer() : m_server(std::string(OMBA_SOURCE_DIR) + "/household/tests/household_server.py", 16u << 20) {}
    HouseholdServer(const HouseholdServer&) = delete;
    HouseholdServer& operator=(const HouseholdServer&) = delete;

    /// "http://127.0.0.1:{port}"
    std::string url() const { return m_server.url(); }
    int port() const { return m_server.port(); }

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
            out.push_back(seen(entry));
        return out;
    }

    /// The tamper events the household stored, in arrival order.
    json::Array events() {
        Result<json::Value> list = json::parse(control("events", ""));
        return list.ok() && list->is_array() ? list->as_array() : json::Array();
    }

private:
    static SeenCall seen(const json::Value& entry) {
        SeenCall call{entry.find("url")->as_string(),
                      entry.find("path")->as_string(),
                      *entry.find("args"),
                      *entry.find("format"),
                      entry.find("content_type")->as_string(),
                      entry.find("body")->as_string(),
                      0,
                      ""};
        if (const json::Value* size = entry.find("size");
            size != nullptr && size->type() == json::Value::Type::Unsigned)
            call.size = size->as_unsigned();
        if (const json::Value* file = entry.find("file"); file != nullptr && file->is_string())
            call.file = file->as_string();
        return call;
    }

    std::string control(const std::string& what, std::string body) {
        return m_server.control(what == "log" || what == "events" ? "GET" : "POST", what, std::move(body));
    }

    testkit::LoopbackServer m_server;
};

} // namespace omba::household::testing
