// The File module's state and helpers, shared by the files of file/ only.
#pragma once

#include <set>
#include <string>
#include <string_view>

namespace File::Internal {

struct State {
  std::string tempFolder;
  bool initialising = false;
  bool logging = false;  // "CFP_use.log"
  std::string memoInput, memoResult;
  // Queues whose killed removals' leftovers this process has cleared.
  std::set<std::string> cleared;
};

State& state();

// The text without one CR LF at its start and then one at its end.
std::string_view WithoutOuterLineEnds(std::string_view text);

}  // namespace File::Internal
