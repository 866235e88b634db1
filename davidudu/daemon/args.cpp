#include "davidudu/daemon/args.h"

#include <algorithm>
#include <array>

#include "davidudu/common/paths.h"

namespace omba::davidudu::daemon {

namespace {

constexpr std::array<std::string_view, 8> kValueOptions{"--root",   "--text",    "--user",    "--facts",
                                                        "--ticket", "--pidfile", "--session", "--dns-port"};
constexpr std::array<std::string_view, 4> kDevOptions{"--upstream", "--tools", "--console", "--timings"};

} // namespace

bool is_value_option(std::string_view name) {
    return std::find(kValueOptions.begin(), kValueOptions.end(), name) != kValueOptions.end();
}

bool is_dev_option(std::string_view name) {
    return std::find(kDevOptions.begin(), kDevOptions.end(), name) != kDevOptions.end();
}

Args Args::parse(const std::vector<std::string>& arguments, bool dev_options) {
    auto takes_value = [dev_options](std::string_view name) {
        return is_value_option(name) || (dev_options && is_dev_option(name));
    };
    Args args;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (takes_value(argument)) {
            // The next argument is the value whatever it looks like; a name
            // with nothing after it is dropped.
            if (i + 1 < arguments.size())
                args.options[argument] = arguments[++i];
            continue;
        }
        const size_t equals = argument.find('=');
        if (equals != std::string::npos && takes_value(std::string_view(argument).substr(0, equals))) {
            args.options[argument.substr(0, equals)] = argument.substr(equals + 1);
            continue;
        }
        if (argument.size() >= 2 && argument.starts_with("--"))
            args.flags.push_back(argument);
        else
            args.words.push_back(argument);
    }
    return args;
}

std::optional<std::string> Args::option(std::string_view name) const {
    const auto found = options.find(std::string(name));
    if (found == options.end())
        return std::nullopt;
    return found->second;
}

bool Args::has_flag(std::string_view name) const {
    return std::find(flags.begin(), flags.end(), name) != flags.end();
}

std::string Args::root() const {
    const std::optional<std::string> given = option("--root");
    return given ? resolve_root(*given) : std::string("/");
}

bool Args::asks_for_help() const {
    return has_flag("--help") || std::find(words.begin(), words.end(), "-h") != words.end();
}

} // namespace omba::davidudu::daemon
