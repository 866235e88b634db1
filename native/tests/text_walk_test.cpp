#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "base/text/utf8.h"
#include "inference/screen_text.h"
#include "native/omba_native.h"
#include "native/platform_internal.h"
#include "native/sim/desktop.h"
#include "native/text_walk.h"

namespace omba::native::testing {
namespace {

constexpr std::int32_t kBrowser = 4242;

/// Builds a tree node by node; node 0 is the window (800 × 600 at the origin).
class TreeBuilder {
public:
    TreeBuilder() { m_nodes.push_back(node("AXWindow", "Window title", Rect{0, 0, 800, 600})); }

    static sim::Node node(std::string role, std::optional<std::string> title = std::nullopt,
                          std::optional<Rect> frame = Rect{10, 10, 100, 20}) {
        sim::Node n;
        n.role = std::move(role);
        n.title = std::move(title);
        n.frame = frame;
        return n;
    }

    ElementTree::Id add(ElementTree::Id parent, sim::Node n) {
        const auto id = static_cast<ElementTree::Id>(m_nodes.size());
        m_nodes.push_back(std::move(n));
        m_nodes[parent].children.push_back(id);
        return id;
    }
    sim::Node& at(ElementTree::Id id) { return m_nodes[id]; }
    const std::vector<sim::Node>& nodes() const { return m_nodes; }

    void install(std::int32_t pid = kBrowser) {
        sim::set_apps({{pid, "Browser", "org.example.browser", 0, false}});
        sim::set_tree(pid, m_nodes, 0);
        sim::set_frontmost(pid);
    }

private:
    std::vector<sim::Node> m_nodes;
};

sim::Node text_node(std::string role, std::string value, Rect frame = {10, 10, 100, 20}) {
    sim::Node n = TreeBuilder::node(std::move(role), std::nullopt, frame);
    n.value = std::move(value);
    return n;
}

struct Walked {
    int status = -1;
    std::string text;
    std::string address;
    std::uint32_t nodes = 0;
    std::vector<std::string> lines; // the body, without the stats line

