// The my-tasks extraction of the report view on arbitrary tasks lists and
// computer IDs, against a second reading of its rule: at each "[" the task is
// the text between the last "]" before it and the first "[" after that "]",
// and the name the text after the last "[" before it up to the first "]"
// after that "[" (none before any "["); the last "[" whose name is the ID
// exactly gives the task. A task never holds a bracket. The input is an ID
// length byte, the ID, and the tasks list.
#include "ui/my_task.h"

#include <cstdint>
#include <string>

#include "tests/fuzz/fuzz_support.h"

namespace {

bool ReferenceTask(const std::string& tasks, const std::string& id,
                   std::string* myTask) {
  bool found = false;
  for (size_t i = 0; i < tasks.size(); ++i) {
    if (tasks[i] != '[') continue;
    const std::string before = tasks.substr(0, i);
    const size_t close = before.rfind(']');
    const size_t taskStart = close == std::string::npos ? 0 : close + 1;
    const size_t taskEnd = std::min(before.find('[', taskStart), i);
    const size_t open = before.rfind('[');
    std::string name;
    if (open != std::string::npos) {
      const size_t nameEnd = std::min(before.find(']', open), i);
      name = tasks.substr(open + 1, nameEnd - open - 1);
    }
    if (name == id) {
      *myTask = tasks.substr(taskStart, taskEnd - taskStart);
      found = true;
    }
  }
  return found;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t idLength = std::min<size_t>(data[0] % 16, size - 1);
  const std::string id = input.substr(1, idLength);
  const std::string tasks = input.substr(1 + idLength);
  std::string task = "unchanged", expected = "unchanged";
  const bool found = Gui::FindMyTask(tasks, id, &task);
  const bool expectedFound = ReferenceTask(tasks, id, &expected);
  if (found != expectedFound || task != expected)
    Fuzz::Fail("for [" + Fuzz::Shown(id) + "] in " + Fuzz::Shown(tasks) +
               " the task is [" + Fuzz::Shown(task) + "], not [" +
               Fuzz::Shown(expected) + "]");
  if (found && task.find_first_of("[]") != std::string::npos)
    Fuzz::Fail("a task with a bracket: " + Fuzz::Shown(task));
  return 0;
}
