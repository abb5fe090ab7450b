// The two halves of a paired change share whether the change was made.
#include "tun/mac/PairedAction.h"

namespace kvproxy {

namespace {

// One instance is held by both steps of a pair and carries the result from the change to its undo;
// the count is not thread-safe, so both belong on one thread.
struct Outcome : RC<thread_unsafe_refcount> {
    bool made = false;
};

class ChangeStep : public Action {
public:
    ChangeStep(ActionPtr inner, RCPtr<Outcome> outcome) : m_inner(std::move(inner)), m_outcome(std::move(outcome)) {}

    // Action
    bool run(std::ostream& out) override
    {
        // Cleared first, so a repeated run that throws does not leave the result of the earlier
        // one.
        m_outcome->made = false;
        const bool done = m_inner->run(out);
        // A step that succeeds without changing anything, such as one skipped or already in place,
        // leaves this false, and its undo is then skipped.
        m_outcome->made = done && m_inner->madeChange();
        return done;
    }
    std::string describe() const override { return m_inner->describe(); }
    bool madeChange() const override { return m_outcome->made; }

private:
    ActionPtr m_inner;
    RCPtr<Outcome> m_outcome;
};

class UndoStep : public Action {
public:
    UndoStep(ActionPtr inner, RCPtr<Outcome> outcome) : m_inner(std::move(inner)), m_outcome(std::move(outcome)) {}

    // Action
    bool run(std::ostream& out) override
    {
        if (!m_outcome->made) {
            out << "skipped, the change was not made: " << m_inner->describe() << std::endl;
            return true;
        }
        // Cleared before the undo runs, so a second run is skipped even if this one fails.
        m_outcome->made = false;
        return m_inner->run(out);
    }
    std::string describe() const override { return m_inner->describe(); }

private:
    ActionPtr m_inner;
    RCPtr<Outcome> m_outcome;
};

} // namespace

PairedAction pairActions(const ActionPtr& change, const ActionPtr& undo)
{
    RCPtr<Outcome> outcome = makeRc<Outcome>();
    return PairedAction{makeRc<ChangeStep>(change, outcome), makeRc<UndoStep>(undo, outcome)};
}

} // namespace kvproxy
