// The computer-wide entries of the STATUS databank: local ID and pulse.
#include "data/data.h"
#include "status/pulse_number.h"
#include "status/state.h"
#include "status/status.h"

namespace STATUS {

using Internal::Databank;
using Internal::Log;

std::string GetLocalID() {
  std::string id = Data::Query(Databank(), "Local ID");
  Log("Retrieved local ID as [" + id + "]");
  return id;
}

int GetPulse() {
  const std::string databank = Databank();
  double pulse = Internal::ReadPulseNumber(Data::Query(databank, "Pulse"));
  if (pulse == 0) {
    // The first application to ask writes the default for all.
    pulse = 1000;
    Data::Set(databank, "Pulse", "1000");
  }
  Log("Retrieved OVK Pulse as [" + Internal::PulseText(pulse) + "]");
  return Internal::RoundPulse(pulse);
}

}  // namespace STATUS
