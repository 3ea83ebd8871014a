// The hooks through which the user interface serves the layers below it.
#include "platform/platform.h"

namespace Platform {
namespace {

// Each hook lives in a function-local static, so it is built on first use, whatever order static
// initializers run in.
MessageBoxHook& BoxHook() {
  static MessageBoxHook hook;
  return hook;
}
std::function<void()>& EventsHook() {
  static std::function<void()> hook;
  return hook;
}
WaitDialogHooks& DialogHooks() {
  static WaitDialogHooks hooks;
  return hooks;
}

}  // namespace

void SetMessageBoxHook(MessageBoxHook hook) { BoxHook() = std::move(hook); }

int MessageBox(const std::string& text, const std::string& title, int style,
               int defaultAnswer) {
  // With no hook set, the caller's defaultAnswer comes back unasked, so lower layers work without
  // a user interface; the hook itself never sees defaultAnswer.
  return BoxHook() ? BoxHook()(text, title, style) : defaultAnswer;
}

void SetProcessEventsHook(std::function<void()> hook) {
  EventsHook() = std::move(hook);
}

void ProcessEvents() {
  // An empty hook makes this a no-op.
  if (EventsHook()) EventsHook()();
}

void SetWaitDialogHooks(WaitDialogHooks hooks) {
  DialogHooks() = std::move(hooks);
}

void ShowWaitDialog(const std::string& text) {
  if (DialogHooks().show) DialogHooks().show(text);
}

bool WaitDialogCancelled() {
  // Without a cancelled hook, the wait is never reported cancelled.
  return DialogHooks().cancelled && DialogHooks().cancelled();
}

void CloseWaitDialog() {
  if (DialogHooks().close) DialogHooks().close();
}

}  // namespace Platform
