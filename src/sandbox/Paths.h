#pragma once

// Path tests the policy and the private mounts both make.

#include <filesystem>
#include <string>

namespace korvane::sandbox {

// Strictly below the folder, by whole names ("/tmpx" is not under "/tmp").
inline bool isUnder(const std::string& path, const std::string& folder)
{
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
           path[folder.size()] == '/';
}

// Links and dots resolved; empty when the path does not exist.
inline std::string realPath(const std::string& path)
{
    std::error_code error;
    std::string real = std::filesystem::canonical(path, error).string();
    return error ? std::string() : real;
}

} // namespace korvane::sandbox
