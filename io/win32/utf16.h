#pragma once

#include <string>

// The system speaks UTF-16; the program keeps its text in UTF-8.

// UTF-8 text as the system's UTF-16; empty if the text is not valid UTF-8.
std::wstring Widen(const std::string& text);
// UTF-16 text from the system as UTF-8.
std::string Narrow(const std::wstring& text);
