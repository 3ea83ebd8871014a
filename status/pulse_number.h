// How the pulse entry's text becomes a number, kept apart so its rules can be
// tested case by case.
#pragma once

#include <string>
#include <string_view>

namespace STATUS::Internal {

// The number at the beginning of `text`. Blanks, tabs and line feeds are
// ignored wherever they stand; the number is the longest beginning that
// forms a decimal number (optional sign, digits, optional decimal point and
// digits, optional exponent "e"/"E" with sign and digits). No number, or one
// too large to be represented, gives 0. Independent of the C locale.
double ReadPulseNumber(std::string_view text);

// The number rounded to the nearest whole number, a half going to the even
// neighbour; 0 when the result lies outside the 32-bit signed range.
int RoundPulse(double number);

// The number as the log shows it: a leading blank when it is not negative,
// its fraction when it has one (" 1000", " 0.3", "-5").
std::string PulseText(double number);

}  // namespace STATUS::Internal
