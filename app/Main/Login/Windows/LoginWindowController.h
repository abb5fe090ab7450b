// The borderless sign-in window: the service's sign-in page in the app's web view, with its own
// close button. At most one exists while the sign-in session is set; closing it ends the session.
#pragma once

#include <QWidget>

class AppContext;
class BaseWebViewController;
class CVHoverButton;
class PageBackdrop;

class LoginWindowController : public QWidget {
    Q_OBJECT
public:
    // Opens the sign-in window unless the sign-in session is set.
    static LoginWindowController* showLogin(AppContext& context);

    BaseWebViewController* loginControlVC() const { return m_loginControlVC; }
    PageBackdrop* mainBackView() const { return m_mainBackView; }
    CVHoverButton* closeButton() const { return m_closeButton; }
    // When the session is set: runs "webStopShow()" in the page and clears the session.
    void endLoginSession();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    explicit LoginWindowController(AppContext& context);
    void setupUI();

    AppContext& m_ctx;
    PageBackdrop* m_mainBackView;
    BaseWebViewController* m_loginControlVC;
    CVHoverButton* m_closeButton;
};
