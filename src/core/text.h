// Small text helpers shared by the option parsers.
#pragma once

#include <string>

namespace quorvex::core {

// ASCII letters lower-cased, every other byte kept (option names).
inline std::string ascii_lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

}  // namespace quorvex::core
