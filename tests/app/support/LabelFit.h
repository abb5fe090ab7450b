// Checks of every label the app shows, whatever view holds it (header only: widgets): its text is
// drawn whole inside the part of the label that is on screen (a label that shortens its text shows
// its start and "…"), a label that scrolls its text keeps the scrolling line on screen, no label's
// text lies on another control, and no window grows past its screen.
#pragma once

#include "Main/AppAcc/Views/MarqueeLabel.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QScreen>
#include <QStyle>
#include <QTextDocument>
#include <QWidget>

namespace labelfit {

inline QString describe(const QWidget* widget)
{
    QStringList path;
    for (const QWidget* at = widget; at; at = at->parentWidget()) {
        const QString name = at->objectName();
        path.prepend(name.isEmpty()
                         ? QString::fromLatin1(at->metaObject()->className())
                         : QStringLiteral("%1#%2").arg(QString::fromLatin1(at->metaObject()->className()), name));
        if (at->isWindow()) {
            break;
        }
    }
    return path.join(QStringLiteral(" > "));
}

inline QString rectText(const QRect& r)
{
    return QStringLiteral("(%1,%2 %3x%4)").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// A scroll area's viewport: what lies under it is scrolled, not cut.
inline bool isViewport(const QWidget* widget)
{
    const auto* area = qobject_cast<const QAbstractScrollArea*>(widget->parentWidget());
    return area && area->viewport() == widget;
}

// The part of the widget that its ancestors let it draw in, in its window's coordinates. Through
// scroll areas when `throughScrolling`: a row scrolled partly out of sight counts whole.
inline QRect drawnRect(const QWidget* widget, bool throughScrolling)
{
    const QWidget* window = widget->window();
    QRect drawn(widget->mapTo(window, QPoint(0, 0)), widget->size());
    for (const QWidget* at = widget->parentWidget(); at && at != window; at = at->parentWidget()) {
        if (throughScrolling && isViewport(at)) {
            break;
        }
        drawn &= QRect(at->mapTo(window, QPoint(0, 0)), at->size());
    }
    return drawn & window->rect();
}

inline bool isRichText(const QLabel* label)
{
    return label->textFormat() == Qt::RichText ||
           (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
}

// Where the label draws its text, in its window's coordinates: laid out as QLabel lays it out, in
// its contents rectangle and by its alignment.
inline QRect textRect(const QLabel* label)
{
    QRect room = label->contentsRect().adjusted(label->margin(), label->margin(), -label->margin(), -label->margin());
    const Qt::Alignment align = QStyle::visualAlignment(label->layoutDirection(), label->alignment());
    QRect drawn;
    if (isRichText(label)) {
        QTextDocument document;
        document.setDefaultFont(label->font());
        document.setDocumentMargin(0);
        document.setHtml(label->text());
        document.setTextWidth(label->wordWrap() ? room.width() : -1);
        const QSize needed = document.size().toSize();
        drawn = QStyle::alignedRect(label->layoutDirection(), align, needed, room);
        drawn.setWidth(needed.width()); // a text wider than its room is not squeezed into it
        drawn.setHeight(needed.height());
    } else {
        int flags = static_cast<int>(align);
        if (label->wordWrap()) {
            flags |= Qt::TextWordWrap;
        }
        drawn = QFontMetrics(label->font()).boundingRect(room, flags | Qt::TextExpandTabs, label->text());
    }
    return drawn.translated(label->mapTo(label->window(), QPoint(0, 0)));
}

// Whether the label draws text at all (not a picture, not empty) where it can be seen.
inline bool showsText(const QLabel* label)
{
    return label->isVisible() && !label->text().trimmed().isEmpty() && label->pixmap().isNull() &&
           !drawnRect(label, false).isEmpty();
}

// Why the label's text is not drawn whole in the part of the label on screen; empty when it is.
inline QString fitFault(const QLabel* label)
{
    const QRect drawn = drawnRect(label, true);
    if (const auto* marquee = qobject_cast<const MarqueeLabel*>(label); marquee && marquee->isScrolling()) {
        // A scrolling text moves through the label: the label's whole line is in sight.
        const QRect line(label->mapTo(label->window(), QPoint(0, 0)), label->size());
        return drawn.contains(line)
                   ? QString()
                   : QStringLiteral("the scrolling line %1 is cut to %2").arg(rectText(line), rectText(drawn));
    }
    const QRect text = textRect(label);
    if (drawn.contains(text)) {
        return {};
    }
    return QStringLiteral("\"%1\" needs %2 but is drawn in %3").arg(label->text(), rectText(text), rectText(drawn));
}

inline bool isPicture(const QWidget* widget)
{
    const auto* label = qobject_cast<const QLabel*>(widget);
    return label && !label->pixmap().isNull();
}

// Whether the widget draws something a user reads or presses.
inline bool isControl(const QWidget* widget)
{
    if (const auto* label = qobject_cast<const QLabel*>(widget)) {
        return !label->text().trimmed().isEmpty() || !label->pixmap().isNull();
    }
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) {
        return !button->text().isEmpty() || !button->icon().isNull();
    }
    return qobject_cast<const QLineEdit*>(widget) || qobject_cast<const QAbstractSlider*>(widget) ||
           qobject_cast<const QProgressBar*>(widget);
}

inline bool paintsBackground(const QWidget* widget)
{
    return widget->autoFillBackground() || widget->testAttribute(Qt::WA_StyledBackground) ||
           widget->testAttribute(Qt::WA_OpaquePaintEvent);
}

// The nearest widget that holds both.
inline const QWidget* commonAncestor(const QWidget* a, const QWidget* b)
{
    const QWidget* common = a->parentWidget();
    while (common && !common->isAncestorOf(b)) {
        common = common->parentWidget();
    }
    return common;
}

// The child of `ancestor` that holds `widget` (or is it).
inline const QWidget* branchOf(const QWidget* widget, const QWidget* ancestor)
{
    while (widget && widget->parentWidget() != ancestor) {
        widget = widget->parentWidget();
    }
    return widget;
}

// Whether `a` is drawn after (over) `b`: a later child of the widget that holds both.
inline bool drawnOver(const QWidget* a, const QWidget* b)
{
    const QWidget* common = commonAncestor(a, b);
    if (!common) {
        return false;
    }
    const QObjectList& order = common->children();
    return order.indexOf(branchOf(a, common)) > order.indexOf(branchOf(b, common));
}

// Whether the place where the two meet is covered, between them, by a panel or a picture laid
// over the lower one (a side panel's backdrop, a toast, a progress panel): they do not touch there.
inline bool coveredBetween(const QWidget* a, const QWidget* b, const QRect& meeting)
{
    const QWidget* lower = drawnOver(a, b) ? b : a;
    const QWidget* upper = lower == a ? b : a;
    for (const QWidget* other : lower->window()->findChildren<QWidget*>()) {
        if (other == lower || other == upper || !other->isVisible() || other->isAncestorOf(lower) ||
            !(isPicture(other) || paintsBackground(other)) || !drawnRect(other, false).contains(meeting)) {
            continue;
        }
        if (drawnOver(other, lower) && (other->isAncestorOf(upper) || drawnOver(upper, other))) {
            return true;
        }
    }
    return false;
}

// Whether the label's text lies wholly under a picture or a panel drawn over it (a side panel's
// backdrop, a progress panel): out of sight, it is not checked.
inline bool isCovered(const QLabel* label, const QRect& text)
{
    for (const QWidget* other : label->window()->findChildren<QWidget*>()) {
        if (other == label || !other->isVisible() || other->isAncestorOf(label) || label->isAncestorOf(other) ||
            !(isPicture(other) || paintsBackground(other)) || !drawnRect(other, false).contains(text) ||
            !drawnOver(other, label)) {
            continue;
        }
        return true;
    }
    return false;
}

// Whether a picture is a backdrop rather than a control beside the label: the whole text lies on
// it, or it is larger than the label (a panel's backdrop drawn over part of it).
inline bool isBackdrop(const QWidget* picture, const QLabel* label, const QRect& text)
{
    if (!isPicture(picture)) {
        return false;
    }
    const QRect at = drawnRect(picture, false);
    return at.contains(text) || qint64(at.width()) * at.height() > qint64(label->width()) * label->height();
}

// Why the label's text lies on another control of its window; empty when it lies on none.
inline QString overlapFault(const QLabel* label)
{
    const QRect text = textRect(label) & drawnRect(label, false);
    if (text.isEmpty()) {
        return {};
    }
    for (const QWidget* other : label->window()->findChildren<QWidget*>()) {
        if (other == label || !other->isVisible() || !isControl(other) || other->isAncestorOf(label) ||
            label->isAncestorOf(other)) {
            continue;
        }
        const QRect at = drawnRect(other, false);
        if (at.intersects(text) && !isBackdrop(other, label, text) && !coveredBetween(label, other, at & text)) {
            return QStringLiteral("\"%1\" %2 lies on %3 %4")
                .arg(label->text(), rectText(text), describe(other), rectText(at));
        }
    }
    return {};
}

// Why the window is larger than its screen (a text that widened it); empty when it fits. The main
// window is as large as its user makes it.
inline QString windowFault(const QWidget* window)
{
    if (window->inherits("QMainWindow") || !window->screen()) {
        return {};
    }
    const QSize room = window->screen()->availableGeometry().size();
    if (window->width() <= room.width() && window->height() <= room.height()) {
        return {};
    }
    return QStringLiteral("%1x%2 is larger than its screen's %3x%4")
        .arg(window->width())
        .arg(window->height())
        .arg(room.width())
        .arg(room.height());
}

// The faults of every label that shows text in the visible windows, one line each; `checked`
// counts the labels looked at, `shortened` those of them that end in "…".
inline QStringList faults(int* checked = nullptr, int* shortened = nullptr)
{
    QStringList found;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (!window->isVisible()) {
            continue;
        }
        if (const QString fault = windowFault(window); !fault.isEmpty()) {
            found.append(describe(window) + QStringLiteral(": ") + fault);
        }
        QList<QLabel*> labels = window->findChildren<QLabel*>();
        if (auto* self = qobject_cast<QLabel*>(window)) {
            labels.prepend(self);
        }
        for (const QLabel* label : labels) {
            if (!showsText(label) || isCovered(label, textRect(label) & drawnRect(label, false))) {
                continue;
            }
            if (checked) {
                ++*checked;
            }
            if (shortened && label->text().endsWith(QChar(0x2026))) {
                ++*shortened;
            }
            for (const QString& fault : {fitFault(label), overlapFault(label)}) {
                if (!fault.isEmpty()) {
                    found.append(describe(label) + QStringLiteral(": ") + fault);
                }
            }
        }
    }
    return found;
}

} // namespace labelfit
