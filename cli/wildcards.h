#pragma once

#include <string>
#include <vector>

// Operands with * or ? in their last component replaced by the names that
// match, in order; a pattern that matches nothing stays as it is, so that the
// conversion can say the file does not exist. Options are left alone.
std::vector<std::string> ExpandWildcards(const std::vector<std::string>& arguments);
