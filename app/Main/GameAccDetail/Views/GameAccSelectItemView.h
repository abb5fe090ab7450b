// The clickable row of the game detail panel that shows the chosen zone or relay node, or a grey
// placeholder while none is chosen. It reports the pointer's entry (in the active window) and exit. Left clicks
// (LeftClick.h) always reach its block (the panel's overlay blocks them while interaction is off); isEnabled only
// follows the panel's interaction state.
#pragma once

#include "Common/ElidedLabel.h"

#include <QWidget>
#include <functional>

class QLabel;

class GameAccSelectItemView : public QWidget {
    Q_OBJECT
public:
    explicit GameAccSelectItemView(QWidget* parent = nullptr);
    void setContent(const QString& placeholder, const QString& text);

    bool isEnabled = true;
    std::function<void()> clickBlock;
    std::function<void(bool hovered)> hoverStateCallback;
    ElidedLabel* contentLabel() const { return m_contentLabel; }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    ElidedLabel* m_contentLabel;
};
