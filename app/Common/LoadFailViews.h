// Panels laid over content that failed to load: the network-error view with its reload button
// (web pages, information centre) and the load-failure view with an optional action button. Both
// remove themselves from their parent when their button is pressed, after telling their owner.
#pragma once

#include "ElidedLabel.h"

#include <QWidget>
#include <functional>

class QLabel;
class QPushButton;

class CommonNetErrorView : public QWidget {
    Q_OBJECT
public:
    explicit CommonNetErrorView(QWidget* parent = nullptr);

    std::function<void()> refreshBlock;
    // Rounds the drawn ground, for a view that fills a rounded window.
    int cornerRadius = 0;
    QLabel* messageLabel() const { return m_messageLabel; }
    QPushButton* refreshButton() const { return m_refreshButton; }
    // The reload button's action: the owner's callback, then the view leaves its parent (the owner
    // that wants it again keeps it and adds it back).
    void refreshAction();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* m_messageLabel;
    QPushButton* m_refreshButton;
};

class DataLoadFailView : public QWidget {
    Q_OBJECT
public:
    explicit DataLoadFailView(QWidget* parent = nullptr);

    // A new view, already added to the host and shown over its content, at its own size (no wider
    // than the host: the message wraps onto two lines and ends in "…" where it is longer) and kept
    // centred in the host as the host's size changes; without a button title the button is hidden.
    static DataLoadFailView* show(QWidget* host, const QString& message, const QString& buttonTitle = {},
                                  std::function<void()> action = {});

    QLabel* imageView() const { return m_imageView; }
    ElidedLabel* infoLabel() const { return m_infoLabel; }
    QPushButton* actionBtn() const { return m_actionBtn; }
    std::function<void()> btnClickCalback;
    // The button's action: the callback, then the view leaves its host for good.
    void btnClick();

private:
    // Where the view goes over its host (its placement's rule).
    static QRect placeIn(const QWidget& overlay, const QWidget& host);

    QLabel* m_imageView;
    ElidedLabel* m_infoLabel;
    QPushButton* m_actionBtn;
};
