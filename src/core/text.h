// Small text helpers shared by the option parsers.
#pragma once

#include <cstddef>
#include <string>

namespace quorvex::core {

// ASCII letters lower-cased, every other byte kept (option names).
inline std::string ascii_lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

}  // namespace quorvex::core

namespace quorvex::core {

// Lower-casing for option names typed by users: ASCII letters, and the
// KELVIN SIGN (U+212A, UTF-8 E2 84 AA), whose lower case is 'k'. Option
// names are ASCII words, so no other character can lower-case into one.
inline std::string lower_ascii(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x84 &&
            static_cast<unsigned char>(text[i + 2]) == 0xAA) {
            out += 'k';
            i += 2;
            continue;
        }
        out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
    }
    return out;
}

}  // namespace quorvex::core
