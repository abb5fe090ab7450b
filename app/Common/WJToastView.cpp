// See WJToastView.h.
#include "WJToastView.h"

#include "AppImages.h"
#include "ElidedLabel.h"
#include "OverlayPlacement.h"
#include "UiHelpers.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QTimer>

namespace {
QStringList g_history;
QPointer<WJToastView> g_toast;
} // namespace

WJToastView::WJToastView() : QWidget(nullptr), m_statusIcon(new QLabel(this)), m_contentLabel(new ElidedLabel(this))
{
    setObjectName(QStringLiteral("WJToastView"));
    setAttribute(Qt::WA_StyledBackground);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setStyleSheet(QStringLiteral("#WJToastView { background: rgba(28,30,32,0.95); border-radius: 10px; }"));
    setFixedHeight(50);
    m_statusIcon->setFixedSize(18, 18);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(26, 15, 26, 15);
    row->setSpacing(6);
    row->addWidget(m_statusIcon);
    row->addWidget(m_contentLabel);
    // Centred in its host for as long as it shows, one line at most as wide as the host: a longer
    // text ends in "…" (cut again at the host's new width when the host's size changes).
    OverlayPlacement::keep(this, &OverlayPlacement::centre);
}

WJToastView* WJToastView::shared()
{
    return g_toast;
}

void WJToastView::show(const QString& text, const QString& icon, const QColor& textColor, QWidget* view, double seconds)
{
    g_history.append(text);
    QWidget* host = view ? view : Ui::mainContentView();
    if (!host) {
        return; // no window yet: nowhere to show it
    }
    if (!g_toast) {
        g_toast = new WJToastView();
    }
    WJToastView* toast = g_toast;
    toast->m_duration = seconds;
    toast->m_contentLabel->setFullText(text);
    toast->m_statusIcon->setVisible(!icon.isEmpty());
    toast->m_statusIcon->setPixmap(Ui::pixmap(icon, QSize(18, 18)));
    toast->m_contentLabel->setStyleSheet(
        QStringLiteral("background: transparent; font-size: 14px; color: %1;").arg(Ui::cssColor(textColor)));
    if (toast->parentWidget() != host) {
        toast->setParent(host);
    }
    toast->QWidget::show();
    OverlayPlacement::update(toast); // a new text, a new width
    toast->raise();
    if (toast->m_timer) {
        toast->m_timer->stop();
        toast->m_timer->deleteLater();
    }
    auto* timer = new QTimer(toast);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, toast, &WJToastView::dismiss);
    timer->start(static_cast<int>(seconds * 1000));
    toast->m_timer = timer;
}

void WJToastView::dismiss()
{
    if (m_timer) {
        m_timer->stop();
        m_timer->deleteLater();
        m_timer = nullptr;
    }
    hide();
    setParent(nullptr);
}

QStringList WJToastView::history()
{
    return g_history;
}

QString WJToastView::currentText()
{
    return g_toast && g_toast->parentWidget() && g_toast->isVisibleTo(g_toast->parentWidget())
               ? g_toast->m_contentLabel->fullText()
               : QString();
}
