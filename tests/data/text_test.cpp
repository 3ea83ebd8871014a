#include "data/text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

TEST(LeadingNumber, ReadsTheDecimalNumberAtTheStart) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* text;
    double number;
  };
  const Case cases[] = {
      {"12", 12},
      {" 1 2 ", 12},
      {"\t-3.5x", -3.5},
      {"+.5", 0.5},
      {"1e3", 1000},
      {"1E-2", 0.01},
      {"2e", 2},
      {"2e+", 2},
      {"2 e 1", 20},
      {"5.", 5},
      {"abc", 0},
      {"", 0},
      {"-", 0},
      {".", 0},
      {"1.2.3", 1.2},
      {"1,5", 1},
      {"0x10", 0},
      {"\n7", 7},
      {"\r7", 0},
      {"1e400", inf},
      {"-1e400", -inf},
      {"1e-400", 0},
      {"00012", 12},
      {"1D2", 1},
      {"-0.25 ms", -0.25},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Text::LeadingNumber(c.text), c.number) << '"' << c.text << '"';
}

TEST(WholeNumber, RoundsHalfToEvenWithinThirtyTwoBits) {
  struct Case {
    double number;
    int whole;
  };
  const Case cases[] = {
      {0.5, 0},
      {1.5, 2},
      {2.5, 2},
      {-0.5, 0},
      {-1.5, -2},
      {0.3, 0},
      {2147483647, 2147483647},
      {2147483647.5, 0},
      {-2147483648.0, -2147483647 - 1},
      {-2147483649.0, 0},
      {std::numeric_limits<double>::infinity(), 0},
      {std::nan(""), 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Text::WholeNumber(c.number), c.whole) << c.number;
  EXPECT_EQ(Text::LeadingWholeNumber("2.5 s"), 2);
  EXPECT_EQ(Text::LeadingWholeNumber("1e10"), 0);
}

TEST(ContainsIgnoringCase, FindsTheNeedleInEveryNonEmptyText) {
  EXPECT_TRUE(Text::ContainsIgnoringCase("MyNode1", "node"));
  EXPECT_TRUE(Text::ContainsIgnoringCase("\xE8\x61s", "\xC8\x41"));  // č, Č
  EXPECT_FALSE(Text::ContainsIgnoringCase("abc", "d"));
  EXPECT_TRUE(Text::ContainsIgnoringCase("x", ""));
  EXPECT_FALSE(Text::ContainsIgnoringCase("", ""));
}

// The word filter of a long key must never turn away a byte that equals the
// key's byte regardless of case, whichever word (first, last or both) holds
// it; and a short key, which skips the filter, must agree too.
TEST(CaselessKey, AgreesWithEqualsIgnoringCaseForEveryPairOfBytes) {
  for (size_t at : {size_t(0), size_t(5), size_t(11)}) {
    for (int k = 0; k < 256; ++k) {
      std::string key = "Report1 titl";
      key[at] = char(k);
      const Text::CaselessKey prepared(key);
      for (int t = 0; t < 256; ++t) {
        std::string text = key;
        text[at] = char(t);
        ASSERT_EQ(prepared.Matches(text.data()),
                  Text::EqualsIgnoringCase(text, key))
            << "byte " << at << ": key " << k << ", text " << t;
      }
    }
  }
  const Text::CaselessKey shortKey("Ab\xB9");
  const std::string same = "aB\xA5", other = "aC\xA5";
  EXPECT_TRUE(shortKey.Matches(same.data()));
  EXPECT_FALSE(shortKey.Matches(other.data()));
}

// Letter case folds by the code page in use: a pair of letters in one code
// page may be two unrelated signs in another.
TEST(CodePage, LettersFoldByTheCodePageInUse) {
  struct Case {
    const char* codePage;
    const char *lower, *upper;
    bool same;
  };
  const Case cases[] = {
      {"", "\xB9\x9A", "\xA5\x8A", true},              // a-ogonek, s-caron
      {"", "\xFF", "\x9F", false},                     // dot above, z-acute
      {"windows-1252", "\xFF\x9A", "\x9F\x8A", true},  // y-diaeresis
      {"windows-1252", "\xB9", "\xA5", false},         // superscript one, yen
      {"ISO-8859-2", "\xB1\xE8", "\xA1\xC8", true},
      {"no such code page", "\xB9", "\xA5", true},  // Windows-1250 stays
  };
  for (const Case& c : cases) {
    Text::UseCodePage(c.codePage);
    EXPECT_EQ(Text::EqualsIgnoringCase(c.lower, c.upper), c.same)
        << c.codePage << ": " << c.lower;
    EXPECT_EQ(Text::CaselessKey(std::string("key ") + c.upper)
                  .FindIn(std::string("a key ") + c.lower, 0),
              c.same ? 2 : Text::CaselessKey::npos)
        << c.codePage << ": " << c.lower;
  }
  // Read through the converter, the system's own code page folds as its
  // table does.
  std::string every(256, '\0');
  for (int c = 0; c < 256; ++c) every[size_t(c)] = char(c);
  Text::UseCodePage("");
  const std::string table = Text::UpperCase(every);
  EXPECT_TRUE(Text::UseCodePage("windows-1250"));
  EXPECT_EQ(Text::UpperCase(every), table);
  Text::UseCodePage("");
}

// The search takes 16 places at a time and the rest one by one: over texts
// of every length around those blocks, built from bytes that differ only in
// case, it must find the same first place as comparing at every place.
TEST(CaselessKey, FindsTheFirstPlaceAsAComparisonAtEveryPlaceWould) {
  const std::string alphabet = "aAbB\x9A\x8A\xB9\xA5\r\n =";
  unsigned seed = 7;
  auto next = [&] { return (seed = seed * 1103515245u + 12345u) >> 16; };
  for (const std::string key : {"a", "Ab", "aB=",
                                "ab\x9A\xB9"
                                "aBab",
                                "AbAbAbAbAbAbAbAbAb"}) {
    const Text::CaselessKey prepared(key);
    for (size_t length = 0; length < 70; ++length) {
      for (int round = 0; round < 20; ++round) {
        std::string text;
        for (size_t i = 0; i < length; ++i)
          text += alphabet[next() % alphabet.size()];
        // Half the texts hold the key in other letter case somewhere.
        if (round % 2 == 0 && key.size() <= length)
          text.replace(next() % (length - key.size() + 1), key.size(),
                       Text::UpperCase(key));
        const size_t from = length == 0 ? 0 : next() % length;
        size_t expected = Text::CaselessKey::npos;
        for (size_t at = from; at + key.size() <= text.size(); ++at)
          if (Text::EqualsIgnoringCase(text.substr(at, key.size()), key)) {
            expected = at;
            break;
          }
        ASSERT_EQ(prepared.FindIn(text, from), expected)
            << "key " << key << ", text " << text << ", from " << from;
      }
    }
  }
}

}  // namespace
