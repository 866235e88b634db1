#pragma once

// A loopback HTTPS model hub for download tests: a certificate authority made
// with openssl for the test, a server certificate for 127.0.0.1 signed by it,
// and model_hub.py serving routes the test writes. Nothing leaves loopback.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "base/io/tests/test_folder.h"
#include "base/json/json.h"
#include "base/testing/process.h"
#include "base/testing/python_process.h"

namespace omba::mirel::testing {

/// The certificates, made once per test binary.
inline const std::filesystem::path& certificates() {
    static const io::testing::TestFolder folder; // removed at exit
    static const bool made = [] {
        const std::string dir = folder.path().string();
        const std::string script =
            "set -e; cd '" + dir +
            "'; openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key "
            "-out ca.pem -days 2 -subj /CN=omba-test-ca -addext basicConstraints=critical,CA:TRUE "
            "-addext keyUsage=critical,keyCertSign 2>/dev/null; "
            "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout server.key "
            "-out server.csr -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 2>/dev/null; "
            "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 "
            "-copy_extensions copyall 2>/dev/null";
        testkit::Process openssl({"/bin/sh", "-c", script});
        EXPECT_EQ(openssl.wait_exit(std::chrono::seconds(60)), 0) << "the test certificates were not made";
        return true;
    }();
    (void)made;
    return folder.path();
}

class Hub {
public:
    Hub()
        : m_process({OMBA_SOURCE_DIR "/duvire/mirel/tests/model_hub.py", (certificates() / "server.pem").string(),
                     (certificates() / "server.key").string(), prepared(m_folder / "routes.json"),
                     prepared(m_folder / "log")}) {
        if (m_process.wait_for_output("\n", std::chrono::seconds(20)))
            m_port = std::atoi(m_process.out().c_str());
        EXPECT_GT(m_port, 0) << "the model hub did not start";
    }
    ~Hub() {
        if (m_process.signal(SIGTERM))
            (void)m_process.wait_exit(std::chrono::seconds(10));
    }
    Hub(const Hub&) = delete;
    Hub& operator=(const Hub&) = delete;

    /// "https://127.0.0.1:{port}"
    std::string address() const { return "https://127.0.0.1:" + std::to_string(port()); }
    int port() const { return m_port; }
    std::string ca_file() const { return (certificates() / "ca.pem").string(); }

    /// Serves `file` at `path` the way `mode` says (see model_hub.py).
    void route(const std::string& path, const std::filesystem::path& file, const std::string& mode = "honour") {
        m_routes.set(path,
                     json::Object::from_members({{"file", json::Value(file.string())}, {"mode", json::Value(mode)}}));
        write_routes(json::write_compact(m_routes));
    }
    void clear_routes() {
        m_routes = json::Object();
        write_routes("{}");
    }

    /// The requests so far, one {"path", "range"} object each.
    std::vector<json::Value> requests() const {
        std::vector<json::Value> lines;
        std::ifstream in(m_folder / "log");
        for (std::string line; std::getline(in, line);)
            if (Result<json::Value> parsed = json::parse(line); parsed.ok())
                lines.push_back(std::move(parsed).value());
        return lines;
    }
    void clear_requests() { std::ofstream(m_folder / "log", std::ios::trunc); }

private:
    static std::string prepared(const std::filesystem::path& path) {
        std::ofstream(path) << (path.filename() == "routes.json" ? "{}" : "");
        return path.string();
    }
    void write_routes(const std::string& text) {
        std::ofstream out(m_folder / "routes.tmp", std::ios::trunc);
        out << text;
        out.close();
        std::filesystem::rename(m_folder / "routes.tmp", m_folder / "routes.json");
    }

    io::testing::TestFolder m_folder; // routes and log; made before the server starts
    json::Object m_routes;
    testkit::PythonProcess m_process;
    int m_port = 0;
};

} // namespace omba::mirel::testing
