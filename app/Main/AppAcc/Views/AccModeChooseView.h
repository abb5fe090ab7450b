// The mode row and node row under the application screen's start button (AppAccSelectItemView),
// and the panel that offers the two modes, smart and global (AccModeChooseView). Choosing the mode
// already chosen only closes the panel; choosing the other while applications are accelerated asks
// first.
#pragma once

#include "Common/ElidedLabel.h"
#include "SlideInPanel.h"

#include <QColor>
#include <QWidget>
#include <functional>

class CustomAccButton;
class GameScreens;
class QLabel;

class AppAccSelectItemView : public QWidget {
    Q_OBJECT
public:
    static constexpr int IconSide = 22;

    explicit AppAccSelectItemView(QWidget* parent = nullptr);
    void refreshHoverState();

    bool isEnabled = true; // off: clicks (left ones only, LeftClick.h) and hover changes are ignored
    bool isHover = false;
    std::function<void()> clickBlock;
    QLabel* titleLabel() const { return m_titleLabel; }
    ElidedLabel* contentLabel() const { return m_contentLabel; }
    // The value under the title, cut with an ellipsis at its end when the row is too narrow for it
    // (again whenever the row's width changes); the whole text is its tooltip.
    void setContent(const QString& text);
    // The arrow after the title, and the name of the picture it shows.
    QLabel* iconImage() const { return m_iconImage; }
    QString iconName() const { return m_iconName; }

protected:
    // The pointer counts only while the row's window is the active one.
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void pointerMoved(bool over);

    QLabel* m_titleLabel;
    ElidedLabel* m_contentLabel;
    QLabel* m_iconImage;
    QString m_iconName;
};

class AccModeChooseView : public SlideInPanel {
    Q_OBJECT
public:
    enum class AccMode { smart = 0, global = 1 };
    // An entry's background, white at 4 %, and at 8 % while the pointer is over it.
    static inline const QColor EntryBackground = QColor::fromRgbF(1, 1, 1, 0.04f);
    static inline const QColor EntryHoverBackground = QColor::fromRgbF(1, 1, 1, 0.08f);
    static constexpr int MarkSide = 20;
    static constexpr int EntryHeight = 64;

    explicit AccModeChooseView(GameScreens& screens, QWidget* parent = nullptr);
    void show(QWidget* host);
    void updateSelection();
    void select(AccMode mode);
    void applyMode(AccMode mode);

    AccMode mode = AccMode::smart;
    std::function<void(AccMode)> selectedModeBlock;
    // The name of the picture the entry's mark shows, the entry's background, and the transparent
    // button over the entry that takes its clicks and reports the pointer.
    QString iconName(AccMode which) const;
    QColor entryBackground(AccMode which) const;
    CustomAccButton* actionButton(AccMode which) const;

private:
    struct Entry {
        QWidget* background = nullptr;
        QLabel* icon = nullptr;
        CustomAccButton* button = nullptr;
        QColor backgroundColor;
    };
    Entry& entry(AccMode which) { return which == AccMode::smart ? m_smart : m_global; }
    const Entry& entry(AccMode which) const { return which == AccMode::smart ? m_smart : m_global; }
    void buildEntry(const QString& title, AccMode which, QWidget* content);
    void setEntryIcon(AccMode which, const QString& name);
    void setEntryBackground(AccMode which, const QColor& color);
    void hoverEntry(AccMode which, bool hovered);

    GameScreens& m_screens;
    Entry m_smart;
    Entry m_global;
};
