// Where a credential may go, decided on the host libcurl connects to: a
// recording server on 127.0.0.1 (the meant host) and one on 127.0.0.2 (this
// machine, but not a host that the rule for credentials names) show what
// reaches each of them for addresses built to fool a reading by prefix.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/http/client.h"
#include "base/json/json.h"
#include "base/testing/python_process.h"

namespace omba::http {
namespace {

constexpr const char* kSecret = "sk-SECRET-never-elsewhere";

/// address_recorder.py, started for one test.
class Recorder {
public:
    Recorder() : m_process({std::string(OMBA_SOURCE_DIR) + "/base/http/tests/address_recorder.py"}) {
        if (m_process.wait_for_output("\n")) {
            const std::string& out = m_process.out();
            m_meant = std::atoi(out.c_str());
            const size_t space = out.find(' ');
            if (space != std::string::npos)
                m_other = std::atoi(out.c_str() + space + 1);
        }
        EXPECT_GT(m_meant, 0) << "the recorder did not start";
        EXPECT_GT(m_other, 0) << "the recorder did not start";
    }
    ~Recorder() {
        if (m_process.signal(SIGTERM))
            (void)m_process.wait_exit(std::chrono::seconds(10));
    }

    /// `pattern` with "{meant}" and "{other}" replaced by the two ports.
    std::string address(std::string pattern) const {
        for (auto [mark, port] : {std::pair{"{meant}", m_meant}, std::pair{"{other}", m_other}}) {
            for (size_t at = pattern.find(mark); at != std::string::npos; at = pattern.find(mark))
                pattern.replace(at, std::string_view(mark).size(), std::to_string(port));
        }
        return pattern;
    }

    /// What reached each listener since the last reset: the requests'
    /// authorization headers.
    std::pair<std::vector<std::string>, std::vector<std::string>> reached() {
        const std::string log = control("GET", "log");
        Result<json::Value> parsed = json::parse(log);
        std::pair<std::vector<std::string>, std::vector<std::string>> out;
        if (!parsed.ok()) {
            ADD_FAILURE() << "the recorder's log does not parse: " << log;
            return out;
        }
        for (auto [name, list] : {std::pair{"meant", &out.first}, std::pair{"other", &out.second}}) {
            for (const json::Value& seen : parsed->find(name)->as_array()) {
                const json::Value* header = seen.find("headers")->find("authorization");
                list->push_back(header != nullptr ? header->as_string() : "(none)");
            }
        }
        return out;
    }
    void reset() { (void)control("POST", "reset"); }

private:
    std::string control(const std::string& method, const std::string& what) {
        Request request;
        request.method = method;
        request.url = "http://127.0.0.1:" + std::to_string(m_meant) + "/__control/" + what;
        Result<Response> response = Client(Limits{10000, 5000, 1u << 20}).send(request);
        EXPECT_TRUE(response.ok()) << (response.ok() ? "" : response.error().message);
        return response.ok() ? response->body : "";
    }

