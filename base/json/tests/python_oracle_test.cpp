#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <cmath>
#include <unistd.h>

#include "base/json/json.h"

namespace omba::json {
namespace {

class RandomValues {
public:
    explicit RandomValues(uint32_t seed) : m_rng(seed) {}

    Value make(int depth) {
        int pick = pick_below(depth > 3 ? 6 : 8);
        switch (pick) {
        case 0: return Value();
        case 1: return Value(pick_below(2) == 1);
        case 2: return Value(static_cast<int64_t>(m_rng() >> 2) * (pick_below(2) ? 1 : -1) * static_cast<int64_t>(m_rng()));
        case 3: return Value(static_cast<uint64_t>(m_rng()) << 32 | m_rng());
        case 4: return Value(make_float());
        case 5: return Value(make_string());
        case 6: {
            Array array;
            int n = pick_below(5);
            for (int i = 0; i < n; ++i)
                array.push_back(make(depth + 1));
            return Value(std::move(array));
        }
        default: {
            std::vector<Member> members;
            int n = pick_below(6);
            for (int i = 0; i < n; ++i)
                members.emplace_back(make_string(), make(depth + 1));
            return Value(Object::from_members(std::move(members)));
        }
        }
    }

private:
    int pick_below(int n) { return static_cast<int>(m_rng() % static_cast<uint32_t>(n)); }

    // Python prints floats with an exponent below 1e-4 and from 1e16 on; in
    // between both writers must agree digit for digit.
    double make_float() {
        std::uniform_real_distribution<double> exponent(-4, 15.9);
        std::uniform_real_distribution<double> unit(1, 10);
        double v = unit(m_rng) * std::pow(10.0, std::floor(exponent(m_rng)));
        if (pick_below(4) == 0)
            v = std::floor(v);
        return pick_below(2) ? v : -v;
    }

    std::string make_string() {
        static const char* pieces[] = {"a", "Z", "0", " ", "\"", "\\", "/", "\b", "\f", "\n", "\r", "\t", "\x01",
                                       "\x1f", "\x7f", "\xc3\xa9", "\xe2\x80\x94", "\xe2\x80\xa8", "\xf0\x9f\x98\x80",
                                       "\xe4\xb8\xad", "\xce\xa3", "key", "\xc2\x85"};
        std::string s;
        int n = pick_below(8);
        for (int i = 0; i < n; ++i)
            s += pieces[pick_below(static_cast<int>(std::size(pieces)))];
        return s;
    }

    std::mt19937 m_rng;
};

std::string hex(std::string_view s) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out += digits[c >> 4];
        out += digits[c & 0xF];
    }
    return out;
}

TEST(CanonicalJson, AgreesWithPythonOnRandomValues) {
    std::filesystem::path file = std::filesystem::temp_directory_path() / ("omba_canonical_" + std::to_string(getpid()));
    {
        std::ofstream out(file);
        RandomValues random(20261218);
        for (int i = 0; i < 5000; ++i) {
            Value v = random.make(0);
            std::string compact = write_compact(v);
            // Our reader must take back what our writer wrote.
            ASSERT_EQ(must(parse(compact)), v) << compact;
            out << hex(compact) << '\t' << hex(canonical(v, NullMembers::Keep)) << '\t'
                << hex(canonical(v, NullMembers::Drop)) << '\n';
        }
    }
    std::string command = "/usr/bin/python3 " OMBA_SOURCE_DIR "/base/json/tests/canonical_oracle.py " + file.string();
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char buffer[4096];
    std::string output;
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe))
        output.append(buffer, n);
    int status = pclose(pipe);
    std::filesystem::remove(file);
    EXPECT_EQ(status, 0) << output;
    EXPECT_EQ(output, "ok 5000\n");
}

} // namespace
} // namespace omba::json
