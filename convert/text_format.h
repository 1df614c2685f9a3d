#pragma once

#include <cstdio>
#include <string>

// printf-style formatting into a string as long as it takes: messages carry
// paths, and a path may be longer than any fixed buffer.
template <typename... Values>
std::string FormatText(const char* format, Values... values) {
    const int length = std::snprintf(nullptr, 0, format, values...);
    if (length <= 0) return {};
    std::string text(static_cast<std::size_t>(length), '\0');
    std::snprintf(text.data(), text.size() + 1, format, values...);
    return text;
}
