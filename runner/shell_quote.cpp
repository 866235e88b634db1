#include "runner/shell_quote.h"

namespace omba::runner {

namespace {

bool is_bare_char(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    switch (c) {
    case '%':
    case '+':
    case ',':
    case '-':
    case '.':
    case '/':
    case ':':
    case '=':
    case '@':
    case '_':
        return true;
    default:
        return false;
    }
}

} // namespace

std::string shell_quote(std::string_view argument) {
    bool bare = !argument.empty();
    for (char c : argument) {
        if (!is_bare_char(c)) {
            bare = false;
            break;
        }
    }
    if (bare)
        return std::string(argument);
    std::string quoted = "'";
    for (char c : argument) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    quoted += '\'';
    return quoted;
}

std::string render_command_line(std::string_view program, const std::vector<std::string>& args) {
    std::string line = shell_quote(program);
    for (const auto& arg : args) {
        line += ' ';
        line += shell_quote(arg);
    }
    return line;
}

} // namespace omba::runner
