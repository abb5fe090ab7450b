// Answering the app's modal windows from a test: a modal window runs its own event loop, so the
// test schedules its answer before the call that opens it (header only; widgets).
#pragma once

#include "TestWait.h"

#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>

// A scheduled answer: polls for the modal window while it lives (keep it for as long as the window
// is awaited: a test's answer must not outlive the test and answer the next test's window).
struct ModalAnswer {
    bool found = false;
    QPointer<QTimer> timer;
    ~ModalAnswer() { delete timer.data(); }
};

// Waits (polling every 20 ms, up to `timeoutMs`) for a modal window of the class and runs `answer`
// on it once.
template <typename Window>
std::shared_ptr<ModalAnswer> answerNextModal(std::function<void(Window*)> answer, int timeoutMs = kTestWaitMs)
{
    auto state = std::make_shared<ModalAnswer>();
    auto* timer = new QTimer();
    state->timer = timer;
    auto waited = std::make_shared<int>(0);
    std::weak_ptr<ModalAnswer> weak = state;
    QObject::connect(timer, &QTimer::timeout, [timer, weak, waited, answer, timeoutMs]() {
        *waited += 20;
        auto* window = qobject_cast<Window*>(QApplication::activeModalWidget());
        if (window && window->isVisible()) {
            timer->stop();
            if (auto state = weak.lock()) {
                state->found = true;
            }
            answer(window);
            return;
        }
        if (*waited > timeoutMs) {
            timer->stop();
        }
    });
    timer->start(20);
    return state;
}
