// See GameAccAnimatedView.h.
#include "GameAccAnimatedView.h"

#include "CircularProgressBarView.h"
#include "Common/Animations.h"
#include "Common/AppImages.h"
#include "Common/ImageViews.h"
#include "GameAccLoadingView.h"
#include "Main/GameAcc/Views/ViewStyle.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

// Stacks the picture, shade, ring and badge, and times the badge's sequence. When the ring
// finishes, a queued call enters runSuccessSequence, which shows the badge, hides the ring and
// reports the finish 500 ms later, and then fades the badge out. The pending steps share
// m_successRun: a new sequence or dismissSuccess raises it, and steps holding an older number do
// nothing. The ring's percentages are queued in the same way, so the owner's callback runs after
// the ring's own call has returned.
GameAccAnimatedView::GameAccAnimatedView(QWidget* parent) : QWidget(parent)
{
    m_bgView = new QWidget(this);
    m_gameIconView = new AspectFillLabel(m_bgView);
    m_blurImageView = new QWidget(m_bgView);
    ViewStyle::setBox(m_blurImageView, QColor(0, 0, 0, 102));
    m_blurImageView->hide();
    m_progressView = new CircularProgressBarView(this);
    m_progressView->setFixedSize(64, 64);
    m_progressView->hide();
    // The badge: its image hugging the title, both centred; it shows, it takes no clicks. Its
    // gradient runs from blue-green at the top to green at the middle, green below.
    auto* success = new QPushButton(QStringLiteral(" 加速成功"), this);
    success->setIcon(Ui::icon(QStringLiteral("acc_success_icon")));
    success->setIconSize(QSize(14, 14));
    success->setAttribute(Qt::WA_TransparentForMouseEvents);
    success->setFocusPolicy(Qt::NoFocus);
    QFont badgeFont = success->font();
    badgeFont.setPixelSize(12);
    success->setFont(badgeFont);
    success->setStyleSheet(QStringLiteral("QPushButton{color:rgba(255,255,255,0.8);border:none;padding:0;"
                                          "background:qlineargradient(x1:0.5,y1:0,x2:0.5,y2:1,stop:0 #34B5D1,"
                                          "stop:0.5 #34D178,stop:1 #34D178);border-radius:13px;}"));
    m_successView = success;
    m_successView->setFixedSize(84, 26);
    m_accingView = new GameAccLoadingView(this);
    m_accingView->setFixedSize(75, 75);
    m_iconView = new QLabel(this);
    m_iconView->setFixedSize(50, 50);
    m_iconView->setPixmap(Ui::pixmap(QStringLiteral("acc_success_loading_icon"), QSize(50, 50)));
    setAlpha(m_successView, 0);
    setAlpha(m_accingView, 0);
    setAlpha(m_iconView, 0);

    // The guard is tested again when a queued call runs, because the view may have been destroyed
    // since the call was posted.
    QPointer<GameAccAnimatedView> guard(this);
    m_progressView->progressBlock = [guard](int percent) {
        QTimer::singleShot(0, guard, [guard, percent]() {
            if (guard && guard->progressBlock) {
                guard->progressBlock(percent);
            }
        });
    };
    m_progressView->fininskBlock = [guard]() {
        QTimer::singleShot(0, guard, [guard]() {
            if (guard) {
                guard->runSuccessSequence();
            }
        });
    };
}

void GameAccAnimatedView::setAlpha(QWidget* view, double alpha)
{
    // The alpha is stored as a property and decides only visibility here: 0.4 shows the view just
    // as 1 does.
    view->setProperty("alpha", alpha);
    view->setVisible(alpha > 0);
}

double GameAccAnimatedView::alpha(const QWidget* view)
{
    // A view that was never given an alpha has no such property and reads as 0, even if it is
    // visible.
    return view->property("alpha").toDouble();
}

void GameAccAnimatedView::runSuccessSequence()
{
    // Every step is bound to this view and to this run: a step after the view is gone, or after
    // the run was dismissed or followed by another, never runs.
    const int run = ++m_successRun;
    const auto step = [this, run](int ms, std::function<void()> action) {
        QTimer::singleShot(ms, this, [this, run, action = std::move(action)]() {
            if (run == m_successRun) {
                action();
            }
        });
    };
    setAlpha(m_successView, 1);
    Animations::fade(m_successView, 0, 1, SuccessFadeMs); // fades in, then stays
    // step is captured by copy because the nested waits outlive this call. If the finish callback
    // calls dismissSuccess, the later steps are cancelled too, as the copy still carries the old
    // run number.
    step(500, [this, step]() {
        m_progressView->hide();
        if (fininskBlock) {
            fininskBlock();
        }
        // This wait counts from the finish, so the fade out starts 1500 ms after the badge
        // appeared and the badge is hidden at 2000 ms.
        step(1000, [this, step]() {
            Animations::fade(m_successView, 1, 0, SuccessFadeMs);
            step(500, [this]() { setAlpha(m_successView, 0); });
        });
    });
}

void GameAccAnimatedView::dismissSuccess()
{
    ++m_successRun;
    Animations::fade(m_successView, 0, 0, 0); // stops a fade under way
    setAlpha(m_successView, 0);
}

void GameAccAnimatedView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_bgView->setGeometry(rect());
    m_gameIconView->setGeometry(m_bgView->rect());
    m_blurImageView->setGeometry(m_bgView->rect());
    const QPoint c = rect().center();
    // The offsets here are half of each part's fixed size, rounded down, so they must change
    // together with the sizes set in the constructor.
    m_progressView->move(c.x() - 32, c.y() - 32);
    m_successView->move(c.x() - 42, height() - 17 - 26);
    m_accingView->move(c.x() - 37, c.y() - 37);
    m_iconView->move(c.x() - 25, c.y() - 25);
}
