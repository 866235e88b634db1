// The checked-in case tables are exactly what the generator writes from the
// installed ICU; after an ICU upgrade, rebuild the target
// omba_text_regenerate_tables and commit the result.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

std::string run(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return out;
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    EXPECT_EQ(pclose(pipe), 0) << command;
    return out;
}

TEST(CaseTablesTest, CheckedInTablesAreWhatTheGeneratorWrites) {
    const std::string checked_in = read_file(std::string(OMBA_SOURCE_DIR) + "/base/text/unicode_case_data.inc");
    ASSERT_FALSE(checked_in.empty());
    const std::string generated = run(std::string("'") + OMBA_TEXT_CASE_TABLES_GEN + "' 2>/dev/null");
    ASSERT_FALSE(generated.empty());
    EXPECT_TRUE(generated == checked_in)
        << "base/text/unicode_case_data.inc is stale: rebuild the target omba_text_regenerate_tables";
}

} // namespace
