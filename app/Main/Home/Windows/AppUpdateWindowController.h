// The update window of a forced (or feed-less) update: the new version and its notes, a button to
// the download page, and for a forced update no skip and a close that quits the app.
#pragma once

#include "Network/AppVersionInfo.h"

#include <QDialog>

class CVHoverButton;
class ElidedLabel;
class QTextEdit;

class AppUpdateWindowController : public QDialog {
    Q_OBJECT
public:
    explicit AppUpdateWindowController(const AppVersionInfo& info, QWidget* parent = nullptr);

    void updateAction();
    void skipAction();
    void closeAction();

    ElidedLabel* versionLabel() const { return m_versionLabel; }
    CVHoverButton* updateBtn() const { return m_updateBtn; }
    CVHoverButton* skipBtn() const { return m_skipBtn; }
    CVHoverButton* closeBtn() const { return m_closeBtn; }
    QTextEdit* updateInfoView() const { return m_updateInfoView; }

    // Escape and a close by the window manager end the window as its close button does: a forced
    // update quits the app rather than let it run on the old version.
    void reject() override;

private:
    AppVersionInfo m_versionInfo;
    QWidget* m_mainBackView;
    ElidedLabel* m_versionLabel;
    CVHoverButton* m_updateBtn;
    CVHoverButton* m_skipBtn;
    CVHoverButton* m_closeBtn;
    QTextEdit* m_updateInfoView;
};
