// See AppAccBtnAnimationView.h.
#include "AppAccBtnAnimationView.h"

#include "AppAccProgressBar.h"
#include "AppAccProgressBarView.h"
#include "Common/Animations.h"
#include "Common/AppImages.h"
#include "Common/ScaleEffect.h"
#include "Main/GameAcc/Views/ViewStyle.h"

#include <QLabel>
#include <QPointer>
#include <QPropertyAnimation>
#include <QTimer>

namespace {
// Lays the round button, the percentage ring and the looping animation over each other in one
// square and switches between them. A click goes from the button through its two blocks, is
// reported, and then reaches the owner, which answers with one of the show calls. Ring and
// animation change at once, while the button's face follows on the next turn of the event loop.
// Starting and resetting the ring both raise the run count, which is how a finish that is already
// queued loses its effect.
constexpr int kSide = 270;
constexpr int kFinishSide = 220;
} // namespace

AppAccBtnAnimationView::AppAccBtnAnimationView(QWidget* parent) : QWidget(parent)
{
    setFixedSize(kSide, kSide);
    m_btnView = new AppAccBtnContentView(this);
    // The button is 190 wide, so (270 - 190) / 2 leaves 40 on each side for the ring and the
    // animation around it.
    m_btnView->setGeometry((kSide - AppAccBtnContentView::Side) / 2, (kSide - AppAccBtnContentView::Side) / 2,
                           AppAccBtnContentView::Side, AppAccBtnContentView::Side);
    // The owner's callbacks may delete this view, so the guard is tested again after the report
    // and before the request itself.
    QPointer<AppAccBtnAnimationView> guard(this);
    m_btnView->startAccBlock = [guard]() {
        if (guard && guard->reportEvent) {
            guard->reportEvent(QStringLiteral("acc_app_click"));
        }
        if (guard && guard->startAccBlock) {
            guard->startAccBlock();
        }
    };
    m_btnView->stopAccBlock = [guard]() {
        if (guard && guard->reportEvent) {
            guard->reportEvent(QStringLiteral("acc_app_length"));
            guard->reportEvent(QStringLiteral("acc_app_stop"));
        }
        if (guard && guard->stopAccBlock) {
            guard->stopAccBlock();
        }
    };
    m_progressView = new AppAccProgressBarView(this);
    m_progressView->move((kSide - AppAccProgressBarView::Side) / 2, (kSide - AppAccProgressBarView::Side) / 2);
    m_progressView->hide();
    m_accingAnimationView = new SpinnerView(this, ViewStyle::hex("#22D6AA"));
    m_accingAnimationView->setObjectName(QStringLiteral("app_acc_loading"));
    m_accingAnimationView->setGeometry(0, 0, kSide, kSide);
    // The animation covers the whole square and lies above the button. Without this it would take
    // the clicks meant for the stop icon below it.
    m_accingAnimationView->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_accingAnimationView->hide();
    // As a child of the animation the finished ring shows and hides with it, and needs no handling
    // of its own.
    auto* finishView = new QLabel(m_accingAnimationView);
    finishView->setObjectName(QStringLiteral("app_acc_progress_finish"));
    finishView->setPixmap(Ui::pixmap(QStringLiteral("app_acc_progress_finish"), QSize(kFinishSide, kFinishSide)));
    finishView->setGeometry((kSide - kFinishSide) / 2, (kSide - kFinishSide) / 2, kFinishSide, kFinishSide);
    m_btnView->showStart();
}

