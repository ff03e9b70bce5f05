// The %q form of a text: double quotes around it, printable UTF-8 kept as it
// is, everything else escaped with backslashes.
#pragma once

#include <string>
#include <string_view>

namespace visagen::common {

// Quotes and backslashes get a backslash; \a \b \f \n \r \t \v keep their
// short forms; other ASCII controls and bytes that are not valid UTF-8 become
// \xhh; code points that are not printable (spaces other than U+0020,
// format characters such as U+200B and U+FEFF, private-use and unassigned
// ones) become \uhhhh or \Uhhhhhhhh.
std::string Quote(std::string_view text);

// Letters, marks, numbers, punctuation, symbols and U+0020.
bool IsPrintable(char32_t codePoint);

}  // namespace visagen::common
