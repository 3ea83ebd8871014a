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

// Whether `text` equals a key regardless of case, given the key as written
// and in upper case: bytes that match as written skip the case table, which
// makes the scans of whole files cheap when keys are stored as they are
// asked for.
bool EqualsKey(std::string_view text, std::string_view key,
               std::string_view upperKey);

// True when `needle` occurs in `haystack` after upper-casing both. An empty
// needle occurs in every text but the empty one, as the system's searches
// have always counted it.
bool ContainsIgnoringCase(std::string_view haystack, std::string_view needle);

// The leading number of a text, the one reading of numbers stored as text
// that the whole system shares. Blanks, tabs and line feeds are passed over
// wherever they stand; then the longest beginning that forms a decimal
// number counts: an optional sign, digits, an optional decimal point with
// digits, an optional exponent ("E" or "e", optional sign, digits). A text
// that does not begin with a number, the empty text included, gives 0. The
// fraction is kept; a huge exponent gives an infinite result. The decimal
// point is always ".", whatever the locale.
double LeadingNumber(std::string_view text);

// Rounds to the nearest whole number, a half going to the even neighbour
// (0.5 gives 0, 1.5 and 2.5 give 2). A result outside the 32-bit signed
// range, an infinite number included, gives 0.
int WholeNumber(double number);

// The leading number of a text as a whole number: WholeNumber(LeadingNumber).
int LeadingWholeNumber(std::string_view text);

}  // namespace Text
