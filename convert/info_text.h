#pragma once

#include <string>

#include "convert/xa_info.h"

// What --info prints for one file, shared by every front end that shows it:
// the text view, several indented lines after the path...
std::string InfoText(const XaFileInfo& info);
// ...and the machine view, one JSON object on one line.
std::string InfoJson(const XaFileInfo& info);

// `text` as a JSON string: quotes, backslashes and control characters escaped;
// the rest, UTF-8 included, as it is.
std::string JsonQuoted(const std::string& text);
