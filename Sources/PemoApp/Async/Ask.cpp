/*
 * Guards ask() against waiting for itself; without an application object the check passes.
 */
#include "Async/Ask.hpp"

#include <stdexcept>

namespace pemo::detail {

void requireWorkerThread()
{
    if (isMainThread())
        throw std::logic_error("ask() waits for the main thread and cannot run on it");
}

} // namespace pemo::detail
