// The last tile of the user's games, which leads to the store: a plus on a light rounded square.
// Under the pointer the plus gives a quick quarter turn, the tile darkens slightly from the top and
// the square brightens; leaving turns the plus back and undoes both. Its click is its grid's.
#pragma once

#include <QWidget>

class AnimationImageView;

class KVAddGameItemCell : public QWidget {
    Q_OBJECT
public:
    // The plus's turn under the pointer: a quarter turn clockwise, then it stands as before.
    static constexpr int SpinMs = 200;
    static constexpr double SpinDegrees = 90;

    explicit KVAddGameItemCell(QWidget* parent = nullptr);

    AnimationImageView* addIcon() const { return m_addIcon; }
    QWidget* bgView() const { return m_bgView; }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void setBackgroundAlpha(double alpha);

    QWidget* m_bgView;
    AnimationImageView* m_addIcon;
};
