#include "app/shell/front_end_scan.h"

#include <cctype>
#include <optional>

namespace omba::shell {
namespace {

char lower(char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

std::size_t find_ignoring_case(std::string_view text, std::string_view needle, std::size_t from) {
    for (std::size_t i = from; i + needle.size() <= text.size(); ++i) {
        std::size_t j = 0;
        while (j < needle.size() && lower(text[i + j]) == needle[j])
            ++j;
        if (j == needle.size())
            return i;
    }
    return std::string_view::npos;
}

struct Attribute {
    std::string name; // lower case
    std::optional<std::string> value;
};

/// One start tag from just after its name to its ">": its attributes, and
/// where the tag ends.
std::vector<Attribute> read_attributes(std::string_view html, std::size_t& i) {
    std::vector<Attribute> attributes;
    while (i < html.size() && html[i] != '>') {
        if (is_blank(html[i]) || html[i] == '/') {
            ++i;
            continue;
        }
        Attribute attribute;
        while (i < html.size() && !is_blank(html[i]) && html[i] != '=' && html[i] != '>' && html[i] != '/')
            attribute.name += lower(html[i++]);
        while (i < html.size() && is_blank(html[i]))
            ++i;
        if (i < html.size() && html[i] == '=') {
            ++i;
            while (i < html.size() && is_blank(html[i]))
                ++i;
            std::string value;
            if (i < html.size() && (html[i] == '"' || html[i] == '\'')) {
                const char quote = html[i++];
                while (i < html.size() && html[i] != quote)
                    value += html[i++];
                if (i < html.size())
                    ++i;
            } else {
                while (i < html.size() && !is_blank(html[i]) && html[i] != '>')
                    value += html[i++];
            }
            attribute.value = std::move(value);
        }
        if (!attribute.name.empty())
            attributes.push_back(std::move(attribute));
    }
    if (i < html.size())
        ++i;
    return attributes;
}

struct Tag {
    std::string name;
    std::vector<Attribute> attributes;
    std::size_t end = 0; // just after ">"
};

/// Walks the start tags of `html`, skipping comments, end tags and the
/// bodies of scripts and styles (which are not markup).
template <class Visit> void for_each_start_tag(std::string_view html, Visit&& visit) {
    std::size_t i = 0;
    while ((i = html.find('<', i)) != std::string_view::npos) {
        if (html.substr(i).starts_with("<!--")) {
            const std::size_t end = html.find("-->", i + 4);
            i = end == std::string_view::npos ? html.size() : end + 3;
            continue;
        }
        ++i;
        if (i >= html.size() || !std::isalpha(static_cast<unsigned char>(html[i])))
            continue;
        Tag tag;
        while (i < html.size() && !is_blank(html[i]) && html[i] != '>' && html[i] != '/')
            tag.name += lower(html[i++]);
        tag.attributes = read_attributes(html, i);
        tag.end = i;
        visit(tag);
        if (tag.name == "script" || tag.name == "style") {
            const std::size_t close = find_ignoring_case(html, tag.name == "script" ? "</script" : "</style", i);
            i = close == std::string_view::npos ? html.size() : close;
        }
    }
}

const Attribute* find_attribute(const Tag& tag, std::string_view name) {
    for (const Attribute& attribute : tag.attributes)
        if (attribute.name == name)
            return &attribute;
    return nullptr;
}

} // namespace

std::vector<std::string> html_references(std::string_view html) {
    std::vector<std::string> out;
    for_each_start_tag(html, [&](const Tag& tag) {
        for (const Attribute& attribute : tag.attributes)
            if ((attribute.name == "src" || attribute.name == "href") && attribute.value)
                out.push_back(*attribute.value);
    });
    return out;
}

std::string reference_key(std::string_view page_key, std::string_view reference) {
    // Query and fragment do not name a file.
    reference = reference.substr(0, reference.find_first_of("?#"));
    if (reference.empty() || reference.starts_with("//"))
        return {};
    for (char c : reference) {
        if (c == ':')
            return {}; // a scheme: another origin, data:, mailto:…
        if (c == '/')
            break;
    }
    std::string path;
    if (reference.front() == '/') {
        path = std::string(reference);
    } else {
        path = std::string(page_key.substr(0, page_key.rfind('/') + 1)) + std::string(reference);
    }
    // Resolve "." and ".." segments as a browser would; ".." at the root stays at the root.
    std::vector<std::string> segments;
    std::size_t start = 1;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        const std::string segment = path.substr(start, end - start);
        if (segment == "..") {
            if (!segments.empty())
                segments.pop_back();
        } else if (segment != "." && !(segment.empty() && end != path.size())) {
            segments.push_back(segment);
        }
        start = end + 1;
    }
    std::string key;
    for (const std::string& segment : segments)
        key += "/" + segment;
    return key.empty() ? "/" : key;
}

std::vector<std::string> inline_scripts(std::string_view html) {
    std::vector<std::string> out;
    for_each_start_tag(html, [&](const Tag& tag) {
        if (tag.name != "script" || find_attribute(tag, "src") != nullptr)
            return;
        const std::size_t close = find_ignoring_case(html, "</script", tag.end);
        out.emplace_back(html.substr(tag.end, (close == std::string_view::npos ? html.size() : close) - tag.end));
    });
    return out;
}

} // namespace omba::shell
