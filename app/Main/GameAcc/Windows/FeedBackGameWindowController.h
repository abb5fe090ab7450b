// The window in which a signed-in user asks the service to add a missing game: one field for the
// game's name and a submit button. A successful submission closes it; a failed one keeps the text.
// It has no title bar: a dark rounded panel on a clear window, moved by dragging its background.
#pragma once

#include <QDialog>

class GameScreens;
class KVHoverButton;
class QLineEdit;

class FeedBackGameWindowController : public QDialog {
    Q_OBJECT
public:
    // Opens the window (application-modal) for a signed-in user; the sign-in window otherwise.
    static FeedBackGameWindowController* showModal(GameScreens& screens);
    static FeedBackGameWindowController* current();
    QLineEdit* inputField() const { return m_inputFiled; }
    void submit();

private:
    explicit FeedBackGameWindowController(GameScreens& screens);
    GameScreens& m_screens;
    QWidget* m_bgView;
    QWidget* m_inputBgView;
    QLineEdit* m_inputFiled;
    KVHoverButton* m_feedbackBtn;
    KVHoverButton* m_closeBtn;
};
