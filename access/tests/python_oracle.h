#pragma once

// Runs /usr/bin/python3 as an independent judge: the script goes in on
// standard input through a file, the answer comes back from standard output.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace omba::testing {

/// Runs `script` with /usr/bin/python3 and returns what it printed; an empty
/// text with `ok` false when the interpreter failed.
struct PythonAnswer {
    bool ok = false;
    std::string out;
};

inline PythonAnswer run_python(const std::string& script) {
    std::string pattern = (std::filesystem::temp_directory_path() / "omba-oracle-XXXXXX").string();
    int fd = ::mkstemp(pattern.data());
    if (fd < 0)
        return {};
    ::close(fd);
    {
        std::ofstream file(pattern, std::ios::binary);
        file << script;
    }
    PythonAnswer answer;
    std::string command = "/usr/bin/python3 " + pattern;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
            answer.out.append(buffer, n);
        answer.ok = ::pclose(pipe) == 0;
    }
    std::filesystem::remove(pattern);
    return answer;
}

/// A Python bytes literal of `data` (b'\x..'), safe for any byte.
inline std::string python_bytes(std::string_view data) {
    static const char digits[] = "0123456789abcdef";
    std::string out = "b'";
    for (unsigned char c : data) {
        out += "\\x";
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out + "'";
}

} // namespace omba::testing
