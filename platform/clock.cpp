// The clock, the calendar and random numbers.
#include <langinfo.h>
#include <locale.h>
#include <string.h>
#include <time.h>

#include <cerrno>
#include <mutex>
#include <random>

#include "platform/platform.h"

namespace Platform {
namespace {

std::mutex RandomMutex;
std::mt19937_64& Generator() {
  static std::mt19937_64 generator(5489u);
  return generator;
}

}  // namespace

Env::Time Env::Now() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  struct tm local;
  localtime_r(&ts.tv_sec, &local);
  return Time{
      local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
      local.tm_min,         local.tm_sec,     ts.tv_nsec};
}

void Env::Sleep(int milliseconds) {
  if (milliseconds <= 0) return;
  struct timespec ts {
    milliseconds / 1000, (milliseconds % 1000) * 1000000L
  };
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

long long Env::MonotonicNanos() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (long long)ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

// ------------------------------------------------------------------ clock

double SecondsSinceMidnight(const Env::Time& t) {
  return t.hour * 3600.0 + t.minute * 60.0 + t.second + t.nanosecond / 1e9;
}

double ContinuousSeconds(const Env::Time& t) {
  // Days from the civil date (proleptic Gregorian), local fields taken as is.
  int y = t.year - (t.month <= 2);
  int era = (y >= 0 ? y : y - 399) / 400;
  int yearOfEra = y - era * 400;
  int dayOfYear =
      (153 * (t.month + (t.month > 2 ? -3 : 9)) + 2) / 5 + t.day - 1;
  int dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  double days = double(era) * 146097 + dayOfEra - 719468;
  return days * 86400 + SecondsSinceMidnight(t);
}

namespace {

// The user's forms of dates and times, taken from the environment (LC_ALL,
// LC_TIME, LANG) as the window's toolkit takes them, whether the program
// has set its locale or not: the tools and the window of one computer
// write the same forms into the same files. "C" where that locale is not
// installed. Freed by the caller.
locale_t UserTimeLocale() {
  locale_t locale = newlocale(LC_TIME_MASK, "", locale_t(0));
  return locale ? locale : newlocale(LC_TIME_MASK, "C", locale_t(0));
}

}  // namespace

std::string MonthAbbreviation(int month) {
  if (month < 1 || month > 12) return "";
  locale_t locale = UserTimeLocale();
  if (!locale) return "";
  std::string name = nl_langinfo_l(nl_item(ABMON_1 + month - 1), locale);
  freelocale(locale);
  return name;
}

Env::Time LocalTime(long long secondsSince1970) {
  time_t seconds = time_t(secondsSince1970);
  struct tm local;
  if (!localtime_r(&seconds, &local)) return Env::Time{1970, 1, 1, 0, 0, 0, 0};
  return Env::Time{local.tm_year + 1900,
                   local.tm_mon + 1,
                   local.tm_mday,
                   local.tm_hour,
                   local.tm_min,
                   local.tm_sec,
                   0};
}

std::string ShortDateTime(const Env::Time& t) {
  struct tm fields {};
  fields.tm_year = t.year - 1900;
  fields.tm_mon = t.month - 1;
  fields.tm_mday = t.day;
  fields.tm_hour = t.hour;
  fields.tm_min = t.minute;
  fields.tm_sec = t.second;
  fields.tm_isdst = -1;
  locale_t locale = UserTimeLocale();
  if (!locale) return "";
  char text[128];
  size_t n = strftime_l(text, sizeof text, "%x %X", &fields, locale);
  freelocale(locale);
  return std::string(text, n);
}

// ----------------------------------------------------------------- random

void Randomize(double seed) {
  std::lock_guard<std::mutex> guard(RandomMutex);
  unsigned long long bits;
  static_assert(sizeof bits == sizeof seed);
  memcpy(&bits, &seed, sizeof bits);
  Generator().seed(bits);
}

double Random() {
  std::lock_guard<std::mutex> guard(RandomMutex);
  return std::uniform_real_distribution<double>(0.0, 1.0)(Generator());
}

}  // namespace Platform
