// The user-interface hooks of the platform layer, in Qt: the modal message
// box, processing of pending window events, and the wait dialog. The STATUS
// client below the windows reaches the user only through them.
#pragma once

namespace Gui {

// Installs the three hooks through the platform layer. The message box takes
// the original's style number (buttons + icon + default button: 0 OK, 1 OK
// Cancel, 2 Abort Retry Ignore, 3 Yes No Cancel, 4 Yes No, 5 Retry Cancel;
// 16 critical, 32 question, 48 exclamation, 64 information; 256 and 512 make
// the second or third button the default) and returns the original's answer
// number (1 OK, 2 Cancel, 3 Abort, 4 Retry, 5 Ignore, 6 Yes, 7 No). The wait
// dialog is application-modal with a "Cancel" button; while it is asked
// whether the user has ended the wait, only its own events are processed:
// the windows' timers do not tick.
void InstallPlatformHooks();

}  // namespace Gui
