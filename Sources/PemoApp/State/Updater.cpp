#include "State/Updater.hpp"

namespace pemo {

UpdaterModel& UpdaterModel::shared()
{
    static UpdaterModel* const instance = new UpdaterModel(); // kept for the life of the process
    return *instance;
}

void UpdaterModel::startOnce()
{
    if (!hasController() || m_started)
        return;
    m_started = true;
}

} // namespace pemo
