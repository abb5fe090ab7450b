// The mode row and node row under the application screen's start button (AppAccSelectItemView),
// and the panel that offers the two modes, smart and global (AccModeChooseView). Choosing the mode
// already chosen only closes the panel; choosing the other while applications are accelerated asks
// first.
#pragma once

#include "SlideInPanel.h"

#include <QWidget>
#include <functional>

class GameScreens;
class QLabel;

class AppAccSelectItemView : public QWidget {
    Q_OBJECT
public:
    explicit AppAccSelectItemView(QWidget* parent = nullptr);
    void refreshHoverState();

    bool isEnabled = true; // off: clicks and hover changes are ignored
    bool isHover = false;
    std::function<void()> clickBlock;
    QLabel* titleLabel() const { return m_titleLabel; }
    QLabel* contentLabel() const { return m_contentLabel; }
    QString iconName() const { return m_iconName; }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    QLabel* m_titleLabel;
    QLabel* m_contentLabel;
    QString m_iconName;
};

class AccModeChooseView : public SlideInPanel {
    Q_OBJECT
public:
    enum class AccMode { smart = 0, global = 1 };

    explicit AccModeChooseView(GameScreens& screens, QWidget* parent = nullptr);
    void show(QWidget* host);
    void updateSelection();
    void select(AccMode mode);
    void applyMode(AccMode mode);

    AccMode mode = AccMode::smart;
    std::function<void(AccMode)> selectedModeBlock;
    QString iconName(AccMode mode) const;

private:
    GameScreens& m_screens;
    QLabel* m_smartIcon;
    QLabel* m_globalIcon;
};
