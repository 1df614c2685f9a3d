#pragma once

#include <filesystem>
#include <string>

// The program keeps paths as UTF-8 text. std::filesystem reads a plain string
// in the system's narrow code page, which on Windows is not UTF-8: these say
// which encoding is meant.
inline std::filesystem::path PathFromUtf8(const std::string& text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

inline std::string Utf8FromPath(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}
