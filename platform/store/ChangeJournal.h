// What the engine changes of the machine's network settings that would outlive its process if it
// ended without its tear-down (killed, crashed): routes through other interfaces than its own tun
// device, an address on the local network's interface, IP forwarding. Each change is written down,
// durably, before it is made and forgotten once it is undone (or turned out not to be made), so
// that the next run, or the service's stop action, undoes exactly what a killed run left and
// nothing else. One entry is one file in a directory of root's; not thread-safe. An entry is read
// as the untrusted file it may have become: one that is no file, does not read, names no route,
// address or the forwarding switch, or was written in an earlier boot (whose changes went with
// it) is dropped with a line saying so, never undone.
#pragma once

#include <string>
#include <vector>

#include "platform/netif/InterfaceConfig.h"
#include "platform/netif/IpForwarding.h"
#include "platform/store/PropertyValue.h"

namespace platform {

class ChangeJournal {
public:
    // `directory` is made when the first entry is written; `forwardingPath` is the one IP
    // forwarding switch an entry may name.
    explicit ChangeJournal(std::string directory, std::string forwardingPath = kIpForwardingPath);

    // Writes down a change about to be made. The entry's name, to forget it by; empty when it
    // could not be written (errno), in which case the change must not be made.
    std::string recordRoute(const RouteChange& change);
    std::string recordAddress(const AddressChange& change);
    // IP forwarding is about to be switched through the file `path` (the journal's forwarding
    // path); `before` is its value now.
    std::string recordForwarding(const std::string& path, bool before);

    // The change was undone, or was never made: its entry goes. An empty name does nothing.
    void forget(const std::string& entry);

    // Undoes every change still written down, the newest first: deletes a recorded route that is
    // still in the table exactly as it was added, deletes a recorded address, writes IP forwarding
    // back. An entry whose change is gone already is forgotten; one that cannot be undone now is
    // kept for the next time. `done` gets one line per entry. True when there was any entry.
    bool undoAll(std::vector<std::string>& done);

    const std::string& directory() const { return m_directory; }

private:
    std::string record(PropertyDict entry);
    // Undoes one entry (empty), or says why it stays written down; `line` says what was done.
    std::string undo(const std::string& name, const PropertyDict& entry, std::string& line) const;

    std::string m_directory;
    std::string m_forwardingPath;
    std::string m_bootId; // empty when the kernel does not say
    unsigned m_sequence = 0;
};

} // namespace platform
