// The log-recording switch: a rounded track with a round knob, left and grey when off, right and
// green when on. A click toggles it, animates, then tells switchChangeBlock.
#pragma once

#include <QWidget>
#include <functional>

class KVUploadLogSwitchView : public QWidget {
    Q_OBJECT
public:
    explicit KVUploadLogSwitchView(QWidget* parent = nullptr);

    bool isOpen() const { return m_isOpen; }
    // Draws the given state (animated) without telling switchChangeBlock.
    void setOpen(bool open);
    std::function<void(bool)> switchChangeBlock;

    QWidget* mainBakView() const { return m_mainBakView; }
    QWidget* switchPoint() const { return m_switchPoint; }
    int knobX(bool open) const;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void draw(bool animated);

    bool m_isOpen = false;
    QWidget* m_mainBakView;
    QWidget* m_switchPoint;
};
