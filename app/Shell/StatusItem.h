// The app's icon in the desktop's tray (the status-bar item): a click brings the app and its main
// window forward; its menu offers the same and quitting (through the one quit path).
#pragma once

#include <QObject>
#include <functional>
#include <optional>

class QMenu;
class QSystemTrayIcon;

class StatusItem : public QObject {
    Q_OBJECT
public:
    StatusItem(std::function<void()> open, std::function<void()> quit, QObject* parent = nullptr);
    ~StatusItem() override;

    // True when the desktop shows tray icons (then closing the main window only hides it).
    static bool isAvailable();
    // Replaces the desktop's answer (a test's desktop with a tray); none gives it back.
    static void overrideAvailability(std::optional<bool> available);
    QSystemTrayIcon* trayIcon() const { return m_tray; }
    QMenu* menu() const { return m_menu; }
    void remove();

private:
    std::function<void()> m_open;
    QMenu* m_menu;
    QSystemTrayIcon* m_tray;
};
