// A view that fills its host with the app's load-failure look (picture, message and, when given,
// one button) centred in it; the button runs its action and then removes the view. The catalogue
// shows its failed and empty states with it.
#pragma once

#include <QWidget>
#include <functional>

class GameLoadFailView : public QWidget {
    Q_OBJECT
public:
    static GameLoadFailView* show(QWidget* host, const QString& message, const QString& buttonTitle = {},
                                  std::function<void()> action = {});
    QString message() const { return m_message; }
    // The button's click.
    void trigger();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    GameLoadFailView(QWidget* host, const QString& message);
    QString m_message;
    std::function<void()> m_action;
    class DataLoadFailView* m_content;
};
