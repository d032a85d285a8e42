#pragma once

#include <sys/types.h>

namespace webview
{

// Waits for web-view helper processes that were told to leave, off the
// caller's thread: closing an editor never waits for its helper. A helper that
// has not left after a second is killed. The waiting runs on a thread of this
// module that ends when nothing is left to wait for, and that the module's
// teardown stops (killing what is still there) and joins, so it never runs
// once the module is gone.
void reapHelperInBackground (pid_t pid);

} // namespace webview
