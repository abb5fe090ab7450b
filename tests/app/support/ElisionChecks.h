// Checks of a one-line label that shortens its text to its width (header only: widgets).
#pragma once

#include <QFontMetricsF>
#include <QLabel>
#include <QString>

// Why what the label shows is not its whole text cut at the label's width; empty when it shows the
// whole text and that fits, or the start of the text followed by "…" where the whole would not fit
// (never a text wider than the label, cut by its edge in the middle of a character).
inline QString elisionFault(const QLabel* label, const QString& full)
{
    const QString shown = label->text();
    const QFontMetricsF metrics(label->font());
    const qreal room = label->contentsRect().width() - 2 * label->margin();
    if (metrics.horizontalAdvance(shown) > room) {
        return QStringLiteral("\"%1\" is wider than its label (%2 in %3)")
            .arg(shown)
            .arg(metrics.horizontalAdvance(shown))
            .arg(room);
    }
    if (metrics.horizontalAdvance(full) <= room) {
        return shown == full ? QString() : QStringLiteral("\"%1\" is shortened though \"%2\" fits").arg(shown, full);
    }
    if (!shown.endsWith(QStringLiteral("…")) || !full.startsWith(shown.chopped(1))) {
        return QStringLiteral("\"%1\" is not the start of \"%2\" and \"…\"").arg(shown, full);
    }
    return {};
}
