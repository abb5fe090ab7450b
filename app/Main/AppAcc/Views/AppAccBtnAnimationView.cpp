// See AppAccBtnAnimationView.h.
#include "AppAccBtnAnimationView.h"

#include "Common/Animations.h"
#include "Main/GameAcc/Views/ViewStyle.h"
#include "Main/GameAccDetail/Views/CircularProgressBarView.h"

#include <QGridLayout>
#include <QLabel>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>

AppAccBtnAnimationView::AppAccBtnAnimationView(QWidget* parent) : QWidget(parent)
{
    setFixedSize(270, 270);
    m_button = new QPushButton(this);
    m_button->setGeometry(40, 40, 190, 190);
    m_button->setStyleSheet(QStringLiteral("QPushButton{background:#1F6F5A;border-radius:95px;}"
                                           "QPushButton:hover{background:#24866C;}"));
    auto* face = new QVBoxLayout(m_button);
    m_accTimeLabel = ViewStyle::label({}, ViewStyle::hex("#C9CACB"), 22, m_button);
    m_accTimeLabel->setAlignment(Qt::AlignCenter);
    m_faceLabel = ViewStyle::label({}, Qt::white, 14, m_button);
    m_faceLabel->setAlignment(Qt::AlignCenter);
    face->addStretch();
    face->addWidget(m_accTimeLabel);
    face->addWidget(m_faceLabel);
    face->addStretch();
    m_progressView = new CircularProgressBarView(this);
    m_progressView->setGeometry(25, 25, 220, 220);
    m_progressView->hide();
    m_ringRotation = new SpinnerView(m_progressView);
    m_ringRotation->setObjectName(QStringLiteral("app_acc_progress_line"));
    m_ringRotation->setGeometry(0, 0, 220, 220);
    m_accingAnimationView = new SpinnerView(this, ViewStyle::hex("#22D6AA"));
    m_accingAnimationView->setObjectName(QStringLiteral("app_acc_loading"));
    m_accingAnimationView->setGeometry(0, 0, 270, 270);
    m_accingAnimationView->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_accingAnimationView->hide();
    connect(m_button, &QPushButton::clicked, this, &AppAccBtnAnimationView::handleClick);
    m_progressView->fininskBlock = [this]() {
        QTimer::singleShot(0, this, [this]() {
            m_ringRotation->setSpinning(false);
            m_progressView->hide();
            if (std::function<void()> finish = m_finish) {
                finish();
            }
        });
    };
    setFace(Face::start);
}

void AppAccBtnAnimationView::setFace(Face face)
{
    m_face = face;
    m_button->setEnabled(face != Face::starting && face != Face::stopping);
    m_accTimeLabel->setVisible(face == Face::running);
    switch (face) {
    case Face::start:
        m_faceLabel->setText(QStringLiteral("点击加速"));
        break;
    case Face::failed:
        m_faceLabel->setText(QStringLiteral("加速失败，重新加速"));
        break;
    case Face::running:
        m_faceLabel->setText(QStringLiteral("正在加速"));
        break;
    case Face::starting:
        m_faceLabel->setText({});
        break;
    case Face::stopping:
        m_faceLabel->setText(QStringLiteral("加速停止中"));
        break;
    }
}

void AppAccBtnAnimationView::showStart()
{
    QTimer::singleShot(0, this, [this]() { setFace(Face::start); });
}

void AppAccBtnAnimationView::showFailed()
{
    QTimer::singleShot(0, this, [this]() { setFace(Face::failed); });
}

void AppAccBtnAnimationView::showSuccess()
{
    QTimer::singleShot(0, this, [this]() { setFace(Face::running); });
}

void AppAccBtnAnimationView::showConnecting()
{
    QTimer::singleShot(0, this, [this]() { setFace(Face::starting); });
}

void AppAccBtnAnimationView::showDisconnecting()
{
    QTimer::singleShot(0, this, [this]() { setFace(Face::stopping); });
    // The ring goes back to 0 and stops; a running animation keeps playing until the stop ends.
    m_finish = nullptr;
    m_progressView->setProgress(0, 0, 0.01);
    m_ringRotation->setSpinning(false);
    m_progressView->hide();
}

void AppAccBtnAnimationView::handleClick()
{
    if (m_face == Face::start || m_face == Face::failed) {
        if (reportEvent) {
            reportEvent(QStringLiteral("acc_app_click"));
        }
        if (startAccBlock) {
            startAccBlock();
        }
    } else if (m_face == Face::running) {
        if (reportEvent) {
            reportEvent(QStringLiteral("acc_app_length"));
            reportEvent(QStringLiteral("acc_app_stop"));
        }
        if (stopAccBlock) {
            stopAccBlock();
        }
    }
}

void AppAccBtnAnimationView::playClickAnimation(std::function<void()> completion)
{
    // The press: the button shrinks a little and comes back, about its centre.
    const QRect rest(40, 40, 190, 190);
    if (const int length = Animations::duration(PressMs); length > 0) {
        auto* press = new QPropertyAnimation(m_button, "geometry", m_button);
        press->setDuration(length);
        press->setEasingCurve(QEasingCurve::InOutQuad);
        press->setKeyValueAt(0, rest);
        press->setKeyValueAt(1.0 / 3, Animations::scaled(rest, 0.93));
        press->setKeyValueAt(2.0 / 3, Animations::scaled(rest, 0.95));
        press->setKeyValueAt(1, rest);
        press->start(QAbstractAnimation::DeleteWhenStopped);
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
    m_progressView->raise();
    m_ringRotation->setSpinning(true);
    m_finish = std::move(completion);
    const double start = continueFromCurrent ? std::trunc(m_progressView->currentValue()) : from;
    m_progressView->setProgress(start, to, duration);
}

void AppAccBtnAnimationView::showAccelerating()
{
    showSuccess();
    m_ringRotation->setSpinning(false);
    m_progressView->hide();
    m_accingAnimationView->show();
    static_cast<SpinnerView*>(m_accingAnimationView)->setSpinning(true);
}

void AppAccBtnAnimationView::showStopped(bool failed)
{
    failed ? showFailed() : showStart();
    m_finish = nullptr;
    m_progressView->setProgress(0, 0, 0.01);
    m_ringRotation->setSpinning(false);
    m_progressView->hide();
    m_accingAnimationView->hide();
    static_cast<SpinnerView*>(m_accingAnimationView)->setSpinning(false);
}

bool AppAccBtnAnimationView::accingAnimationShown() const
{
    return !m_accingAnimationView->isHidden();
}

bool AppAccBtnAnimationView::ringRotating() const
{
    return m_ringRotation->wantsSpinning();
}
