// A flow that waits for the answer to a question the engine asked for it over a session of its
// own (the DNS question of a TCP flow whose host is resolved through the tunnel). The wait ends
// once: with the first answer, or without one when the question's session ended before an answer
// came (its tunnel failed, or it was swept) or when the wait's time is up. An answer that never
// comes must not leave the flow waiting until its client gives up. The owner keeps its waits in a
// QuestionWaits and looks at them once a second, on the session clock. Engine thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/BufferAllocatedType.h"

namespace kvproxy {

class FlowSession;

class QuestionWait {
public:
    // What the flow does once the wait ends: with the answer, or with an empty buffer when none
    // came. Runs at most once.
    using Outcome = std::function<void(const BufferPtr& answer)>;

    // `subject` names the question in the log (its host).
    QuestionWait(std::string subject, Outcome outcome);

    // The question's receive function: the first answer ends the wait; a later one is dropped.
    void answer(const BufferPtr& answer);
    // Ends the wait without an answer (logged with `why`): the flow goes on without one.
    void endUnanswered(const char* why);
    // Ends the wait without running the outcome (the owner stops); what the outcome held goes.
    void abandon();
    bool ended() const { return m_ended; }

    // The owner's watch (QuestionWaits): the question's session, and the session-clock second at
    // which the wait's time is up.
    void watch(const std::shared_ptr<FlowSession>& session, uint64_t deadline);
    // Why the wait is over now without an answer: its session ended or its time is up; none
    // (nullptr) while it may still be answered.
    const char* overdue(uint64_t now) const;

private:
    void end(const BufferPtr& answer);

    std::string m_subject;
    Outcome m_outcome;
    bool m_ended = false;
    bool m_watched = false;
    std::weak_ptr<FlowSession> m_session;
    uint64_t m_deadline = 0;
};

// The waits of one flow manager.
class QuestionWaits {
public:
    // Seconds of session clock a flow waits for the answer to its question.
    static constexpr uint64_t kAnswerSeconds = 10;

    // Watches `wait` from now on: its question was asked over `session`.
    void watch(const std::shared_ptr<QuestionWait>& wait, const std::shared_ptr<FlowSession>& session);
    // Once a second (the owner's tick, after its session sweep): ends unanswered every wait whose
    // session ended or whose time is up, and forgets the waits that have ended. An outcome may
    // watch a new wait.
    void check(uint64_t now);
    // The owner stops: every wait is abandoned and forgotten.
    void clear();
    size_t size() const { return m_waits.size(); }

private:
    std::vector<std::shared_ptr<QuestionWait>> m_waits;
};

} // namespace kvproxy
