// Text rules shared by every module: blanks, letter case and line breaks as
// the system's files understand them. Text is 8-bit, in the system code page.
#pragma once

#include <string>
#include <string_view>

namespace Text {

// Removes leading and trailing space characters (32) only; tabs and line
// breaks are not blanks.
std::string Trim(std::string_view text);
// The same, as a view into `text` (no copy): for scans over whole files.
std::string_view TrimView(std::string_view text);

// Upper case under the system code page (Windows-1250): ASCII letters and the
// code page's accented letters; every other byte stays.
std::string UpperCase(std::string_view text);

// Equal after upper-casing both sides.
bool EqualsIgnoringCase(std::string_view a, std::string_view b);

}  // namespace Text
