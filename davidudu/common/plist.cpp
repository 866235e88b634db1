#include "davidudu/common/plist.h"

#include "davidudu/common/paths.h"

namespace omba::davidudu {

namespace {

constexpr std::string_view kProlog =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n";
static_assert(kProlog.size() == 164);
constexpr std::string_view kClosing = "</dict>\n</plist>\n";

// One line at `depth` tabs.
void line(std::string& out, int depth, std::string_view text) {
    out.append(static_cast<size_t>(depth), '\t');
    out += text;
    out += '\n';
}

std::string string_element(std::string_view escaped) {
    return "<string>" + std::string(escaped) + "</string>";
}

// The prolog, the label and the first program argument, as both jobs begin.
std::string job_head(std::string_view label, const std::filesystem::path& exe) {
    std::string out(kProlog);
    out += "<dict>\n";
    line(out, 1, "<key>Label</key>");
    line(out, 1, string_element(label));
    line(out, 1, "<key>ProgramArguments</key>");
    line(out, 1, "<array>");
    line(out, 2, string_element(xml_escape(path_text(exe))));
    return out;
}

// The bundle both jobs belong to, and the closing text.
void job_tail(std::string& out) {
    line(out, 1, "<key>AssociatedBundleIdentifiers</key>");
    line(out, 1, "<array>");
    line(out, 2, string_element(kAgentLabel));
    line(out, 1, "</array>");
    out += kClosing;
}

} // namespace

std::string xml_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

void write_plist_value(std::string& out, const PlistValue& value, int depth) {
    if (const bool* b = std::get_if<bool>(&value.value)) {
        line(out, depth, *b ? "<true/>" : "<false/>");
    } else if (const int64_t* n = std::get_if<int64_t>(&value.value)) {
        line(out, depth, "<integer>" + std::to_string(*n) + "</integer>");
    } else if (const std::string* s = std::get_if<std::string>(&value.value)) {
        line(out, depth, string_element(xml_escape(*s)));
    } else {
        line(out, depth, "<dict>");
        for (const auto& [key, entry] : std::get<PlistValue::Dict>(value.value)) {
            line(out, depth + 1, "<key>" + xml_escape(key) + "</key>");
            write_plist_value(out, entry, depth + 1);
        }
        line(out, depth, "</dict>");
    }
}

std::string plist_document(const PlistValue& root) {
    std::string out(kProlog);
    write_plist_value(out, root, 0);
    out += "</plist>\n";
    return out;
}

std::string daemon_plist(const std::filesystem::path& davidudu_exe, const std::filesystem::path& log_dir) {
    const std::string log_path = xml_escape(path_text(log_dir / "davidudu.log"));
    std::string out = job_head(kDaemonLabel, davidudu_exe);
    line(out, 2, "<string>run</string>");
    line(out, 1, "</array>");
    line(out, 1, "<key>RunAtLoad</key>");
    line(out, 1, "<true/>");
    line(out, 1, "<key>KeepAlive</key>");
    line(out, 1, "<true/>");
    line(out, 1, "<key>ThrottleInterval</key>");
    line(out, 1, "<integer>5</integer>");
    line(out, 1, "<key>ProcessType</key>");
    line(out, 1, "<string>Standard</string>");
    line(out, 1, "<key>UserName</key>");
    line(out, 1, "<string>root</string>");
    line(out, 1, "<key>StandardOutPath</key>");
    line(out, 1, string_element(log_path));
    line(out, 1, "<key>StandardErrorPath</key>");
    line(out, 1, string_element(log_path));
    job_tail(out);
    return out;
}

std::string agent_plist(const std::filesystem::path& duvire_exe) {
    std::string out = job_head(kAgentLabel, duvire_exe);
    line(out, 1, "</array>");
    line(out, 1, "<key>RunAtLoad</key>");
    line(out, 1, "<true/>");
    line(out, 1, "<key>KeepAlive</key>");
    line(out, 1, "<dict>");
    line(out, 2, "<key>SuccessfulExit</key>");
    line(out, 2, "<false/>");
    line(out, 1, "</dict>");
    line(out, 1, "<key>ThrottleInterval</key>");
    line(out, 1, "<integer>5</integer>");
    line(out, 1, "<key>LimitLoadToSessionType</key>");
    line(out, 1, "<string>Aqua</string>");
    line(out, 1, "<key>ProcessType</key>");
    line(out, 1, "<string>Interactive</string>");
    job_tail(out);
    return out;
}

} // namespace omba::davidudu
