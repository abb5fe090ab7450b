// One of the small round buttons over a game tile in the user's games: choose the zone, like or
// delete. It shows one picture by its kind, whether the game is liked and whether the pointer is over
// it; the hover look follows the pointer only while the button's window is the active one. Always
// made in code with its kind.
#pragma once

#include <QPushButton>
#include <QString>

class QLabel;

class KVMineGameActionButton : public QPushButton {
    Q_OBJECT
public:
    enum class ActionType { like, zone, delete_ };

    explicit KVMineGameActionButton(ActionType type, QWidget* parent = nullptr);

    ActionType type() const { return m_type; }
    // The liked picture (like buttons only; other kinds show nothing while on).
    bool statusOn = false;
    bool btnHover = false;

    // Shows the picture for the kind, statusOn and btnHover.
    void updateImage();
    // The name of the picture shown now; empty when none.
    QString imageName() const;
    // The picture's name for a kind and state; empty for none.
    static QString imageName(ActionType type, bool statusOn, bool hover);
    // The view that holds the picture, filling the button (made on first use).
    QLabel* centerImage();

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    ActionType m_type;
    QLabel* m_centerImage = nullptr;
};
