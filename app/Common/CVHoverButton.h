// A flat button with its own title and background for the normal and the hovered state.
#pragma once

#include <QColor>
#include <QFont>
#include <QPushButton>

class CVHoverButton : public QPushButton {
    Q_OBJECT
public:
    struct Title {
        QString text;
        QFont font;
        QColor color = Qt::white;
        bool underline = false;
    };

    explicit CVHoverButton(QWidget* parent = nullptr);

    void setNormalTitle(const Title& title);
    void setHoverTitle(const Title& title);
    void setNormalBackground(const QColor& color);
    void setHoverBackground(const QColor& color);
    void setCornerRadius(int radius);
    void setBorder(int width, const QColor& color);
    bool isHovered() const { return m_hovered; }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void restyle();

    Title m_normal;
    Title m_hover;
    QColor m_normalBackground = Qt::transparent;
    QColor m_hoverBackground = Qt::transparent;
    int m_radius = 0;
    int m_borderWidth = 0;
    QColor m_borderColor = Qt::transparent;
    bool m_hovered = false;
};
