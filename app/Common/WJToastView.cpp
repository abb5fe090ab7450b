// See WJToastView.h.
#include "WJToastView.h"

#include "UiHelpers.h"

#include <QLabel>
#include <QTimer>

namespace {
QStringList g_history;
}

void WJToastView::show(const QString& text, const QString& icon, const QColor& textColor, QWidget* view, double seconds)
{
    g_history.append(text);
    QWidget* parent = view ? view : Ui::mainContentView();
    if (!parent) {
        return;
    }
    auto* label = new QLabel(text, parent);
    label->setObjectName(QStringLiteral("WJToastView"));
    if (!icon.isEmpty()) {
        label->setToolTip(icon);
    }
    label->setStyleSheet(QStringLiteral("background: rgba(0,0,0,0.8); border-radius: 8px; padding: 10px; color: %1;")
                             .arg(Ui::cssColor(textColor)));
    label->adjustSize();
    label->move((parent->width() - label->width()) / 2, parent->height() / 3);
    label->show();
    label->raise();
    QTimer::singleShot(static_cast<int>(seconds * 1000), label, [label]() { label->deleteLater(); });
}

QStringList WJToastView::history()
{
    return g_history;
}
