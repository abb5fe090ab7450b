// See ElidedLabel.h.
#include "ElidedLabel.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QTextLayout>
#include <algorithm>
#include <cmath>

namespace {

const QChar Ellipsis(0x2026);
constexpr qreal Unbounded = 1e7;

// A line without the break it ends with (the label breaks its lines itself).
QString withoutBreak(QString line)
{
    if (line.endsWith(QChar::LineSeparator)) {
        line.chop(1);
    }
    return line;
}

} // namespace

ElidedLabel::ElidedLabel(QWidget* parent) : ElidedLabel(QString(), parent)
{
}

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(false); // the label breaks the lines itself
    setFullText(text);
}

void ElidedLabel::setFullText(const QString& text)
{
    m_fullText = text;
    elide();
    updateGeometry(); // the hint follows the whole text even when what is shown stays the same
}

bool ElidedLabel::isElided() const
{
    // The lines are broken where spaces were: only the characters between them tell.
    const auto characters = [](const QString& text) {
        QString kept;
        for (const QChar c : text) {
            if (!c.isSpace()) {
                kept.append(c);
            }
        }
        return kept;
    };
    return characters(text()) != characters(m_fullText);
}

void ElidedLabel::setMaximumLines(int lines, QTextOption::WrapMode wrap)
{
    m_maximumLines = std::max(lines, AnyNumberOfLines);
    m_wrap = wrap;
    QSizePolicy policy = sizePolicy();
    policy.setHeightForWidth(wraps());
    setSizePolicy(policy);
    elide();
    updateGeometry();
}

qreal ElidedLabel::textHeight(const QString& shown) const
{
    // Measured as the label draws it: its lines may be taller than the font's own when they hold
    // characters of another font.
    const QFontMetricsF metrics(font());
    const QString measured = shown.isEmpty() ? QStringLiteral(" ") : shown;
    return metrics.boundingRect(QRectF(0, 0, Unbounded, Unbounded), Qt::AlignLeft | Qt::AlignTop, measured).height();
}

QSize ElidedLabel::boxFor(qreal textWidth, qreal textHeight) const
{
    const QMargins margins = contentsMargins();
    // Rounded up: a layout that gives the label its hint gives it room for the whole text.
    const int width = static_cast<int>(std::ceil(textWidth)) + margins.left() + margins.right() + 2 * margin();
    const int height = static_cast<int>(std::ceil(textHeight)) + margins.top() + margins.bottom() + 2 * margin();
    return {width, height};
}

QStringList ElidedLabel::linesAt(qreal width, int limit) const
{
    QString text = m_fullText;
    text.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(text, font());
    QTextOption option;
    option.setWrapMode(m_wrap);
    layout.setTextOption(option);
    QList<int> starts;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(std::max<qreal>(0, width));
        starts.append(line.textStart());
        if (limit > 0 && starts.size() == limit) {
            break;
        }
    }
    layout.endLayout();
    QStringList lines;
    for (int i = 0; i < starts.size(); ++i) {
        // The last line of a limited layout runs on to the end: what does not fit is cut from it.
        const qsizetype end = i + 1 < starts.size() ? starts.at(i + 1) : text.size();
        lines.append(text.mid(starts.at(i), end - starts.at(i)));
    }
    return lines;
}

QString ElidedLabel::shownIn(qreal width, qreal height) const
{
    const QFontMetricsF metrics(font());
    const qreal room = std::max<qreal>(0, width);
    if (!wraps()) {
        QString line = m_fullText;
        line.replace(QLatin1Char('\n'), QLatin1Char(' '));
        return metrics.horizontalAdvance(line) <= room ? line : metrics.elidedText(line, Qt::ElideRight, room);
    }
    // One line more than may be shown tells whether text remains after them.
    const QStringList lines = linesAt(room, m_maximumLines > 0 ? m_maximumLines + 1 : 0);
    if (lines.isEmpty()) {
        return {};
    }
    const auto compose = [&](qsizetype count) {
        QStringList shown;
        for (qsizetype i = 0; i + 1 < count; ++i) {
            shown.append(withoutBreak(lines.at(i)));
        }
        if (count == lines.size()) {
            shown.append(withoutBreak(lines.last()));
            return shown.join(QLatin1Char('\n'));
        }
        // The last line shown takes the rest of the text and ends in "…".
        QString rest = lines.mid(count - 1).join(QString());
        rest.replace(QChar::LineSeparator, QLatin1Char(' '));
        QString last = metrics.elidedText(rest, Qt::ElideRight, room);
        if (!last.endsWith(Ellipsis)) { // the rest fits once its breaks are gone, yet lines follow it
            last = metrics.elidedText(withoutBreak(lines.at(count - 1)) + Ellipsis, Qt::ElideRight, room);
        }
        shown.append(last);
        return shown.join(QLatin1Char('\n'));
    };
    // The most lines whose text the height holds (one at least): more lines never take less height.
    qsizetype fits = 1;
    qsizetype tooMany = (m_maximumLines > 0 ? std::min<qsizetype>(lines.size(), m_maximumLines) : lines.size()) + 1;
    while (tooMany - fits > 1) {
        const qsizetype middle = (fits + tooMany) / 2;
        (textHeight(compose(middle)) <= height ? fits : tooMany) = middle;
    }
    return compose(fits);
}

QSize ElidedLabel::sizeHint() const
{
    const QFontMetricsF metrics(font());
    if (!wraps()) {
        return boxFor(metrics.horizontalAdvance(shownIn(Unbounded, Unbounded)), textHeight(m_fullText));
    }
    // As QLabel does for wrapped text: the whole text on one line, but no wider than 80 characters.
    qreal widest = 0;
    for (const QString& paragraph : m_fullText.split(QLatin1Char('\n'))) {
        widest = std::max(widest, metrics.horizontalAdvance(paragraph));
    }
    const qreal width = std::min(widest, 80 * metrics.averageCharWidth());
    return boxFor(width, textHeight(shownIn(width, Unbounded)));
}

QSize ElidedLabel::minimumSizeHint() const
{
    const qreal width = m_fullText.isEmpty() ? 0 : QFontMetricsF(font()).horizontalAdvance(Ellipsis);
    return boxFor(width, textHeight(m_fullText.isEmpty() ? QString() : m_fullText.left(1)));
}

bool ElidedLabel::hasHeightForWidth() const
{
    return wraps();
}

int ElidedLabel::heightForWidth(int width) const
{
    if (!wraps()) {
        return -1;
    }
    const QMargins margins = contentsMargins();
    const int room = width - margins.left() - margins.right() - 2 * margin();
    return boxFor(0, textHeight(shownIn(room, Unbounded))).height();
}

void ElidedLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    elide();
}

void ElidedLabel::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    switch (event->type()) {
    case QEvent::FontChange:
    case QEvent::StyleChange:
    case QEvent::ContentsRectChange:
        elide();
        updateGeometry();
        break;
    default:
        break;
    }
}

void ElidedLabel::elide()
{
    const QRect room = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    QLabel::setText(shownIn(room.width(), room.height()));
}
