/*
 * Checks the three helpers behind the pulse setting against tables of inputs: ReadPulseNumber
 * takes the longest leading decimal number from a text, RoundPulse turns that number into an int,
 * and PulseText formats it for the log.
 */
#include "status/pulse_number.h"

#include <gtest/gtest.h>

namespace {

using STATUS::Internal::PulseText;
using STATUS::Internal::ReadPulseNumber;
using STATUS::Internal::RoundPulse;

TEST(PulseNumber, IsTheLongestLeadingDecimalNumber) {
  struct Case {
    const char* text;
    double number;
  };
  // Spaces, tabs and newlines between digits are skipped, but a CR ends the number. An exponent
  // with no digits is left off, so "1e+" reads as 1. A text with no number, or with one out of
  // range such as 1e400, reads as 0.
  const Case cases[] = {
      {"250", 250},
      {"1500ms", 1500},
      {"  2 000  ", 2000},
      {"\t2\n0\t0 0", 2000},
      {"2\r000", 2},  // a CR is no blank
      {"- 5", -5},
      {"+7", 7},
      {"0.3", 0.3},
      {".5", 0.5},
      {"5.", 5},
      {"1.5e3", 1500},
      {"1 E -2x", 0.01},
      {"1e", 1},
      {"1e+", 1},
      {"12e3.4", 12000},
      {"3000000000", 3e9},
      {"", 0},
      {"abc", 0},
      {"x12", 0},
      {"-", 0},
      {".", 0},
      {"+.e5", 0},
      {"1e400", 0},  // too large to represent
      {"1,5", 1},
  };
  for (const Case& c : cases)
    EXPECT_DOUBLE_EQ(ReadPulseNumber(c.text), c.number) << '"' << c.text << '"';
}

TEST(PulseNumber, RoundsHalfToEvenWithinThe32BitRange) {
  struct Case {
    double number;
    int result;
  };
  // Ties go to the even neighbour, so 2.5 gives 2. A result outside int gives 0: for example,
  // 2147483647.5 rounds to 2147483648.
  const Case cases[] = {
      {0.5, 0},
      {1.5, 2},
      {2.5, 2},
      {2.5000001, 3},
      {0.3, 0},
      {-0.5, 0},
      {-1.5, -2},
      {-2.5, -2},
      {-5, -5},
      {2147483647, 2147483647},
      {2147483647.4, 2147483647},
      {2147483647.5, 0},
      {-2147483648.0, -2147483647 - 1},
      {-2147483648.6, 0},
      {3e9, 0},
      {1e300, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(RoundPulse(c.number), c.result) << c.number;
}

TEST(PulseNumber, LogTextHasALeadingBlankUnlessNegative) {
  EXPECT_EQ(PulseText(1000), " 1000");
  EXPECT_EQ(PulseText(0.3), " 0.3");
  EXPECT_EQ(PulseText(-5), "-5");
  EXPECT_EQ(PulseText(3e9), " 3000000000");
  EXPECT_EQ(PulseText(-2.5e20), "-2.5e+20");
  EXPECT_EQ(PulseText(1e-300), " 1e-300");
}

}  // namespace
