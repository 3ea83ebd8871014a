/*
 * Picks out the task addressed to one name from a bracketed tasks list in a single pass.
 */
#include "ui/my_task.h"

namespace Gui {

bool FindMyTask(const std::string& tasks, const std::string& id,
                std::string* myTask) {
  std::string name, task;
  bool inName = false, found = false;
  for (char c : tasks) {
    if (c == '[') {
      // Text is matched only when a later '[' closes it.
      if (name == id) {
        *myTask = task;
        found = true;
      }
      name.clear();
      inName = true;
    } else if (c == ']') {
      task.clear();
      inName = false;
    } else {
      (inName ? name : task) += c;
    }
  }
  return found;
}

}  // namespace Gui
