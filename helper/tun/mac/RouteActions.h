// One route of the tun set-up, as its add step and its delete step over netlink. The add step
// writes a route that would outlive the process down in the change journal first (when it is given
// one), then adds it under the engine's routing protocol number; the journal's clean-up undoes
// only a route of that number (a kill between the two leaves an entry for a route never added, and
// the same route added by someone else since is not the engine's). When the main table holds a route in its place
// already (the same destination, prefix length and metric: the kernel would answer that it exists), nothing is written
// down or added: that route is kept and the step succeeds without having made the change, so the tear-down leaves it
// alone: either it is the very route asked for (same type, router and interface) and nothing is missing, or it is
// another program's route (a LAN's own subnet, another VPN, a container network), which is not taken away and is
// reported as a warning: that destination then does not take the route asked for. Any other refusal fails the step. The
// delete step forgets the journal entry once the route is gone.
#pragma once

#include <string>
#include <utility>

#include "platform/netif/InterfaceConfig.h"
#include "platform/store/ChangeJournal.h"
#include "tun/Action.h"

namespace kvproxy {

// `words` is the route in ip(8) form for the set-up log ("1.0.0.0/8 via 10.10.10.1 dev utun0");
// `journal` may be null (a route that goes with the tun device, or a store that keeps none) and
// must outlive both steps.
std::pair<ActionPtr, ActionPtr> makeRouteActions(const platform::RouteChange& change, const std::string& words,
                                                 platform::ChangeJournal* journal);

} // namespace kvproxy
