// A small observer pattern: the session bookkeeping is a Subject, the engine client attaches to
// it as an Observer when it starts. Observers are not owned.
#pragma once

#include <vector>

namespace kvproxy {

class Observer {
public:
    virtual void update() = 0;

protected:
    ~Observer() = default;
};

class Subject {
public:
    virtual ~Subject() = default;

    // Appends without a duplicate check.
    void attach(Observer* observer) { m_observers.push_back(observer); }
    void detachAll() { m_observers.clear(); }
    size_t observerCount() const { return m_observers.size(); }

private:
    std::vector<Observer*> m_observers;
};

} // namespace kvproxy
