#include "data/text.h"

#include <array>

namespace Text {
namespace {

// Windows-1250 lower-case letters and their capitals.
constexpr std::array<unsigned char, 256> MakeUpperTable() {
  std::array<unsigned char, 256> table{};
  for (int i = 0; i < 256; ++i)
    table[size_t(i)] = static_cast<unsigned char>(i);
  for (int c = 'a'; c <= 'z'; ++c)
    table[size_t(c)] = static_cast<unsigned char>(c - 32);
  for (int c = 0xE0; c <= 0xFE; ++c)
    if (c != 0xF7) table[size_t(c)] = static_cast<unsigned char>(c - 32);
  const unsigned char pairs[][2] = {{0x9A, 0x8A}, {0x9C, 0x8C}, {0x9D, 0x8D},
                                    {0x9E, 0x8E}, {0x9F, 0x8F}, {0xB3, 0xA3},
                                    {0xB9, 0xA5}, {0xBE, 0xBC}, {0xBF, 0xAF}};
  for (const auto& p : pairs) table[p[0]] = p[1];
  return table;
}
constexpr std::array<unsigned char, 256> Upper = MakeUpperTable();

}  // namespace

std::string_view TrimView(std::string_view text) {
  size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  size_t last = text.find_last_not_of(' ');
  return text.substr(first, last - first + 1);
}

std::string Trim(std::string_view text) { return std::string(TrimView(text)); }

std::string UpperCase(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = char(Upper[static_cast<unsigned char>(c)]);
  return result;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Upper[static_cast<unsigned char>(a[i])] !=
        Upper[static_cast<unsigned char>(b[i])])
      return false;
  return true;
}

}  // namespace Text
