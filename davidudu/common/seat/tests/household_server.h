#pragma once

// The household backend of household_server.py on loopback, started for one
// test and stopped with it. `setup` configures seats, the policy and the
// misbehaviour of each function; `calls` and `events` give back what it saw.

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/http/client.h"
#include "base/json/json.h"

extern char** environ;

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
    HouseholdServer() {
        int out[2];
        if (::pipe(out) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        const std::string script = std::string(OMBA_SOURCE_DIR) + "/davidudu/common/seat/tests/household_server.py";
        char* argv[] = {const_cast<char*>("/usr/bin/python3"), const_cast<char*>(script.c_str()), nullptr};
        if (posix_spawn(&m_pid, "/usr/bin/python3", &actions, nullptr, argv, environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        // The first line is the port; the interpreter gets ten seconds.
        std::string line;
        pollfd fd{out[0], POLLIN, 0};
        while (line.find('\n') == std::string::npos && ::poll(&fd, 1, 10000) > 0) {
            char buffer[64];
            const ssize_t n = ::read(out[0], buffer, sizeof buffer);
            if (n <= 0)
                break;
            line.append(buffer, static_cast<size_t>(n));
        }
        ::close(out[0]);
        m_port = std::atoi(line.c_str());
        EXPECT_GT(m_port, 0) << "the household server did not start";
    }
    ~HouseholdServer() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
        }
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

    pid_t m_pid = -1;
    int m_port = 0;
    http::Client m_client{http::Limits{10000, 5000, 16u << 20}};
};

} // namespace omba::davidudu::seat::testing
