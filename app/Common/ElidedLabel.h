// A label that shows as much of its text as its rectangle holds: the whole text when it fits, else
// its start followed by "…". The text is shortened again whenever the label's size, font or margins
// change, so it is always cut where it is drawn (never at a size the label had before a layout
// placed it, and never in the middle of a character).
//
// One line by default: its size hint is the whole text's width; a layout may shrink it down to the
// width of "…". A label given more lines wraps its text (between words where it can) onto at most
// that many, or onto as many as its height holds when it is given no limit; it asks its layout for
// the height of its lines at the width it gets, and the last line it shows ends in "…" when text
// remains. The text is always plain (a name from the service is never read as markup).
#pragma once

#include <QLabel>
#include <QTextOption>

class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    static constexpr int AnyNumberOfLines = 0;

    explicit ElidedLabel(QWidget* parent = nullptr);
    explicit ElidedLabel(const QString& text, QWidget* parent = nullptr);

    // The text to show; text() is what is shown of it now (its lines joined by "\n").
    void setFullText(const QString& text);
    QString fullText() const { return m_fullText; }
    bool isElided() const;

    // 1 keeps the text on one line; more wraps it onto at most that many lines, AnyNumberOfLines onto
    // as many as the label's height holds. `wrap` says where a line may end.
    void setMaximumLines(int lines, QTextOption::WrapMode wrap = QTextOption::WrapAtWordBoundaryOrAnywhere);
    int maximumLines() const { return m_maximumLines; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // The shown text goes only through setFullText.
    using QLabel::setText;

    bool wraps() const { return m_maximumLines != 1; }
    // Width and height of a text in the label's font, with the label's margins around it.
    QSize boxFor(qreal textWidth, qreal textHeight) const;
    // The text broken into the lines it takes at a width (at most `limit` of them, 0: all).
    QStringList linesAt(qreal width, int limit) const;
    // What the label shows in a room of that size.
    QString shownIn(qreal width, qreal height) const;
    qreal textHeight(const QString& shown) const;
    void elide();

    QString m_fullText;
    int m_maximumLines = 1;
    QTextOption::WrapMode m_wrap = QTextOption::WrapAtWordBoundaryOrAnywhere;
};
