// Running the set-up's step lists.
#include "tun/mac/ActionList.h"

#include <exception>

namespace kvproxy {

// Keeps the steps in the order they are added and runs them in that order, for set-up and undoing
// alike. A step fails by returning false or by throwing, and either only lowers the overall
// result.
void ActionList::add(const ActionPtr& action)
{
    if (action) {
        m_actions.push_back(action);
    }
}

bool ActionList::run(std::ostream& log)
{
    bool allDone = true;
    for (const ActionPtr& action : m_actions) {
        // Starts as false for each step, so one that throws counts as failed.
        bool ok = false;
        try {
            ok = action->run(log);
        } catch (const std::exception& error) {
            log << "action exception: " << error.what() << std::endl;
        }
        allDone = allDone && ok;
    }
    return allDone;
}

void ActionList::destroy(std::ostream& log)
{
    // Disarmed before running, so a second call does nothing, even if a step throws something the
    // run does not catch.
    if (m_enableDestroy) {
        m_enableDestroy = false;
        run(log);
    }
}

} // namespace kvproxy
