// The File module's state, shared by the files of file/ only.
#pragma once

#include <string>

namespace File::Internal {

struct State {
  std::string tempFolder;
  bool initialising = false;
  bool logging = false;  // "CFP_use.log"
  std::string memoInput, memoResult;
};

State& state();

}  // namespace File::Internal
