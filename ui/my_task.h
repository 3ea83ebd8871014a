// The my-tasks extraction of the report view, apart from the window so that
// it can be tested and fuzzed without one.
#pragma once

#include <string>

namespace Gui {

// The task of `tasks` addressed to `id`: scanned once, a "[" ends the task
// collected so far and matches it against the name of the bracket pair
// before it (exactly, case and blanks included); a "]" starts a new task.
// The last match wins; false when nothing matched.
bool FindMyTask(const std::string& tasks, const std::string& id,
                std::string* myTask);

}  // namespace Gui
