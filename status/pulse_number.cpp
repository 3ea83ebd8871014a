#include "status/pulse_number.h"

#include <charconv>
#include <climits>
#include <cmath>

namespace STATUS::Internal {
namespace {

bool IsIgnored(char c) { return c == ' ' || c == '\t' || c == '\n'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

size_t SkipDigits(const std::string& s, size_t i) {
  while (i < s.size() && IsDigit(s[i])) ++i;
  return i;
}

// The end of the longest number at the start of `s` (after its sign at
// `start`); `start` when there is none.
size_t NumberEnd(const std::string& s, size_t start) {
  size_t i = SkipDigits(s, start);
  bool digits = i > start;
  if (i < s.size() && s[i] == '.') {
    size_t fractionEnd = SkipDigits(s, i + 1);
    digits = digits || fractionEnd > i + 1;
    i = fractionEnd;
  }
  if (!digits) return start;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    size_t exponent = i + 1;
    if (exponent < s.size() && (s[exponent] == '+' || s[exponent] == '-'))
      ++exponent;
    size_t exponentEnd = SkipDigits(s, exponent);
    if (exponentEnd > exponent) i = exponentEnd;  // "1e" is the number 1
  }
  return i;
}

}  // namespace

double ReadPulseNumber(std::string_view text) {
  std::string s;
  for (char c : text)
    if (!IsIgnored(c)) s += c;
  size_t start = (!s.empty() && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
  size_t end = NumberEnd(s, start);
  if (end == start) return 0;
  double number = 0;
  // from_chars, unlike strtod, does not follow a locale that writes "," for
  // the decimal point.
  auto [ptr, error] = std::from_chars(s.data() + start, s.data() + end, number);
  if (error != std::errc() || ptr != s.data() + end) return 0;
  return s[0] == '-' ? -number : number;
}

int RoundPulse(double number) {
  double whole = std::floor(number);
  double fraction = number - whole;
  if (fraction > 0.5 || (fraction == 0.5 && std::fmod(whole, 2) != 0))
    whole += 1;
  if (whole < INT_MIN || whole > INT_MAX) return 0;
  return int(whole);
}

std::string PulseText(double number) {
  char buffer[64];
  // Whole numbers of a plausible size in full ("3000000000"), the rest in
  // the shortest form that reads back exactly.
  double size = std::fabs(number);
  auto format = size >= 1e-5 && size < 1e15 ? std::chars_format::fixed
                                            : std::chars_format::general;
  auto result = std::to_chars(buffer, buffer + sizeof buffer, number, format);
  std::string text(buffer, result.ptr);
  return number < 0 ? text : " " + text;
}

}  // namespace STATUS::Internal
