// See KVProgressHUD.h.
#include "KVProgressHUD.h"

#include "AppImages.h"
#include "ElidedLabel.h"
#include "ImageViews.h"
#include "KeyboardAccess.h"
#include "OverlayPlacement.h"
#include "UiHelpers.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QThread>
#include <QTimer>

namespace {
// Keeps one overlay widget that moves from host to host, and drives its text, icon, spin and
// dismiss timer. The static calls first make sure they are on the main thread, then presentShared
// creates the widget if needed, and present picks the host and lays it on top. This pointer clears
// itself when the widget is destroyed along with a host, and the next show then builds a new one.
// Dismissing stops the spin and the timer, hides the widget and detaches it from its host.
QPointer<KVProgressHUD> g_hud;

// Callers on another thread (a helper reply) are served on the main thread, in the order they ask.
bool hoppedToMainThread(std::function<void()> call)
{
    // False tells the caller to carry on itself. True means the call is queued, so the caller must
    // return without touching any widget.
    if (!qApp || QThread::currentThread() == qApp->thread()) {
        return false;
    }
    QMetaObject::invokeMethod(qApp, std::move(call), Qt::QueuedConnection);
    return true;
}

} // namespace

KVProgressHUD::KVProgressHUD()
    : QWidget(nullptr), m_contentView(new QWidget(this)), m_leftIcon(new AnimationImageView(m_contentView)),
      m_contentLabel(new ElidedLabel(m_contentView))
{
    setObjectName(QStringLiteral("KVProgressHUD"));
    m_contentView->setObjectName(QStringLiteral("hudContent"));
    m_contentView->setAttribute(Qt::WA_StyledBackground);
    // The #hudContent selector keeps the border and background off the icon and label inside the
    // panel.
    m_contentView->setStyleSheet(QStringLiteral("#hudContent { background: rgba(20,22,24,0.92); border-radius: 12px; "
                                                "border: 1px solid rgba(255,255,255,0.1); }"));
    m_contentView->setFixedHeight(80);
    m_leftIcon->setFixedSize(18, 18);
    m_contentLabel->setStyleSheet(QStringLiteral("background: transparent; font-size: 14px; color: %1;")
                                      .arg(Ui::cssColor(Ui::rgb(223, 236, 253, 0.6))));
    auto* row = new QHBoxLayout(m_contentView);
    row->setContentsMargins(30, 0, 30, 0);
    row->setSpacing(6);
    row->addWidget(m_leftIcon, 0, Qt::AlignVCenter);
    row->addWidget(m_contentLabel, 0, Qt::AlignVCenter);
    auto* outer = new QHBoxLayout(this);
    outer->addWidget(m_contentView, 0, Qt::AlignCenter);
    // Over the whole host for as long as it shows, whatever size the host takes meanwhile; the
    // panel, centred, no wider than the host, so a longer text ends in "…".
    OverlayPlacement::keep(this, &OverlayPlacement::fill);
    // It takes the keyboard of the view it covers as it takes its pointer.
    Keyboard::markCover(this);
}

KVProgressHUD* KVProgressHUD::shared()
{
    return g_hud;
}

void KVProgressHUD::present(const QString& text, QWidget* view, bool autoDismiss)
{
    // A timer left from an earlier error would close the new text too soon: with an error at 0 s
    // and a loading text at 2 s, it would fire at 3 s.
    if (m_dismissTimer) {
        m_dismissTimer->stop();
        m_dismissTimer->deleteLater();
        m_dismissTimer = nullptr;
    }
    QWidget* host = view ? view : (Ui::keyWindow() ? Ui::keyWindow() : Ui::mainContentView());
    if (!host) {
        return; // before any window is up there is nowhere to show it
    }
    if (parentWidget() != host) {
        // setParent hides the widget, so show() has to come after it.
        setParent(host);
    }
    m_contentLabel->setFullText(text);
    show();
    raise();
    if (autoDismiss) {
        auto* timer = new QTimer(this);
        timer->setSingleShot(true);
        connect(timer, &QTimer::timeout, this, []() { dismissView(); });
        timer->start(3000);
        m_dismissTimer = timer;
    }
}

void KVProgressHUD::stopRotation()
{
    // The flag is set by showLoading, so this does nothing when no spin was started.
    if (m_leftIcon->wj_isAnimating) {
        m_leftIcon->wj_isAnimating = false;
        m_leftIcon->stopRotation();
    }
}

KVProgressHUD* KVProgressHUD::presentShared(const QString& text, QWidget* view, bool error,
                                            void (*again)(const QString&, QWidget*))
{
    // The raw pointer is only compared with null, to tell "no view given" from "view destroyed
    // while the call waited". In the second case the call is dropped instead of falling back to
    // another window.
    if (hoppedToMainThread([text, guard = QPointer<QWidget>(view), view, again]() {
            if (!view || guard) {
                again(text, guard);
            }
        })) {
        return nullptr;
    }
    if (!g_hud) {
        g_hud = new KVProgressHUD();
    }
    g_hud->present(text, view, error);
    g_hud->m_leftIcon->setPixmap(Ui::pixmap(
        error ? QStringLiteral("icon_common_error_red") : QStringLiteral("icon_acc_loading_icon"), QSize(18, 18)));
    return g_hud;
}

void KVProgressHUD::showLoading(const QString& text, QWidget* view)
{
    KVProgressHUD* hud = presentShared(text, view, false, &showLoading);
    // A further loading text while the icon already spins leaves the spin running, so it doesn't
    // jump back to its start.
    if (hud && !hud->m_leftIcon->wj_isAnimating) {
        hud->m_leftIcon->wj_isAnimating = true;
        hud->m_leftIcon->startRotation();
    }
}

void KVProgressHUD::showError(const QString& text, QWidget* view)
{
    // Null means the call was queued for the main thread, where showError runs again in full.
    if (KVProgressHUD* hud = presentShared(text, view, true, &showError)) {
        hud->stopRotation();
    }
}

void KVProgressHUD::dismissView()
{
    if (hoppedToMainThread([]() { dismissView(); })) {
        return;
    }
    if (!g_hud) {
        return;
    }
    g_hud->stopRotation();
    if (g_hud->m_dismissTimer) {
        g_hud->m_dismissTimer->stop();
        g_hud->m_dismissTimer->deleteLater();
        g_hud->m_dismissTimer = nullptr;
    }
    g_hud->hide();
    // A child widget is deleted with its parent, so detaching lets the HUD outlive the view it
    // covered.
    g_hud->setParent(nullptr);
}

void KVProgressHUD::dismissOver(QWidget* view)
{
    if (g_hud && view && g_hud->parentWidget() == view) {
        dismissView();
    }
}

QString KVProgressHUD::currentText()
{
    // Visibility is asked relative to the host, so the text still counts as shown while the host
    // itself is hidden.
    return g_hud && g_hud->parentWidget() && g_hud->isVisibleTo(g_hud->parentWidget())
               ? g_hud->m_contentLabel->fullText()
               : QString();
}

bool KVProgressHUD::hasDismissTimer() const
{
    return m_dismissTimer && m_dismissTimer->isActive();
}

void KVProgressHUD::mousePressEvent(QMouseEvent* event)
{
    event->accept(); // the covered view gets no clicks while the HUD is up
}

// Nothing is drawn here, so the host stays visible around the panel.
void KVProgressHUD::paintEvent(QPaintEvent*)
{
}
