#include "runner/tool_paths.h"

namespace omba::runner {

ToolPaths ToolPaths::system() {
    return {};
}

ToolPaths ToolPaths::in_folder(std::filesystem::path folder) {
    ToolPaths paths;
    paths.m_folder = std::move(folder);
    return paths;
}

void ToolPaths::set(std::string_view program, std::filesystem::path actual) {
    m_overrides.insert_or_assign(std::string(program), std::move(actual));
}

std::filesystem::path ToolPaths::resolve(std::string_view program) const {
    if (auto it = m_overrides.find(program); it != m_overrides.end())
        return it->second;
    if (m_folder.empty())
        return std::filesystem::path(program);
    return m_folder / std::filesystem::path(program).filename();
}

} // namespace omba::runner
