// The look that the hover buttons change while the pointer is over them: background, border, image,
// title and title colour, drawn by the button itself. CVHoverButton and KVHoverButton decide, each
// by its own rules, what changes on entry and exit; both report it through `hoverStateCallback`.
#pragma once

#include <QColor>
#include <QIcon>
#include <QPushButton>
#include <functional>
#include <optional>

class HoverStyleButton : public QPushButton {
    Q_OBJECT
public:
    explicit HoverStyleButton(QWidget* parent = nullptr);

    std::optional<QColor> normalBackColor;
    std::optional<QColor> hoverBackColor;
    std::optional<QIcon> normalImage;
    std::optional<QIcon> hoverImage;
    std::optional<QString> normalTitle;
    std::optional<QString> hoverTitle;
    std::optional<QColor> normalTitleColor;
    std::optional<QColor> hoverTitleColor;
    std::optional<QColor> normalBoardColor;
    std::optional<QColor> hoverBoardColor;
    // Apply the hover look even while the button is disabled.
    bool disableHover = false;
    // With a title, the image goes right after it and the two are centred together; otherwise
    // the image sits at the left edge under the centred title.
    bool imageRight = false;
    // The button's opacity (1 opaque); a KVHoverButton below 1 ignores the pointer.
    qreal alphaValue = 1.0;
    std::function<void(bool hovered)> hoverStateCallback;

    // What is drawn now.
    std::optional<QColor> backgroundColor() const { return m_background; }
    void setBackgroundColor(std::optional<QColor> color);
    int borderWidth() const { return m_borderWidth; }
    std::optional<QColor> borderColor() const { return m_borderColor; }
    void setBorder(int width, std::optional<QColor> color);
    QColor titleColor() const { return m_titleColor; }
    // Recolours the whole title.
    void setTitleColor(const QColor& color);
    int cornerRadius() const { return m_radius; }
    void setCornerRadius(int radius);
    bool isHovered() const { return m_hovered; }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    // The class's own rule for entry and exit.
    virtual bool reactsToPointer() const = 0;
    virtual void applyHover(bool hovered) = 0;

private:
    std::optional<QColor> m_background;
    int m_borderWidth = 0;
    std::optional<QColor> m_borderColor;
    QColor m_titleColor = Qt::white;
    int m_radius = 0;
    bool m_hovered = false;
};

// Swaps images when both are set, else backgrounds; on exit always restores a 1-point border in
// `normalBoardColor` (clear by default). Green background by default (0.87 normal, 0.6 hovered).
class CVHoverButton : public HoverStyleButton {
    Q_OBJECT
public:
    explicit CVHoverButton(QWidget* parent = nullptr);

    // The older form of the screens: a title with its font and colour per state.
    struct Title {
        QString text;
        QFont font;
        QColor color = Qt::white;
        bool underline = false;
    };
    void setNormalTitle(const Title& title);
    void setHoverTitle(const Title& title);
    void setNormalBackground(const QColor& color);
    void setHoverBackground(const QColor& color);
    void setBorder(int width, const QColor& color) { HoverStyleButton::setBorder(width, color); }

protected:
    bool reactsToPointer() const override;
    void applyHover(bool hovered) override;

private:
    std::optional<Title> m_normalTitleStyle;
    std::optional<Title> m_hoverTitleStyle;
};

// Applies only the properties that are set; ignores the pointer while disabled or translucent.
class KVHoverButton : public HoverStyleButton {
    Q_OBJECT
public:
    using HoverStyleButton::HoverStyleButton;

protected:
    bool reactsToPointer() const override;
    void applyHover(bool hovered) override;
};

namespace Ui {

// A picture button: `normalName` at rest and `hoverName` under the pointer, drawn at `iconSize` with
// no background or border of its own (the windows' close buttons).
void makeImageButton(HoverStyleButton* button, const QString& normalName, const QString& hoverName, QSize iconSize);

} // namespace Ui
