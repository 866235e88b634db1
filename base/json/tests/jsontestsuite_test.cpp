// Every parsing case of the public JSONTestSuite, held against the answers
// recorded beside this file: for each file, "ok" and the value's compact text,
// or "error" and the exact error text. Accepted ("y_") cases must read and
// refused ("n_") cases must fail; the recorded texts keep every reading
// error and every written value byte for byte as they were.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "base/json/json.h"

namespace omba::json {
namespace {

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::filesystem::path suite_folder() {
    const char* data = std::getenv("OMBA_TESTDATA");
    // The public test data sits beside the checkout, in shared/ next to the project root.
    std::filesystem::path root =
        data != nullptr ? std::filesystem::path(data) : std::filesystem::path(OMBA_SOURCE_DIR) / ".." / "shared" / "testdata";
    return root / "jsontestsuite" / "test_parsing";
}

std::string answer(std::string_view text) {
    Result<Value> value = parse(text);
    return value.ok() ? "ok " + write_compact(*value) : "error " + value.error().message;
}

TEST(JsonTestSuite, EveryCaseAnswersAsRecorded) {
    const std::filesystem::path folder = suite_folder();
    ASSERT_TRUE(std::filesystem::is_directory(folder)) << folder << " (set OMBA_TESTDATA to the test data folder)";
    std::map<std::string, std::string> expected;
    std::istringstream lines(
        read_file(std::filesystem::path(OMBA_SOURCE_DIR) / "base/json/tests/jsontestsuite_expected.txt"));
    for (std::string line; std::getline(lines, line);) {
        size_t tab = line.find('\t');
        ASSERT_NE(tab, std::string::npos) << line;
        expected[line.substr(0, tab)] = line.substr(tab + 1);
    }
    size_t seen = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        const std::string got = answer(read_file(entry.path()));
        ++seen;
        auto it = expected.find(name);
        ASSERT_NE(it, expected.end()) << name << " has no recorded answer";
        EXPECT_EQ(got, it->second) << name;
        if (name.starts_with("y_")) {
            EXPECT_TRUE(got.starts_with("ok ")) << name << ": " << got;
        }
        if (name.starts_with("n_")) {
            EXPECT_TRUE(got.starts_with("error ")) << name << ": " << got;
        }
    }
    EXPECT_EQ(seen, expected.size()) << "cases recorded but missing from " << folder;
}

} // namespace
} // namespace omba::json
