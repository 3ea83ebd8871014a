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

}  // namespace
