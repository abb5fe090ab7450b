// A flow's wait for the answer to its question, and the owner's look at its waits.
#include "session/QuestionWait.h"

#include <utility>

#include "common/FarloLog.h"
#include "session/FlowSession.h"
#include "session/SessionClock.h"

namespace kvproxy {

QuestionWait::QuestionWait(std::string subject, Outcome outcome)
    : m_subject(std::move(subject)), m_outcome(std::move(outcome))
{
}

void QuestionWait::answer(const BufferPtr& answer)
{
    if (!m_ended) {
        end(answer);
    }
}

void QuestionWait::endUnanswered(const char* why)
{
    if (m_ended) {
        return;
    }
    KV_LOG_ERROR("no answer came to the dns question for %s: %s", m_subject.c_str(), why);
    end(BufferPtr());
}

void QuestionWait::abandon()
{
    m_ended = true;
    m_outcome = nullptr;
}

void QuestionWait::end(const BufferPtr& answer)
{
    m_ended = true;
    // Moved out first: the outcome may let go of the last holder of this wait.
    Outcome outcome = std::move(m_outcome);
    m_outcome = nullptr;
    if (outcome) {
        outcome(answer);
    }
}

void QuestionWait::watch(const std::shared_ptr<FlowSession>& session, uint64_t deadline)
{
    m_watched = true;
    m_session = session;
    m_deadline = deadline;
}

const char* QuestionWait::overdue(uint64_t now) const
{
    if (m_ended || !m_watched) {
        return nullptr;
    }
    const std::shared_ptr<FlowSession> session = m_session.lock();
    if (!session || session->isClosed()) {
        return "its session ended";
    }
    return m_deadline <= now ? "its time is up" : nullptr;
}

void QuestionWaits::watch(const std::shared_ptr<QuestionWait>& wait, const std::shared_ptr<FlowSession>& session)
{
    wait->watch(session, sessionClock() + kAnswerSeconds);
    m_waits.push_back(wait);
}

void QuestionWaits::check(uint64_t now)
{
    std::vector<std::pair<std::shared_ptr<QuestionWait>, const char*>> due;
    std::vector<std::shared_ptr<QuestionWait>> waiting;
    for (auto& wait : m_waits) {
        if (wait->ended()) {
            continue;
        }
        if (const char* why = wait->overdue(now)) {
            due.emplace_back(std::move(wait), why);
        } else {
            waiting.push_back(std::move(wait));
        }
    }
    m_waits = std::move(waiting);
    // Outcomes run once the table is settled: they may watch new waits.
    for (auto& [wait, why] : due) {
        wait->endUnanswered(why);
    }
}

void QuestionWaits::clear()
{
    for (const auto& wait : m_waits) {
        wait->abandon();
    }
    m_waits.clear();
}

} // namespace kvproxy