    testkit::PythonProcess m_process;
    int m_meant = 0;
    int m_other = 0;
};

TEST(HttpCredentialAddress, OnlyTheMeantHostEverSeesTheCredential) {
    Recorder recorder;
    const std::string refused_http = "refusing to send a credential over plain http to a host other than this machine";
    const std::string refused_user = "refusing to send a credential to an address with a user name or password in it";
    static constexpr std::string_view kNamesOnly[] = {"127.0.0.1", "localhost"};
    const struct {
        const char* desc;
        const char* address;
        std::string error{}; ///< empty: the meant listener is reached
        std::span<const std::string_view> hosts = kLoopbackHosts;
        bool carries_credential = true;
    } cases[] = {
        {"this machine by its address", "http://127.0.0.1:{meant}/v1"},
        {"this machine by name", "http://localhost:{meant}/v1"},
        {"a scheme in capitals is still plain http here", "HTTP://127.0.0.1:{meant}/v1"},
        {"percent-encoding that libcurl reads as this machine", "http://127.0.0.%31:{meant}/v1"},
        {"an @ after the host belongs to the fragment", "http://127.0.0.1:{meant}/v1#@127.0.0.2:{other}/"},
        {"an @ in the query", "http://127.0.0.1:{meant}/v1?to=@127.0.0.2:{other}"},
        {"this machine as a user name and a port as the password", "http://127.0.0.1:1@127.0.0.2:{other}/v1",
         refused_user},
        {"localhost as a user name", "http://localhost@127.0.0.2:{other}/v1", refused_user},
        {"localhost and a port as user information", "http://localhost:{meant}@127.0.0.2:{other}/v1", refused_user},
        {"a backslash before the @", "http://127.0.0.1\\@127.0.0.2:{other}/v1", refused_user},
        {"a semicolon in the user information", "http://127.0.0.1;x@127.0.0.2:{other}/v1", refused_user},
        {"user information before the meant host", "http://key@127.0.0.1:{meant}/v1", refused_user},
        {"empty user information", "http://@127.0.0.1:{meant}/v1", refused_user},
        {"user information over https", "https://u:p@127.0.0.1:{meant}/v1", refused_user},
        {"another host of this machine", "http://127.0.0.2:{other}/v1", refused_http},
        {"percent-encoding that libcurl reads as another host", "http://127.0.0.%32:{other}/v1", refused_http},
        {"an IPv4-mapped address in brackets", "http://[::ffff:127.0.0.2]:{other}/v1", refused_http},
        {"a bracketed IPv4 address", "http://[127.0.0.1]:{meant}/v1", "the address cannot be read: Bad IPv6 address"},
        {"a port past 65535", "http://127.0.0.1:99999/v1",
         "the address cannot be read: Port number was not a decimal number between 0 and 65535"},
        {"a signed port", "http://127.0.0.1:+{meant}/v1",
         "the address cannot be read: Port number was not a decimal number between 0 and 65535"},
        {"a port with letters after it", "http://127.0.0.1:{meant}x/v1",
         "the address cannot be read: Port number was not a decimal number between 0 and 65535"},
        {"no scheme", "127.0.0.1/v1", "the address cannot be read: Bad scheme"},
        {"https only: this machine gets no plain http",
         "http://127.0.0.1:{meant}/",
         "refusing to send a credential over plain http",
         {}},
        {"https only, by name", "http://localhost:{meant}/", "refusing to send a credential over plain http", {}},
        {"two names of this machine", "http://localhost:{meant}/", "", kNamesOnly},
        {"a host name compares without case", "http://LocalHost:{meant}/", "", kNamesOnly},
        {"a request without a credential may go anywhere", "http://127.0.0.1:{meant}/", "", {}, false},
        {"a request without a credential keeps its user information", "http://u:p@127.0.0.1:{meant}/", "", {}, false},
    };
    const Client client(Limits{10000, 5000, 1u << 20});
    for (const auto& c : cases) {
        recorder.reset();
        Request request;
        request.url = recorder.address(c.address);
        request.headers = {{"authorization", std::string("Bearer ") + kSecret}};
        request.body = "{}";
        request.carries_credential = c.carries_credential;
        request.plain_http_hosts = c.hosts;
        Result<Response> response = client.send(request);
        const auto [meant, other] = recorder.reached();
        EXPECT_TRUE(other.empty()) << c.desc << ": " << request.url;
        if (c.error.empty()) {
            if (!response.ok()) {
                ADD_FAILURE() << c.desc << ": " << response.error().message;
                continue;
            }
            EXPECT_EQ(response->status, 200) << c.desc;
            EXPECT_EQ(meant, std::vector<std::string>{std::string("Bearer ") + kSecret}) << c.desc;
        } else {
            if (response.ok()) {
                ADD_FAILURE() << c.desc << ": " << request.url << " answered " << response->status;
                continue;
            }
            EXPECT_EQ(response.error().message, c.error) << c.desc;
            EXPECT_TRUE(meant.empty()) << c.desc;
        }
    }
}

TEST(HttpCredentialAddress, ReadByLibcurl) {
    const struct {
        const char* desc;
        const char* url;
        std::string scheme;
        std::string host;
        bool user_info;
        bool zone;
    } cases[] = {
        {"plain", "http://127.0.0.1:8/x", "http", "127.0.0.1", false, false},
        {"the user information is not the host", "http://127.0.0.1:1@example.test/", "http", "example.test", true,
         false},
        {"a number is an IPv4 address", "http://2130706433/", "http", "127.0.0.1", false, false},
        {"a short IPv4 address", "http://127.1/", "http", "127.0.0.1", false, false},
        {"brackets stay on an IPv6 address", "http://[::1]:9/", "http", "[::1]", false, false},
        {"a zone is not part of the host", "http://[::1%25lo]:9/", "http", "[::1]", false, true},
        {"the scheme in lower case", "HTTPS://Example.test/", "https", "Example.test", false, false},
    };
    for (const auto& c : cases) {
        Result<Address> address = read_address(c.url);
        ASSERT_TRUE(address.ok()) << c.desc << ": " << address.error().message;
        EXPECT_EQ(address->scheme, c.scheme) << c.desc;
        EXPECT_EQ(address->host, c.host) << c.desc;
        EXPECT_EQ(address->user_info, c.user_info) << c.desc;
        EXPECT_EQ(address->zone, c.zone) << c.desc;
    }
    EXPECT_EQ(read_address(std::string_view("http://127.0.0.1\0@example.test/", 32)).error().message,
              "the address cannot be read: it holds a NUL character");
    EXPECT_EQ(credential_allowed("http://[::1%25lo]:9/").error().message,
              "refusing to send a credential over plain http to a host other than this machine");
    EXPECT_EQ(credential_allowed("ftp://127.0.0.1/").error().message,
              "refusing to send a credential other than over https");
    EXPECT_TRUE(credential_allowed("https://api.example.test/v1").ok());
    EXPECT_TRUE(credential_allowed("http://[::1]:9/").ok());
}

} // namespace
} // namespace omba::http
