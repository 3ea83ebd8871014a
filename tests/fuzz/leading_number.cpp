// The readings of numbers stored as text: Text::LeadingNumber and its whole
// number, Data::NumberAfterPrefix, and the pulse's reading of status/
// pulse_number.h, on arbitrary texts. The two readings of one rule must
// agree: where the shared one gives a finite number the pulse gives the same,
// where it overflows the pulse gives 0; both round alike; and the pulse's log
// form of a number reads back as that number.
#include <cmath>
#include <cstdint>
#include <string>

#include "data/data.h"
#include "data/text.h"
#include "status/pulse_number.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

std::string Number(double x) {
  char text[64];
  std::snprintf(text, sizeof text, "%.17g", x);
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const double shared = Text::LeadingNumber(text);
  const double pulse = STATUS::Internal::ReadPulseNumber(text);
  const std::string shown = Fuzz::Shown(text);
  if (std::isnan(shared) || std::isnan(pulse))
    Fuzz::Fail("not a number read from " + shown);
  if (std::isfinite(shared) ? pulse != shared : pulse != 0)
    Fuzz::Fail("the pulse reads " + Number(pulse) + ", the shared rule " +
               Number(shared) + ", from " + shown);
  if (Text::WholeNumber(shared) != STATUS::Internal::RoundPulse(shared))
    Fuzz::Fail("rounded apart: " + Number(shared));
  if (Text::LeadingWholeNumber(text) != Text::WholeNumber(shared))
    Fuzz::Fail("the whole number of " + shown);
  const std::string logged = STATUS::Internal::PulseText(pulse);
  if (STATUS::Internal::ReadPulseNumber(logged) != pulse)
    Fuzz::Fail("the log form [" + logged + "] of " + Number(pulse) +
               " reads back otherwise");
  (void)Data::NumberAfterPrefix(text);
  return 0;
}