    std::string stats() const { return text.substr(0, text.find('\n')); }
};

Walked walk(std::size_t capacity = 4096, int32_t max_nodes = 0, uint32_t budget_ms = 0) {
    std::vector<char> text(capacity, 'x'), address(2048, 'x');
    Walked w;
    w.status =
        omba_ax_screen_text(text.data(), capacity, address.data(), address.size(), max_nodes, budget_ms, &w.nodes);
    w.text = text.data();
    w.address = address.data();
    std::size_t start = w.text.find('\n');
    while (start != std::string::npos) {
        const std::size_t end = w.text.find('\n', start + 1);
        w.lines.push_back(w.text.substr(start + 1, end == std::string::npos ? end : end - start - 1));
        start = end;
    }
    return w;
}

class TextWalkTest : public ::testing::Test {
protected:
    void SetUp() override { sim::reset(); }
};

TEST_F(TextWalkTest, StatsLineAndBody) {
    TreeBuilder b;
    b.add(0, text_node("AXStaticText", "Hello there"));
    b.add(0, TreeBuilder::node("AXButton", "Save"));
    sim::Node image = TreeBuilder::node("AXImage");
    image.description = "A cat";
    b.add(0, image);
    b.install();
    const Walked w = walk();
    ASSERT_EQ(w.status, 0);
    EXPECT_EQ(w.text, "#stats nodes=4 images=1 chars=35 visible=4 offscreen=0 truncated=0\n"
                      "Window title\nHello there\nSave\nA cat");
    EXPECT_EQ(w.nodes, 4u);
    // The judging side reads the same line.
    const auto stats = inference::screen::parse_stats_line(w.stats());
    ASSERT_TRUE(stats);
    EXPECT_EQ(stats->find("chars")->as_unsigned(), 35u);
}

struct LineRow {
    const char* desc;
    sim::Node node;
    int depth; // of the node under the window
    std::vector<std::string> lines;
    std::string address;
};

TEST_F(TextWalkTest, LinesAndAddressesByRole) {
    sim::Node search = text_node("AXTextField", "news.example.org/today");
    search.subrole = "AXSearchField";
    sim::Node password = text_node("AXSecureTextField", "hunter2hunter2");
    sim::Node secure_sub = text_node("AXTextField", "hunter2hunter2");
    secure_sub.subrole = "AXSecureTextField";
    sim::Node web = TreeBuilder::node("AXWebArea");
    web.url = "https://example.com/page";
    sim::Node document = TreeBuilder::node("AXWebArea");
    document.document = "file:///tmp/doc.html";
    sim::Node titled_field = text_node("AXTextField", "anything at all");
    titled_field.title = "Address and search bar";
    sim::Node scheme = text_node("AXComboBox", "ftp://host/x");
    sim::Node menubar = TreeBuilder::node("AXMenuBar", "File");
    sim::Node group = TreeBuilder::node("AXGroup", "A group title");
    sim::Node other = TreeBuilder::node("AXOutline", "An outline");
    sim::Node empty_other = TreeBuilder::node("AXOutline", "");
    sim::Node link = TreeBuilder::node("AXLink");
    link.description = "Read more";
    sim::Node attributed = text_node("AXHeading", "  Two\nlines  ");
    sim::Node one_char = text_node("AXStaticText", " x ");
    sim::Node breaks = text_node("AXStaticText", "a\r\nb\u2028c\u0085d\u2029e\u00e9\u2027f");

    const LineRow rows[] = {
        {"a search field gives the address", search, 1, {}, "news.example.org/today"},
        {"a bare host at depth 3 is the address",
         text_node("AXTextField", "example.com/path"),
         3,
         {},
         "example.com/path"},
        {"a bare host at depth 8 is a line", text_node("AXTextField", "example.com/path"), 8, {"example.com/path"}, ""},
        {"a host with an upper-case letter is a line",
         text_node("AXTextField", "Example.com/path"),
         1,
         {"Example.com/path"},
         ""},
        {"a value of 4 units is tested", text_node("AXTextField", "a.io"), 1, {}, "a.io"},
        {"a value of 3 units is a line", text_node("AXTextField", "b.c"), 1, {"b.c"}, ""},
        {"a field titled address", titled_field, 1, {}, "anything at all"},
        {"a value with a scheme", scheme, 1, {}, "ftp://host/x"},
        {"a web area's URL", web, 1, {}, "https://example.com/page"},
        {"a web area's document", document, 1, {}, "file:///tmp/doc.html"},
        {"a password field yields nothing", password, 1, {}, ""},
        {"a secure subrole yields nothing", secure_sub, 1, {}, ""},
        {"the menu bar yields nothing", menubar, 1, {}, ""},
        {"a group's title is not read", group, 1, {}, ""},
        {"another role's title", other, 1, {"An outline"}, ""},
        {"another role without a title", empty_other, 1, {}, ""},
        {"a link's description", link, 1, {"Read more"}, ""},
        {"line breaks become blanks, ends trimmed", attributed, 1, {"Two lines"}, ""},
        {"fewer than 2 units is dropped", one_char, 1, {}, ""},
        {"every line break is one blank", breaks, 1, {"a  b c d e\u00e9\u2027f"}, ""},
    };
    for (const LineRow& row : rows) {
        SCOPED_TRACE(row.desc);
        TreeBuilder b;
        ElementTree::Id parent = 0;
        for (int d = 1; d < row.depth; ++d)
            parent = b.add(parent, TreeBuilder::node("AXGroup"));
        const ElementTree::Id id = b.add(parent, row.node);
        // Something under a password field or the menu bar stays unread too.
        b.add(id, text_node("AXStaticText", "inside the element"));
        b.install();
        const Walked w = walk();
        ASSERT_EQ(w.status, 0);
        std::vector<std::string> lines(w.lines.begin() + 1, w.lines.end()); // after the window title
        std::vector<std::string> want = row.lines;
        const bool skipped = row.node.role == "AXSecureTextField" || row.node.subrole == "AXSecureTextField" ||
                             row.node.role == "AXMenuBar";
        if (!skipped)
            want.push_back("inside the element");
        EXPECT_EQ(lines, want);
        EXPECT_EQ(w.address, row.address);
    }
}

TEST_F(TextWalkTest, FirstAddressReachedWins) {
    TreeBuilder b;
    sim::Node web = TreeBuilder::node("AXWebArea");
    web.url = "https://first.example/";
    b.add(0, web);
    b.add(0, text_node("AXTextField", "https://second.example/"));
    b.install();
    const Walked w = walk();
    EXPECT_EQ(w.address, "https://first.example/");
    EXPECT_EQ(w.lines.back(), "https://second.example/") << "once an address is known, a field is a line";
}

TEST_F(TextWalkTest, RepeatsAndCaps) {
    TreeBuilder b;
    b.add(0, TreeBuilder::node("AXButton", "Reply"));
    b.add(0, TreeBuilder::node("AXButton", "REPLY"));
    b.add(0, text_node("AXStaticText", std::string(500, 'a')));
    b.add(0, text_node("AXTextArea", std::string(700, 'b')));
    b.add(0, TreeBuilder::node("AXButton", std::string(200, 'c')));
    b.add(0, TreeBuilder::node("AXSheet", std::string(250, 'd')));
    // 401 units where the 400th is the first half of a surrogate pair: the cut keeps whole characters.
    b.add(0, text_node("AXStaticText", std::string(399, 'e') + "\U0001F600" + "f"));
    b.install();
    const Walked w = walk(8192);
    ASSERT_EQ(w.lines.size(), 7u);
    EXPECT_EQ(w.lines[1], "Reply") << "the same label twice is one line";
    EXPECT_EQ(w.lines[2], std::string(400, 'a') + "\u2026");
    EXPECT_EQ(w.lines[3], std::string(600, 'b') + "\u2026");
    EXPECT_EQ(w.lines[4], std::string(160, 'c') + "\u2026");
    EXPECT_EQ(w.lines[5], std::string(200, 'd') + "\u2026");
    EXPECT_EQ(w.lines[6], std::string(399, 'e') + "\u2026");
}

TEST_F(TextWalkTest, BelowTheWindowIsFurtherDown) {
    TreeBuilder b;
    b.add(0, text_node("AXStaticText", "On screen", {10, 500, 100, 20}));
    b.add(0, text_node("AXStaticText", "Just below, still near", {10, 700, 100, 20}));
    b.add(0, text_node("AXStaticText", "Far below", {10, 721, 100, 20}));
    sim::Node unknown = text_node("AXStaticText", "No frame");
    unknown.frame.reset();
    b.add(0, unknown);
    sim::Node heading = TreeBuilder::node("AXTabGroup", "Tabs", Rect{10, 5000, 100, 20});
    b.add(0, heading);
    b.install();
    const Walked w = walk();
    EXPECT_EQ(w.text.substr(w.text.find('\n') + 1),
              "Window title\nOn screen\nJust below, still near\nNo frame\nTabs\n#offscreen\nFar below");
    EXPECT_NE(w.stats().find("visible=5 offscreen=1"), std::string::npos);
}

TEST_F(TextWalkTest, BudgetOfTheTextBuffer) {
    EXPECT_EQ(text_budget(1280), 1080u);
    EXPECT_EQ(text_budget(241), 41u);
    EXPECT_EQ(text_budget(240), 240u);
    EXPECT_EQ(text_budget(200), 200u);
}

// Lines of three-byte characters: counted in UTF-16 units they would look a
// third of their size, and the text would be cut silently at the buffer's end.
TEST_F(TextWalkTest, CjkPageIsCutInsideTheBufferAndSaysSo) {
    TreeBuilder b;
    for (int i = 0; i < 60; ++i) {
        std::string line;
        for (int k = 0; k < 30; ++k)
            line += (k + i) % 2 ? "\u6f22" : "\u5b57";
        line += std::to_string(i);
        b.add(0, text_node("AXStaticText", line));
    }
    b.install();
    const std::size_t capacity = 1280;
    const Walked w = walk(capacity);
    ASSERT_EQ(w.status, 0);
    EXPECT_LT(w.text.size(), capacity - 1) << "nothing was cut by the copy";
    const auto stats = inference::screen::parse_stats_line(w.stats());
    ASSERT_TRUE(stats);
    EXPECT_TRUE(stats->find("truncated")->as_bool());
    const std::size_t body = w.text.size() - w.stats().size() - 1;
    EXPECT_EQ(stats->find("chars")->as_unsigned(), body) << "chars counts the body's bytes";
    EXPECT_LE(body, 1080u);
    EXPECT_TRUE(text::is_valid_utf8(w.text)) << "whole lines only";
    const inference::ScreenText split = inference::screen::split_screen_text(w.text, 100000);
    EXPECT_TRUE(split.truncated);
}

TEST_F(TextWalkTest, OffscreenMarkerNeedsRoom) {
    TreeBuilder b;
    b.add(0, text_node("AXStaticText", std::string(30, 'v')));
    b.add(0, text_node("AXStaticText", "below the fold", {10, 2000, 100, 20}));
    sim::Tree tree(b.nodes());
    // A budget of 56 bytes: "Window title" (1 + 12) and the line (1 + 30) leave 12, not enough for the marker.
    WalkResult cut = walk_window(tree, 0, {.text_capacity = 56}, platform::absolute_time);
    EXPECT_EQ(cut.text.find("#offscreen"), std::string::npos);
    EXPECT_NE(cut.text.find("truncated=1"), std::string::npos);
    WalkResult room = walk_window(tree, 0, {.text_capacity = 57}, platform::absolute_time);
    EXPECT_EQ(room.text.substr(room.text.find('\n') + 1), "Window title\n" + std::string(30, 'v') + "\n#offscreen");
    EXPECT_NE(room.text.find("truncated=1"), std::string::npos) << "the line below did not fit";
}

TEST_F(TextWalkTest, LimitsEndAWalk) {
    struct Row {
        const char* desc;
        int32_t max_nodes;
        uint32_t budget_ms;
        double read_cost;
        std::uint32_t nodes;
        bool truncated;
    };
    const Row rows[] = {
        {"node limit", 5, 0, 0, 5, true},
        {"default node limit is 400", 0, 0, 0, 400, true},
        // Each read moves the clock: the window's frame, the window, one child; the grandchild is too late.
        {"the deadline", 1000, 50, 0.02, 2, true},
        {"the default deadline is 300 ms", 1000, 0, 0.12, 2, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.desc);
        // An endless tree: every node is its own child, twice.
        std::vector<sim::Node> nodes(1, TreeBuilder::node("AXWindow", "Loop", Rect{0, 0, 800, 600}));
        nodes[0].children = {0, 0};
        nodes[0].read_cost = row.read_cost;
        sim::set_apps({{kBrowser, "Browser", std::nullopt, 0, false}});
        sim::set_tree(kBrowser, nodes, 0);
        sim::set_frontmost(kBrowser);
        const Walked w = walk(4096, row.max_nodes, row.budget_ms);
        ASSERT_EQ(w.status, 0);
        EXPECT_EQ(w.nodes, row.nodes);
        EXPECT_NE(w.stats().find(row.truncated ? "truncated=1" : "truncated=0"), std::string::npos) << w.stats();
    }
}

TEST_F(TextWalkTest, DepthStopsAtTwentyFour) {
    TreeBuilder b;
    ElementTree::Id parent = 0;
    for (int d = 1; d <= 30; ++d)
        parent = b.add(parent, text_node("AXStaticText", "depth " + std::to_string(d)));
    b.install();
    const Walked w = walk();
    EXPECT_EQ(w.lines.back(), "depth 24");
    EXPECT_EQ(w.nodes, 25u);
}

TEST_F(TextWalkTest, ChildrenReads) {
    TreeBuilder b;
    b.add(0, text_node("AXStaticText", "hidden child"));
    const ElementTree::Id shown = b.add(0, text_node("AXStaticText", "shown child"));
    b.at(0).visible_children = std::vector<ElementTree::Id>{shown};
    const ElementTree::Id broken = b.add(0, text_node("AXStaticText", "not an element"));
    b.at(broken).not_element = true;
    b.install();
    Walked w = walk();
    EXPECT_EQ(w.lines, (std::vector<std::string>{"Window title", "shown child"})) << "visible children first";

    TreeBuilder many;
    for (int i = 0; i < 130; ++i)
        many.add(0, text_node("AXStaticText", "child " + std::to_string(i)));
    many.install();
    w = walk(65536);
    EXPECT_EQ(w.lines.size(), 1u + 120u) << "at most 120 children";

    TreeBuilder unreadable;
    unreadable.add(0, text_node("AXStaticText", "never read"));
    unreadable.at(0).children_unreadable = true;
    unreadable.install();
    EXPECT_EQ(walk().lines, (std::vector<std::string>{"Window title"}));
}

TEST_F(TextWalkTest, StatusCodes) {
    TreeBuilder b;
    b.install();
    sim::set_ax_trusted(false);
    EXPECT_EQ(walk().status, 1);
    sim::set_ax_trusted(true);
    sim::set_frontmost(0);
    EXPECT_EQ(walk().status, 3);
    sim::set_frontmost(platform::own_pid());
    const Walked own = walk();
    EXPECT_EQ(own.status, 2) << "the Duvire's own windows are not read";
    EXPECT_EQ(own.text, "");
    sim::set_frontmost(kBrowser);
    sim::set_tree(kBrowser, {TreeBuilder::node("AXWindow")}, std::nullopt, std::nullopt);
    EXPECT_EQ(walk().status, 2);
    sim::set_tree(kBrowser, {TreeBuilder::node("AXWindow", "Main")}, std::nullopt, 0);
    EXPECT_EQ(walk().status, 0) << "the main window when none is focused";
}

TEST_F(TextWalkTest, BadBuffersAndBadText) {
    TreeBuilder b;
    b.add(0, text_node("AXStaticText", "bad \xC3\x28 bytes \xF0\x9F"));
    b.install();
    const Walked w = walk();
    EXPECT_EQ(w.status, 0);
    EXPECT_TRUE(text::is_valid_utf8(w.text));
    EXPECT_EQ(w.lines.back(), "bad \xEF\xBF\xBD( bytes \xEF\xBF\xBD");

    EXPECT_EQ(omba_ax_screen_text(nullptr, 100, nullptr, 0, 0, 0, nullptr), 0);
    char small[8];
    std::memset(small, 'x', sizeof small);
    EXPECT_EQ(omba_ax_screen_text(small, 5, nullptr, 0, 0, 0, nullptr), 0);
    EXPECT_EQ(std::string(small), "#sta") << "cut at capacity - 1";
    EXPECT_EQ(small[5], 'x');
}

TEST_F(TextWalkTest, FrontmostTitle) {
    TreeBuilder b;
    b.install();
    char name[16], title[8];
    EXPECT_EQ(omba_frontmost_app_title(name, sizeof name, title, sizeof title), 0);
    EXPECT_STREQ(name, "Browser");
    EXPECT_STREQ(title, "Window ") << "cut at capacity - 1";

    sim::set_frontmost(platform::own_pid());
    EXPECT_EQ(omba_frontmost_app_title(name, sizeof name, title, sizeof title), 0);
    EXPECT_STREQ(name, "Omba");
    EXPECT_STREQ(title, "");

    sim::set_frontmost(kBrowser);
    sim::set_ax_trusted(false);
    EXPECT_EQ(omba_frontmost_app_title(name, sizeof name, title, sizeof title), 1);
    EXPECT_STREQ(name, "Browser") << "the name is filled before the trust check";
    sim::set_ax_trusted(true);
    sim::set_tree(kBrowser, {TreeBuilder::node("AXWindow")}, std::nullopt);
    EXPECT_EQ(omba_frontmost_app_title(name, sizeof name, title, sizeof title), 2);
    sim::set_frontmost(0);
    EXPECT_EQ(omba_frontmost_app_title(name, sizeof name, title, sizeof title), 3);
    EXPECT_EQ(omba_frontmost_app_title(nullptr, 0, nullptr, 0), 3);
}

TEST_F(TextWalkTest, AccessibilityIsSwitchedOnWhenTheProcessChanges) {
    const std::int32_t first = kBrowser + 10, second = kBrowser + 11;
    TreeBuilder b;
    b.install(first);
    (void)walk();
    (void)walk();
    b.install(second);
    (void)walk();
    b.install(first);
    (void)walk();
    EXPECT_EQ(sim::enhanced_pids(), (std::vector<std::int32_t>{first, second, first}));
}

// Random trees of random bytes, with cycles, into buffers of random sizes:
// every answer stays inside its buffer, ends in a NUL and, when the buffer
// held it whole, is well-formed UTF-8 with a stats line the judge can read.
TEST_F(TextWalkTest, RandomTreesStayInsideTheirBuffers) {
    std::uint64_t seed = 0x9E3779B97F4A7C15ull;
    const auto next = [&seed](std::uint64_t bound) {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        return seed % bound;
    };
    const char* roles[] = {"AXStaticText", "AXTextField", "AXButton",  "AXImage",           "AXWebArea",
                           "AXGroup",      "AXWindow",    "AXMenuBar", "AXSecureTextField", "AXOutline"};
    const auto bytes = [&](std::size_t max) {
        std::string out;
        const std::size_t n = next(max);
        for (std::size_t i = 0; i < n; ++i)
            out += next(4) == 0 ? static_cast<char>(next(256)) : static_cast<char>('a' + next(26));
        return out;
    };
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        const std::size_t count = 1 + next(60);
        std::vector<sim::Node> nodes(count);
        for (std::size_t i = 0; i < count; ++i) {
            sim::Node& n = nodes[i];
            n.role = roles[next(10)];
            if (next(2))
                n.title = bytes(40);
            if (next(2))
                n.value = bytes(700);
            if (next(3) == 0)
                n.description = bytes(30);
            if (next(2))
                n.frame = Rect{static_cast<double>(next(900)), static_cast<double>(next(1500)),
                               static_cast<double>(next(300)), static_cast<double>(next(40))};
            if (next(4) == 0)
                n.url = bytes(60);
            for (std::uint64_t c = next(5); c > 0; --c)
                n.children.push_back(static_cast<ElementTree::Id>(next(count + 2))); // some point nowhere
            n.unreadable = next(20) == 0;
        }
        sim::set_apps({{kBrowser, "Browser", std::nullopt, 0, false}});
        sim::set_tree(kBrowser, nodes, 0);
        sim::set_frontmost(kBrowser);
        const std::size_t capacity = next(3) == 0 ? next(300) : 256 + next(8000);
        const std::size_t address_capacity = next(64);
        std::vector<char> text(capacity + 16, '\x7f'), address(address_capacity + 16, '\x7f');
        std::uint32_t visited = 0;
        ASSERT_EQ(omba_ax_screen_text(capacity ? text.data() : nullptr, capacity, address.data(), address_capacity,
                                      static_cast<int32_t>(next(500)), 0, &visited),
                  0);
        for (std::size_t i = capacity; i < text.size(); ++i)
            ASSERT_EQ(text[i], '\x7f') << "written past the text buffer";
        for (std::size_t i = address_capacity; i < address.size(); ++i)
            ASSERT_EQ(address[i], '\x7f') << "written past the address buffer";
        if (capacity == 0)
            continue;
        const std::string out(text.data());
        ASSERT_LT(out.size(), capacity);
        if (out.size() + 1 < capacity) {
            EXPECT_TRUE(text::is_valid_utf8(out));
            EXPECT_TRUE(inference::screen::parse_stats_line(out.substr(0, out.find('\n'))));
        }
    }
}

} // namespace
} // namespace omba::native::testing
