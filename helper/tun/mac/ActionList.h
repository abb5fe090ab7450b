// The ordered steps of the tun set-up: the add list runs once when the tunnel comes up, the
// remove list once when it goes down, in the order the steps were added (the first step added is
// the first undone). A failing step never stops a list.
#pragma once

#include <ostream>
#include <vector>

#include "tun/Action.h"
#include "tun/mac/DestructorBase.h"

namespace kvproxy {

class ActionList : public DestructorBase {
public:
    ActionList() { m_actions.reserve(16); }

    // Appends the step; a null one is not added.
    void add(const ActionPtr& action);
    // Runs every step in order. A step that throws gets "action exception: <text>" in the log.
    // True when every step reported success.
    bool run(std::ostream& log);
    // Runs the list once, and only when it is armed; disarms it.
    void destroy(std::ostream& log) override;

    size_t size() const { return m_actions.size(); }
    const ActionPtr& operator[](size_t index) const { return m_actions.at(index); }

    bool m_enableDestroy = false;

private:
    std::vector<ActionPtr> m_actions;
};

using ActionListPtr = RCPtr<ActionList>;

} // namespace kvproxy
