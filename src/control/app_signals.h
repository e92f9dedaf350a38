// The signals the application answers: SIGUSR1 shows the window, SIGTERM and SIGINT quit.
#pragma once

namespace rewindo {

// Blocks them from the start of the application role, before any thread exists, so that one
// arriving while the controller is still being built waits instead of ending the process with
// the hot-key daemon and the control socket left behind.
void hold_app_signals();

// Unblocks them on the calling thread (the main thread, once the handlers exist): the ones held
// meanwhile are delivered now. Threads started before keep them blocked, so the handlers always
// run on the main thread.
void release_app_signals();

}  // namespace rewindo
