// The update window of a forced (or feed-less) update: the new version and its notes, a button to
// the download page, and for a forced update no skip and a close that quits the app.
#pragma once

#include "Network/AppVersionInfo.h"

#include <QDialog>

class QLabel;
class QPushButton;
class QTextEdit;

class AppUpdateWindowController : public QDialog {
    Q_OBJECT
public:
    explicit AppUpdateWindowController(const AppVersionInfo& info, QWidget* parent = nullptr);

    void updateAction();
    void skipAction();
    void closeAction();

    QLabel* versionLabel() const { return m_versionLabel; }
    QPushButton* updateBtn() const { return m_updateBtn; }
    QPushButton* skipBtn() const { return m_skipBtn; }
    QTextEdit* updateInfoView() const { return m_updateInfoView; }

private:
    AppVersionInfo m_versionInfo;
    QLabel* m_versionLabel;
    QPushButton* m_updateBtn;
    QPushButton* m_skipBtn;
    QPushButton* m_closeBtn;
    QTextEdit* m_updateInfoView;
};
