// The computer-wide entries of the STATUS databank: local ID and pulse.
#include "data/data.h"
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

}  // namespace STATUS
