#pragma once
// The hand-off from a connection thread to the main thread, which owns all server state.
// One step runs at a time, in the main thread's event loop; the calling thread waits.
#include <functional>

namespace zul::net {

// Makes the calling thread the main thread. Call once, after the Qt application exists.
void InstallUiThread();
bool InUiThread();
// Runs `step` in the main thread and returns when it is done. From the main thread itself it
// runs at once. An exception thrown by the step is rethrown in the caller.
void RunInUiThread(const std::function<void()>& step);
// Queues `step` for the main thread without waiting.
void PostToUiThread(std::function<void()> step);

}  // namespace zul::net
