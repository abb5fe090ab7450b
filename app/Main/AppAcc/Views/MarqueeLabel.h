// A one-line label whose text, when it is wider than the label, scrolls to the left without end:
// the text, a gap, the text again. A text that fits stands still. It moves only while it is on
// screen.
#pragma once

#include <QLabel>
#include <QTimer>

class MarqueeLabel : public QLabel {
    Q_OBJECT
public:
    // Points per second, and the gap between the end of the text and its next start.
    static constexpr int Speed = 40;
    static constexpr int Gap = 20;

    explicit MarqueeLabel(QWidget* parent = nullptr);

    void setText(const QString& text);
    // The text scrolls (it is wider than the label and the label is on screen).
    bool isScrolling() const { return m_timer.isActive(); }
    // How far the text has moved to the left, in points.
    double offset() const { return m_offset; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    int textWidth() const;
    void sync();

    QTimer m_timer;
    double m_offset = 0;
};
