// The log-upload window: the recording switch of the app log and the button that uploads the
// stored lines. One per run; it keeps its switch between openings.
#pragma once

#include <QWidget>

class AppContext;
class CVHoverButton;
class KVUploadLogSwitchView;
class QPushButton;

class CVUploadLogAlertWindowController : public QWidget {
    Q_OBJECT
public:
    explicit CVUploadLogAlertWindowController(AppContext& context);
    static CVUploadLogAlertWindowController& shared(AppContext& context);

    void showWindow();
    void uploadButtonClicked();

    QWidget* mainBackView() const { return m_mainBackView; }
    QPushButton* uploadButton() const { return m_uploadButton; }
    CVHoverButton* closeButton() const { return m_closeButton; }
    KVUploadLogSwitchView* switchButton() const { return m_switchButton; }

signals:
    // The normal-line upload answered (for observers and tests).
    void uploadFinished(bool success);

private:
    void setRecording(bool on);

    AppContext& m_ctx;
    QWidget* m_mainBackView;
    QPushButton* m_uploadButton;
    CVHoverButton* m_closeButton;
    KVUploadLogSwitchView* m_switchButton;
};