// The completion hangs on its own 400 ms timer and not on the end of the press, so it also runs
// when the animation length is 0 and nothing moves. Each call sets its own timer, so a second
// press does not cancel the first completion; deleting this view does.
void AppAccBtnAnimationView::playClickAnimation(std::function<void()> completion)
{
    // The press: the whole button (round face, icon and text) shrinks a little and comes back, about
    // its centre. A press during the last one starts it over.
    if (const int length = Animations::duration(PressMs); length > 0) {
        // A press stopped midway does not emit finished, so its effect is still installed and is
        // used again here.
        auto* effect = qobject_cast<ScaleEffect*>(m_btnView->graphicsEffect());
        if (!effect) {
            effect = new ScaleEffect(m_btnView);
            m_btnView->setGraphicsEffect(effect);
        }
        if (m_press) {
            m_press->stop(); // deletes it
        }
        m_press = new QPropertyAnimation(effect, "scale", m_btnView);
        m_press->setDuration(length);
        m_press->setEasingCurve(QEasingCurve::InOutQuad);
        // The key steps are fractions of the eased progress, not of the time. With a length of 300
        // ms InOutQuad reaches 1/3 after about 122 ms and 2/3 after about 178 ms, so the button
        // shrinks slowly, passes 0.93 and 0.95 quickly and returns slowly.
        m_press->setKeyValueAt(0, 1.0);
        m_press->setKeyValueAt(1.0 / 3, 0.93);
        m_press->setKeyValueAt(2.0 / 3, 0.95);
        m_press->setKeyValueAt(1, 1.0);
        // Back at rest the button is drawn directly again.
        connect(m_press, &QAbstractAnimation::finished, m_btnView, [this]() { m_btnView->setGraphicsEffect(nullptr); });
        m_press->start(QAbstractAnimation::DeleteWhenStopped);
    }
    QTimer::singleShot(400, this, [completion]() {
        if (completion) {
            completion();
        }
    });
}

void AppAccBtnAnimationView::showProgress(double from, bool continueFromCurrent, double to, double duration,
                                          std::function<void()> completion)
{
    m_progressView->show();
    // A run that follows another while the ring still turns must not start the turn again.
    if (!m_progressView->isAnimation) {
        m_progressView->progressBar()->startRotating();
        m_progressView->isAnimation = true;
    }
    // Only the last run's completion can run, and only when that run reaches 100.
    const int run = ++m_runs;
    QPointer<AppAccBtnAnimationView> guard(this);
    m_progressView->fininskBlock = [guard, run, completion]() {
        // Waiting one turn lets the ring's own callback return first, so the completion may call
        // showProgress again and replace this block while it is not running.
        QTimer::singleShot(0, guard, [guard, run, completion]() {
            if (!guard || guard->m_runs != run) {
                return;
            }
            // The ring is hidden before the completion, since a completion that starts a new run
            // shows it again.
            guard->hideRing();
            if (completion) {
                completion();
            }
        });
    };
    m_progressView->animate(from, continueFromCurrent, to, duration);
}

void AppAccBtnAnimationView::hideRing()
{
    if (m_progressView->isAnimation) {
        m_progressView->progressBar()->stopRotating();
        m_progressView->isAnimation = false;
    }
    m_progressView->hide();
}

void AppAccBtnAnimationView::resetRing()
{
    // If run 3 has queued its finish and the reset makes the count 4, that finish finds 3 != 4 and
    // returns without calling its completion.
    ++m_runs;
    m_progressView->setProgress(0, 0, 0.01);
    hideRing();
}

void AppAccBtnAnimationView::showAccelerating()
{
    m_btnView->showSuccess();
    hideRing();
    m_accingAnimationView->show();
    m_accingAnimationView->setSpinning(true);
}

void AppAccBtnAnimationView::showStopped(bool failed)
{
    failed ? m_btnView->showFailed() : m_btnView->showStart();
    resetRing();
    hideAccingAnimation();
}

void AppAccBtnAnimationView::showDisconnecting()
{
    // The running animation keeps playing until the stop has ended.
    m_btnView->showDisconnecting();
    resetRing();
}

void AppAccBtnAnimationView::hideAccingAnimation()
{
    m_accingAnimationView->hide();
    m_accingAnimationView->setSpinning(false);
}

bool AppAccBtnAnimationView::accingAnimationShown() const
{
    // isHidden() tells what was asked of the animation itself, so the answer does not depend on
    // the window being on screen.
    return !m_accingAnimationView->isHidden();
}

bool AppAccBtnAnimationView::ringRotating() const
{
    return m_progressView->progressBar()->wantsRotating();
}
