// A one-line label that shows as much of its text as its width holds: the whole text when it fits,
// else its start followed by "…". The text is shortened again whenever the label's width, font or
// margins change, so it is always cut at the width it is drawn in (never at a width the label had
// before a layout placed it, and never in the middle of a character).
//
// Its size hint is the whole text's width; a layout may shrink it down to the width of "…".
// The text is always plain (a name from the service is never read as markup).
#pragma once

#include <QLabel>

class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(QWidget* parent = nullptr);
    explicit ElidedLabel(const QString& text, QWidget* parent = nullptr);

    // The text to show; text() is what is shown of it now.
    void setFullText(const QString& text);
    QString fullText() const { return m_fullText; }
    bool isElided() const { return text() != m_fullText; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // The shown text goes only through setFullText.
    using QLabel::setText;

    // Width and height of a text in the label's font, with the label's margins around it.
    QSize boxFor(qreal textWidth) const;
    void elide();

    QString m_fullText;
};
