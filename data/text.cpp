#include "data/text.h"

#include <iconv.h>
#include <locale.h>
#include <wctype.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace Text {
namespace {

using Table = std::array<unsigned char, 256>;

// Windows-1250 lower-case letters and their capitals: the system's own code
// page, and the fold wherever another one cannot be read.
constexpr Table MakeUpperTable() {
  Table table{};
  for (int i = 0; i < 256; ++i)
    table[size_t(i)] = static_cast<unsigned char>(i);
  for (int c = 'a'; c <= 'z'; ++c)
    table[size_t(c)] = static_cast<unsigned char>(c - 32);
  for (int c = 0xE0; c <= 0xFE; ++c)
    if (c != 0xF7) table[size_t(c)] = static_cast<unsigned char>(c - 32);
  const unsigned char pairs[][2] = {
      {0x9A, 0x8A}, {0x9C, 0x8C}, {0x9D, 0x8D}, {0x9E, 0x8E}, {0x9F, 0x8F},
      {0xB3, 0xA3}, {0xBA, 0xAA}, {0xB9, 0xA5}, {0xBE, 0xBC}, {0xBF, 0xAF}};
  for (const auto& p : pairs) table[p[0]] = p[1];
  return table;
}
constexpr Table Windows1250Upper = MakeUpperTable();

// One byte of `codePage` through iconv; false when it does not convert to
// exactly one character.
bool ConvertByte(iconv_t converter, const char* in, size_t inSize, char* out,
                 size_t outSize, size_t* written) {
  char* inPointer = const_cast<char*>(in);
  char* outPointer = out;
  size_t outLeft = outSize;
  iconv(converter, nullptr, nullptr, nullptr, nullptr);
  if (iconv(converter, &inPointer, &inSize, &outPointer, &outLeft) ==
          size_t(-1) ||
      inSize != 0)
    return false;
  *written = outSize - outLeft;
  return true;
}

// The capitals of a code page that iconv knows: each byte's character, upper
// cased by Unicode's rules, and back, where its capital is in the code page.
bool UpperTableOf(const std::string& codePage, Table* table) {
  iconv_t decode = iconv_open("WCHAR_T", codePage.c_str());
  if (decode == iconv_t(-1)) return false;
  iconv_t encode = iconv_open(codePage.c_str(), "WCHAR_T");
  locale_t unicode = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
  const bool usable = encode != iconv_t(-1) && unicode != locale_t(0);
  for (int c = 0; usable && c < 256; ++c) {
    const char byte = char(c);
    wchar_t character;
    char capital[8];
    size_t length = 0;
    (*table)[size_t(c)] = static_cast<unsigned char>(c);
    if (!ConvertByte(decode, &byte, 1, reinterpret_cast<char*>(&character),
                     sizeof character, &length) ||
        length != sizeof character)
      continue;
    const wchar_t upper = wchar_t(towupper_l(wint_t(character), unicode));
    if (ConvertByte(encode, reinterpret_cast<const char*>(&upper), sizeof upper,
                    capital, sizeof capital, &length) &&
        length == 1)
      (*table)[size_t(c)] = static_cast<unsigned char>(capital[0]);
  }
  if (unicode != locale_t(0)) freelocale(unicode);
  if (encode != iconv_t(-1)) iconv_close(encode);
  iconv_close(decode);
  return usable;
}

// For each byte, the bits in which it agrees with every byte of the same
// capital: a byte that differs from it in these bits cannot equal it
// regardless of case. A bit differs within a capital's bytes where one of
// them has it and another lacks it, so one pass gathers each capital's bits.
constexpr Table CaseMaskOf(const Table& upper) {
  Table anyHas{}, allHave{};
  allHave.fill(0xFF);
  for (int b = 0; b < 256; ++b) {
    anyHas[upper[size_t(b)]] |= static_cast<unsigned char>(b);
    allHave[upper[size_t(b)]] &= static_cast<unsigned char>(b);
  }
  Table mask{};
  for (int c = 0; c < 256; ++c) {
    const int u = upper[size_t(c)];
    const int differing = (anyHas[size_t(u)] & ~c) | (~allHave[size_t(u)] & c);
    mask[size_t(c)] = static_cast<unsigned char>(~differing);
  }
  return mask;
}
// Built with the program: a start without OVK_CODE_PAGE computes nothing.
constexpr Table Windows1250CaseMask = CaseMaskOf(Windows1250Upper);

// The one pass against comparing every pair of bytes, while building.
constexpr bool MaskAgreesWithEveryPair(const Table& upper, const Table& mask) {
  for (int c = 0; c < 256; ++c) {
    int differing = 0;
    for (int b = 0; b < 256; ++b)
      if (upper[size_t(b)] == upper[size_t(c)]) differing |= b ^ c;
    if (mask[size_t(c)] != static_cast<unsigned char>(~differing)) return false;
  }
  return true;
}
static_assert(MaskAgreesWithEveryPair(Windows1250Upper, Windows1250CaseMask));

// The fold in use: the code page that OVK_CODE_PAGE names, as the window's
// text is read, so that every program of a computer matches keys alike.
Table Upper = Windows1250Upper;
Table CaseMask = Windows1250CaseMask;
[[maybe_unused]] const bool CodePageChosen = [] {
  const char* name = std::getenv("OVK_CODE_PAGE");
  return name && *name ? UseCodePage(name) : true;
}();

bool IsPassedOver(char c) { return c == ' ' || c == '\t' || c == '\n'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The characters of a text that a number reading looks at, in order.
class NumberReader {
 public:
  explicit NumberReader(std::string_view text) : text_(text) { Skip(); }
  char Peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
  void Take() {
    ++pos_;
    Skip();
  }
  std::string Digits() {
    std::string digits;
    while (IsDigit(Peek())) {
      digits += Peek();
      Take();
    }
    return digits;
  }

 private:
  void Skip() {
    while (pos_ < text_.size() && IsPassedOver(text_[pos_])) ++pos_;
  }
  std::string_view text_;
  size_t pos_ = 0;
};

}  // namespace

bool UseCodePage(const std::string& codePage) {
  Table upper = Windows1250Upper;
  const bool known = codePage.empty() || UpperTableOf(codePage, &upper);
  if (!known) upper = Windows1250Upper;
  Upper = upper;
  CaseMask =
      upper == Windows1250Upper ? Windows1250CaseMask : CaseMaskOf(upper);
  return known;
}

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

bool ContainsIgnoringCase(std::string_view haystack, std::string_view needle) {
  if (haystack.empty()) return false;
  return UpperCase(haystack).find(UpperCase(needle)) != std::string::npos;
}

double LeadingNumber(std::string_view text) {
  NumberReader reader(text);
  bool negative = false;
  if (reader.Peek() == '+' || reader.Peek() == '-') {
    negative = reader.Peek() == '-';
    reader.Take();
  }
  std::string whole = reader.Digits(), fraction;
  if (reader.Peek() == '.') {
    reader.Take();
    fraction = reader.Digits();
  }
  if (whole.empty() && fraction.empty()) return 0;
  std::string exponent;
  if (reader.Peek() == 'E' || reader.Peek() == 'e') {
    reader.Take();
    std::string sign;
    if (reader.Peek() == '+' || reader.Peek() == '-') {
      if (reader.Peek() == '-') sign = "-";
      reader.Take();
    }
    // "1e" or "1e+" is the number 1 followed by other text.
    std::string digits = reader.Digits();
    if (!digits.empty()) exponent = sign + digits;
  }
  std::string number = (whole.empty() ? "0" : whole) + "." + fraction +
                       (exponent.empty() ? "" : "e" + exponent);
  double value = 0;
  auto [end, error] =
      std::from_chars(number.data(), number.data() + number.size(), value);
  (void)end;
  if (error == std::errc::result_out_of_range) {
    // Too large or too small for a double: the sign of the decimal exponent
    // of its first significant digit tells which.
    size_t significant = whole.find_first_not_of('0');
    long long magnitude;
    if (significant != std::string::npos) {
      magnitude = static_cast<long long>(whole.size() - significant);
    } else {
      size_t inFraction = fraction.find_first_not_of('0');
      if (inFraction == std::string::npos) return 0;
      magnitude = -static_cast<long long>(inFraction);
    }
    // An exponent beyond any double's range: its sign alone decides.
    long long power = 0;
    if (!exponent.empty()) {
      bool down = exponent[0] == '-';
      std::string_view digits(exponent);
      if (down) digits.remove_prefix(1);
      power = digits.size() > 6 ? 10000000 : std::stoll(std::string(digits));
      if (down) power = -power;
    }
    value =
        magnitude + power > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  }
  return negative ? -value : value;
}

int WholeNumber(double number) {
  // rint rounds a half to the even neighbour in the default rounding mode.
  double rounded = std::rint(number);
  if (!(rounded >= std::numeric_limits<int>::min() &&
        rounded <= std::numeric_limits<int>::max()))
    return 0;
  return static_cast<int>(rounded);
}

int LeadingWholeNumber(std::string_view text) {
  return WholeNumber(LeadingNumber(text));
}

CaselessKey::CaselessKey(std::string_view key) : key_(key) {
  if (key_.empty()) return;
  const auto first = static_cast<unsigned char>(key_.front());
  const auto last = static_cast<unsigned char>(key_.back());
  firstMask_ = CaseMask[first];
  firstValue_ = first & firstMask_;
  lastMask_ = CaseMask[last];
  lastValue_ = last & lastMask_;
  if (key_.size() < 8) return;
  auto masked = [&](size_t from, uint64_t* mask, uint64_t* value) {
    unsigned char maskBytes[8], valueBytes[8];
    for (size_t i = 0; i < 8; ++i) {
      const auto c = static_cast<unsigned char>(key_[from + i]);
      maskBytes[i] = CaseMask[c];
      valueBytes[i] = static_cast<unsigned char>(c & CaseMask[c]);
    }
    std::memcpy(mask, maskBytes, 8);
    std::memcpy(value, valueBytes, 8);
  };
  masked(0, &headMask_, &headValue_);
  masked(key_.size() - 8, &tailMask_, &tailValue_);
}

size_t CaselessKey::FindIn(std::string_view text, size_t from) const {
  const size_t k = key_.size();
  if (k == 0 || text.size() < k) return npos;
  const size_t lastPlace = text.size() - k;
  const char* bytes = text.data();
  size_t at = from;
#ifdef __SSE2__
  // Places whose first and last byte can be the key's, 32 at a time: most
  // blocks hold none, and one test settles both halves.
  const __m128i firstMask = _mm_set1_epi8(char(firstMask_)),
                firstValue = _mm_set1_epi8(char(firstValue_)),
                lastMask = _mm_set1_epi8(char(lastMask_)),
                lastValue = _mm_set1_epi8(char(lastValue_));
  auto possible = [&](size_t block) {
    const auto* firsts = reinterpret_cast<const __m128i*>(bytes + block);
    const auto* lasts = reinterpret_cast<const __m128i*>(bytes + block + k - 1);
    return _mm_and_si128(
        _mm_cmpeq_epi8(_mm_and_si128(_mm_loadu_si128(firsts), firstMask),
                       firstValue),
        _mm_cmpeq_epi8(_mm_and_si128(_mm_loadu_si128(lasts), lastMask),
                       lastValue));
  };
  for (; at + 31 <= lastPlace; at += 32) {
    const __m128i low = possible(at), high = possible(at + 16);
    if (_mm_movemask_epi8(_mm_or_si128(low, high)) == 0) continue;
    const auto places = unsigned(_mm_movemask_epi8(low)) |
                        unsigned(_mm_movemask_epi8(high)) << 16;
    for (auto rest = places; rest != 0; rest &= rest - 1) {
      const size_t place = at + size_t(__builtin_ctz(rest));
      if (Matches(bytes + place)) return place;
    }
  }
#endif
  for (; at <= lastPlace; ++at) {
    if ((static_cast<unsigned char>(bytes[at]) & firstMask_) == firstValue_ &&
        (static_cast<unsigned char>(bytes[at + k - 1]) & lastMask_) ==
            lastValue_ &&
        Matches(bytes + at))
      return at;
  }
  return npos;
}

}  // namespace Text
