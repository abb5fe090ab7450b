// A change and its undo as two actions for the add and remove lists. The undo runs only when the
// change was made: a route add that failed, or that found a route in its place that was there
// before (Action::madeChange), must not make the tear-down delete the route the machine had.
#pragma once

#include "tun/Action.h"

namespace kvproxy {

struct PairedAction {
    ActionPtr change; // for the add list
    ActionPtr undo;   // for the remove list
};

PairedAction pairActions(const ActionPtr& change, const ActionPtr& undo);

} // namespace kvproxy
