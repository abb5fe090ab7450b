// Answers that arrive after their view moved on. A view holds one AnswerGate for each question it
// asks (a list of a category, a search, a game's news); every request takes a ticket from it, and
// its answer is applied only while that ticket is the newest one handed out and the view still
// lives. Asking again, or leaving the question (drop()), makes every earlier ticket stale, so a
// late answer to an earlier question changes nothing.
#pragma once

#include <QtGlobal>
#include <memory>

class AnswerGate {
public:
    class Ticket {
    public:
        Ticket() = default;
        // Still the question the view asks now (false once the view is gone).
        bool current() const
        {
            const std::shared_ptr<const quint64> generation = m_generation.lock();
            return generation && *generation == m_number;
        }
        explicit operator bool() const { return current(); }

    private:
        friend class AnswerGate;
        Ticket(std::weak_ptr<const quint64> generation, quint64 number)
            : m_generation(std::move(generation)), m_number(number)
        {
        }
        std::weak_ptr<const quint64> m_generation;
        quint64 m_number = 0;
    };

    AnswerGate() = default;
    AnswerGate(const AnswerGate&) = delete;
    AnswerGate& operator=(const AnswerGate&) = delete;

    // A new question: the tickets of every earlier one go stale.
    Ticket ask() { return Ticket(m_generation, ++*m_generation); }
    // The ticket of the question asked last, for a further request of the same question (its next page).
    Ticket current() const { return Ticket(m_generation, *m_generation); }
    // The view moved on: no answer asked for till now is applied.
    void drop() { ++*m_generation; }

private:
    std::shared_ptr<quint64> m_generation = std::make_shared<quint64>(0);
};
