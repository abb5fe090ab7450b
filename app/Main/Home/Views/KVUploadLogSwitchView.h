// The log-recording switch: a rounded track with a round knob, left and grey when off, right and
// green when on. A (left) click toggles it, animates (the knob slides and the track's colour changes,
// both over 0.2 s), then tells switchChangeBlock.
#pragma once

#include <QColor>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>
#include <functional>

class KVUploadLogSwitchView : public QWidget {
    Q_OBJECT
public:
    static constexpr int AnimationMs = 200;

    explicit KVUploadLogSwitchView(QWidget* parent = nullptr);

    bool isOpen() const { return m_isOpen; }
    // Draws the given state (animated) without telling switchChangeBlock.
    void setOpen(bool open);
    std::function<void(bool)> switchChangeBlock;

    QWidget* mainBakView() const { return m_mainBakView; }
    QWidget* switchPoint() const { return m_switchPoint; }
    int knobX(bool open) const;
    // The track's colour in each state, and as drawn now.
    static QColor trackColor(bool open);
    QColor currentTrackColor() const { return m_trackColor; }
    // The colour change under way (none once it has ended).
    QVariantAnimation* trackAnimation() const { return m_trackAnimation; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void toggle();
    void draw(bool animated);
    void paintTrack(const QColor& color);

    bool m_isOpen = false;
    QWidget* m_mainBakView;
    QWidget* m_switchPoint;
    QColor m_trackColor;
    QPointer<QVariantAnimation> m_trackAnimation;
};
