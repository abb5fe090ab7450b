// Plain buttons that only tell their owner about the pointer; the owner restyles them.
#pragma once

#include "UiHelpers.h"

#include <QPushButton>
#include <functional>

// Reports entry and exit whether or not its window is active; borderless, flat.
class CustomHoverButton : public QPushButton {
    Q_OBJECT
public:
    explicit CustomHoverButton(QWidget* parent = nullptr) : QPushButton(parent) { setFlat(true); }
    std::function<void(bool hovered)> hoverStateCallback;

protected:
    void enterEvent(QEnterEvent* event) override
    {
        QPushButton::enterEvent(event);
        if (hoverStateCallback) {
            hoverStateCallback(true);
        }
    }
    void leaveEvent(QEvent* event) override
    {
        QPushButton::leaveEvent(event);
        if (hoverStateCallback) {
            hoverStateCallback(false);
        }
    }
};

// The application screen's buttons: report an entry while their window is the active one, and the
// exit that ends each reported entry, whichever window is active by then.
class CustomAccButton : public QPushButton {
    Q_OBJECT
public:
    enum class CustomButtonStatus { mouseEnter = 0, mouseExited = 1 };

    using QPushButton::QPushButton;
    std::function<void(CustomButtonStatus)> statusUpdate;

protected:
    void enterEvent(QEnterEvent* event) override
    {
        QPushButton::enterEvent(event);
        report(CustomButtonStatus::mouseEnter);
    }
    void leaveEvent(QEvent* event) override
    {
        QPushButton::leaveEvent(event);
        report(CustomButtonStatus::mouseExited);
    }

private:
    void report(CustomButtonStatus status)
    {
        const bool entering = status == CustomButtonStatus::mouseEnter;
        if (entering ? !Ui::inActiveWindow(this) : !m_entered) {
            return;
        }
        m_entered = entering;
        if (statusUpdate) {
            statusUpdate(status);
        }
    }

    bool m_entered = false;
};
