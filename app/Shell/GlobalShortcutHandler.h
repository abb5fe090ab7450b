// The app-wide key handler installed at the end of the start-up: Ctrl+V pastes into the focused
// field (web pages included) and is consumed; every other key, the arrows included, goes on to
// its window once, unchanged.
#pragma once

#include <QObject>

class GlobalShortcutHandler : public QObject {
    Q_OBJECT
public:
    explicit GlobalShortcutHandler(QObject* parent = nullptr);

    // QObject: consumes the paste key after pasting; every other event goes on.
    bool eventFilter(QObject* watched, QEvent* event) override;
};
