#include "app/shell/front_end_scan.h"
#include "base/testing/process.h"
#include "shell_test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace omba::shell {
namespace {

namespace fs = std::filesystem;

TEST(FrontEndScan, References) {
    const std::string html = R"(<!doctype html><html><head>
        <link rel="icon" href="./assets/logo.png" />
        <script type="module" crossorigin src='./assets/app.js'></script>
        <link rel=stylesheet href=/assets/app.css>
        <!-- <script src="./assets/commented.js"></script> -->
        <script>const s = "<img src='./not-markup.png'>";</script>
        <a HREF="#top">top</a><img SRC="data:image/png;base64,AA==">
        </head></html>)";
    EXPECT_EQ(html_references(html), (std::vector<std::string>{"./assets/logo.png", "./assets/app.js", "/assets/app.css",
                                                               "#top", "data:image/png;base64,AA=="}));
}

TEST(FrontEndScan, ReferenceKeys) {
    struct Row {
        const char* page;
        const char* reference;
        const char* key;
    };
    const Row rows[] = {
        {"/index.html", "./assets/app.js", "/assets/app.js"},
        {"/index.html", "assets/app.js", "/assets/app.js"},
        {"/index.html", "/assets/app.js", "/assets/app.js"},
        {"/docs/index.html", "../assets/app.js", "/assets/app.js"},
        {"/index.html", "../../assets/app.js", "/assets/app.js"},
        {"/index.html", "./assets/app.js?v=2#x", "/assets/app.js"},
        {"/index.html", "#top", ""},
        {"/index.html", "https://example.test/x.js", ""},
        {"/index.html", "//example.test/x.js", ""},
        {"/index.html", "data:image/png;base64,AA==", ""},
        {"/index.html", "mailto:a@b", ""},
        {"/index.html", "./a:b.js", "/a:b.js"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(reference_key(row.page, row.reference), row.key) << row.page << " " << row.reference;
}

TEST(FrontEndScan, InlineScripts) {
    const std::string html = R"(<script src="a.js"></script><SCRIPT>one()</SCRIPT>
        <script type="module">two()</script ><style>script{}</style><!-- <script>three()</script> -->)";
    EXPECT_EQ(inline_scripts(html), (std::vector<std::string>{"one()", "two()"}));
    EXPECT_TRUE(inline_scripts("<html><body></body></html>").empty());
}

/// A front-end folder in a temporary place, filled by the test.
class PackTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_root = fs::temp_directory_path() / ("omba-pack-" + std::to_string(::getpid()) + "-" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_root);
        fs::create_directories(m_root / "dist" / "assets");
    }
    void TearDown() override { fs::remove_all(m_root); }

    void write(const std::string& relative, const std::string& bytes) {
        std::ofstream(m_root / "dist" / relative, std::ios::binary) << bytes;
    }
    /// Runs the packer; answers its exit code, standard error in `err`.
    int pack(std::string& err, const std::string& icon = OMBA_WINDOW_ICON) {
        testkit::Process process({OMBA_PACK_FRONT_END, (m_root / "dist").string(), icon,
                                  (m_root / "out" / "packed.cpp").string(), "packed"});
        const int code = process.wait_exit(std::chrono::seconds(120));
        err = process.err();
        return code;
    }
    bool packed() const { return fs::exists(m_root / "out" / "packed.cpp"); }

    fs::path m_root;
};

TEST_F(PackTest, MissingReferencedFileFailsNamingIt) {
    write("index.html", "<script type=module src=\"./assets/app-1234.js\"></script><link href=./assets/app.css>");
    write("assets/app.css", "body{}");
    std::string err;
    EXPECT_EQ(pack(err), 1);
    EXPECT_NE(err.find("front-end file missing at build time: assets/app-1234.js (named by index.html)"),
              std::string::npos)
        << err;
    EXPECT_FALSE(packed());
    write("assets/app-1234.js", "export {}");
    EXPECT_EQ(pack(err), 0) << err;
    EXPECT_TRUE(packed());
}

TEST_F(PackTest, MissingPageShellFails) {
    write("assets/app.js", "export {}");
    std::string err;
    EXPECT_EQ(pack(err), 1);
    EXPECT_NE(err.find("front-end file missing at build time: index.html"), std::string::npos) << err;
}

TEST_F(PackTest, IconMustBe32By32) {
    write("index.html", "<html></html>");
    std::string err;
    EXPECT_EQ(pack(err, std::string(OMBA_FIXTURE_FRONT_END) + "/assets/fixture-logo.png"), 1);
    EXPECT_NE(err.find("is 64 x 64 pixels, not 32 x 32"), std::string::npos) << err;
    EXPECT_EQ(pack(err, std::string(OMBA_FIXTURE_FRONT_END) + "/index.html"), 1);
    EXPECT_NE(err.find("does not read as PNG"), std::string::npos) << err;
}

TEST_F(PackTest, MissingFolderFails) {
    fs::remove_all(m_root / "dist");
    std::string err;
    EXPECT_EQ(pack(err), 1);
    EXPECT_NE(err.find("does not exist"), std::string::npos) << err;
}

} // namespace
} // namespace omba::shell
