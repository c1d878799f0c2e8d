#pragma once

// The application's main thread: where every App object lives and every flow runs.

#include <functional>

namespace pemo {

// True on the thread of the QCoreApplication (false when there is none).
bool isMainThread();

// Runs fn on the main thread in a later pass of its event loop; callable from any thread.
// False (and fn dropped, destroyed on the calling thread) when no application object exists.
bool postToMainThread(std::function<void()> fn);

} // namespace pemo
