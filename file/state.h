// The File module's state and helpers, shared by the files of file/ only.
#pragma once

#include <set>
#include <string>
#include <string_view>

#include "platform/platform.h"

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

// The lock among this system's writers of a queue and its owner, on a drive
// whose file locks do not reach the other computers (a network mount): the
// file queue + ".lock", created exclusively. Where file locks do reach them
// it takes nothing (used() is false) and the queue's own file lock serves.
// A lock file that its waiter has watched stand unchanged for 7 seconds
// belongs to a writer that died and is broken, recorded in "CFP_use.log"
// whether logging is on or not. A lock that cannot be taken is not held,
// and the caller then leaves the queue as it was: the folder missing (on a
// network mount for 7 seconds, an outage hiding it meanwhile), no lock file
// seen for 28 seconds while none could be made (the file server not
// answering), or a stop asked. Logged, but for the stop.
class QueueLock {
 public:
  explicit QueueLock(const std::string& queue);
  ~QueueLock();
  QueueLock(const QueueLock&) = delete;
  QueueLock& operator=(const QueueLock&) = delete;
  bool used() const { return !path_.empty(); }
  // False when a lock file was needed and could not be taken: the queue
  // must then be neither written nor taken.
  bool held() const { return held_; }

 private:
  void LogCannotBeTaken() const;

  std::string path_;
  bool held_ = false;
};

}  // namespace File::Internal
