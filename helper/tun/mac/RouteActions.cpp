// The route add and delete steps and the journal entry they share.
#include "tun/mac/RouteActions.h"

#include <sys/socket.h>

#include <cerrno>

#include "common/FarloLog.h"
#include "tun/StrError.h"
#include "tun/mac/InterfaceAction.h"

namespace kvproxy {

namespace {

// Held by both steps of one route, so the name the add step gets from the journal reaches the
// delete step. The count is not thread-safe: both steps belong on one thread.
struct JournalEntry : RC<thread_unsafe_refcount> {
    platform::ChangeJournal* journal = nullptr;
    std::string name; // empty: none written down
};

// Looks at the table, writes the journal entry, then changes the table. The result of run says
// whether the set-up may go on; madeChange says separately whether this step added the route, and
// so whether there is anything to undo.
class RouteAdd : public Action {
public:
    RouteAdd(platform::RouteChange change, std::string description, RCPtr<JournalEntry> entry)
        : m_change(std::move(change)), m_description(std::move(description)), m_entry(std::move(entry))
    {
    }

    // Action
    bool run(std::ostream& out) override
    {
        out << m_description << std::endl;
        // Cleared first, so a repeated run cannot report the change of an earlier one.
        m_made = false;
        // A route already in its place is kept without a word in the journal: an entry written
        // for it would let a kill before the entry is forgotten take the machine's route away.
        if (std::optional<std::vector<platform::RouteRecord>> inPlace = platform::routesInPlaceOf(m_change);
            inPlace && !inPlace->empty()) {
            return keepRouteInPlace(out, *inPlace);
        }
        // The entry comes before the kernel change: a kill in between leaves an entry without a
        // route, never a route without an entry. If it cannot be written, the route is not added.
        if (m_entry->journal != nullptr) {
            m_entry->name = m_entry->journal->recordRoute(m_change);
            if (m_entry->name.empty()) {
                out << "Error: the route cannot be written down in " << m_entry->journal->directory() << ": "
                    << strerror_str(errno) << std::endl;
                return false;
            }
        }
        const int error = platform::changeRoute(true, m_change);
        if (error == 0) {
            m_made = true;
            return true;
        }
        // The kernel refused the route, so its entry must go before any of the returns below.
        forgetEntry();
        if (error == EEXIST) {
            // Another program added one since the look above.
            const std::optional<std::vector<platform::RouteRecord>> inPlace = platform::routesInPlaceOf(m_change);
            // No value means the table could not be read, which is not the same as an empty list;
            // whose route is in place is then unknown, and the step fails.
            if (!inPlace) {
                out << "Error: " << strerror_str(EEXIST) << ", and the routing table cannot be read" << std::endl;
                return false;
            }
            return keepRouteInPlace(out, *inPlace);
        }
        // A refusal skipped here counts as success, but m_made stays false, so no undo is due for
        // it.
        if (skipsIpv6Refusal(m_change.family, m_change.interfaceName, error, m_description, out)) {
            return true;
        }
        out << "Error: " << strerror_str(error) << std::endl;
        return false;
    }
    std::string describe() const override { return m_description; }
    bool madeChange() const override { return m_made; }

private:
    void forgetEntry()
    {
        if (m_entry->journal != nullptr) {
            m_entry->journal->forget(m_entry->name);
        }
        m_entry->name.clear();
    }

    bool keepRouteInPlace(std::ostream& out, const std::vector<platform::RouteRecord>& inPlace) const
    {
        for (const platform::RouteRecord& route : inPlace) {
            if (platform::isSameRoute(m_change, route)) {
                out << "the table has this route already: kept, and left in place at the tear-down" << std::endl;
                return true;
            }
        }
        if (inPlace.empty()) {
            // Gone again between the add and the look: nobody's route holds the place now.
            out << "Error: " << strerror_str(EEXIST) << std::endl;
            return false;
        }
        const std::string other = platform::describeRoute(inPlace.front());
        out << "WARNING: the table has " << other
            << " in its place: kept, and left in place at the tear-down; this destination does not take the route "
               "asked for"
            << std::endl;
        KV_LOG_WARN("tun set-up: %s: the table has %s in its place, which is kept", m_description.c_str(),
                    other.c_str());
        return true;
    }

    platform::RouteChange m_change;
    std::string m_description;
    RCPtr<JournalEntry> m_entry;
    bool m_made = false;
};

// Deletes the route and drops the shared journal entry, but only once the route is known to be
// gone. After any other error the entry and its name stay, so the journal still knows of the
// route.
class RouteDelete : public Action {
public:
    RouteDelete(platform::RouteChange change, std::string description, RCPtr<JournalEntry> entry)
        : m_change(std::move(change)), m_description(std::move(description)), m_entry(std::move(entry))
    {
    }

    // Action
    bool run(std::ostream& out) override
    {
        out << m_description << std::endl;
        const int error = platform::changeRoute(false, m_change);
        // Gone already (or with its interface): nothing is left to undo either.
        if (error == 0 || error == ESRCH || error == ENODEV) {
            if (m_entry->journal != nullptr) {
                m_entry->journal->forget(m_entry->name);
            }
            m_entry->name.clear();
        }
        // A route that was gone already clears the entry above, yet is still logged as an error
        // and returned as false.
        if (error != 0) {
            out << "Error: " << strerror_str(error) << std::endl;
        }
        return error == 0;
    }
    std::string describe() const override { return m_description; }

private:
    platform::RouteChange m_change;
    std::string m_description;
    RCPtr<JournalEntry> m_entry;
};

} // namespace

std::pair<ActionPtr, ActionPtr> makeRouteActions(const platform::RouteChange& change, const std::string& words,
                                                 platform::ChangeJournal* journal)
{
    RCPtr<JournalEntry> entry = makeRc<JournalEntry>();
    entry->journal = journal;
    const std::string family = change.family == AF_INET6 ? "-6" : "-4";
    return {makeRc<RouteAdd>(change, "netlink: " + family + " route add " + words, entry),
            makeRc<RouteDelete>(change, "netlink: " + family + " route del " + words, entry)};
}

} // namespace kvproxy
