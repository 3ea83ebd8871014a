// Text rules shared by every module: blanks, letter case and line breaks as
// the system's files understand them. Text is 8-bit, in the system code page.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace Text {

// Removes leading and trailing space characters (32) only; tabs and line
// breaks are not blanks.
std::string Trim(std::string_view text);
// The same, as a view into `text` (no copy): for scans over whole files.
std::string_view TrimView(std::string_view text);

// Upper case under the system code page: ASCII letters and the code page's
// accented letters; every other byte stays.
std::string UpperCase(std::string_view text);

// Makes `codePage` (an iconv name such as "windows-1252"; "" for the
// system's own Windows-1250) the code page of UpperCase and every
// comparison regardless of case. The code page that OVK_CODE_PAGE names is
// in use from the start. False, with Windows-1250 in use, for a code page
// that is not known here.
bool UseCodePage(const std::string& codePage);

// Equal after upper-casing both sides.
bool EqualsIgnoringCase(std::string_view a, std::string_view b);

// A key prepared for the scans of whole files: equal regardless of case, as
// EqualsIgnoringCase. Most places differ from the key, so masked words (the
// bits that letter case may change masked out) turn them away before any
// byte is compared: 8-byte words of the key's first and last eight bytes
// for a place given, the first and last byte of 32 places at a time for a
// search.
class CaselessKey {
 public:
  static constexpr size_t npos = std::string_view::npos;

  explicit CaselessKey(std::string_view key);

  size_t size() const { return key_.size(); }
  std::string_view text() const { return key_; }
  // The first place at or after `from` where the key stands in `text`
  // regardless of case; npos when there is none (or the key is empty).
  size_t FindIn(std::string_view text, size_t from) const;
  // Whether the `size()` bytes at `text` equal the key regardless of case.
  bool Matches(const char* text) const {
    if (key_.size() >= 8
            ? (Word(text) & headMask_) != headValue_ ||
                  (Word(text + key_.size() - 8) & tailMask_) != tailValue_
            : (static_cast<unsigned char>(text[0]) & firstMask_) != firstValue_)
      return false;
    return std::memcmp(text, key_.data(), key_.size()) == 0 ||
           EqualsIgnoringCase(std::string_view(text, key_.size()), key_);
  }

 private:
  static uint64_t Word(const char* bytes) {
    uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
  }
  std::string key_;
  uint64_t headMask_ = 0, headValue_ = 0, tailMask_ = 0, tailValue_ = 0;
  // The first and last byte's mask and masked value, for FindIn.
  unsigned char firstMask_ = 0, firstValue_ = 0, lastMask_ = 0, lastValue_ = 0;
};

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
