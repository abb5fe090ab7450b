// Answering the app's modal windows from a test: a modal window runs its own event loop, so the
// test schedules its answer before the call that opens it (header only; widgets).
#pragma once

#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>

// Waits (polling every 20 ms, up to `timeoutMs`) for a modal window of the class and runs `answer`
// on it once. The returned flag tells whether it was found.
template <typename Window>
std::shared_ptr<bool> answerNextModal(std::function<void(Window*)> answer, int timeoutMs = 20000)
{
    auto found = std::make_shared<bool>(false);
    auto* timer = new QTimer();
    auto waited = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, [timer, found, waited, answer, timeoutMs]() {
        *waited += 20;
        auto* window = qobject_cast<Window*>(QApplication::activeModalWidget());
        if (window && window->isVisible()) {
            *found = true;
            timer->stop();
            timer->deleteLater();
            answer(window);
            return;
        }
        if (*waited > timeoutMs) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start(20);
    return found;
}
