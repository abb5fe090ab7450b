// The borderless sign-in window: the service's sign-in page in the app's web view, with its own
// close button. At most one exists while the sign-in session is set; closing it ends the session.
#pragma once

#include <QColor>
#include <QWidget>

class AppContext;
class BaseWebViewController;
class CVHoverButton;
class PageBackdrop;
class PageCloseButton;

class LoginWindowController : public QWidget {
    Q_OBJECT
public:
    // Opens the sign-in window unless the sign-in session is set.
    static LoginWindowController* showLogin(AppContext& context);

    BaseWebViewController* loginControlVC() const { return m_loginControlVC; }
    PageBackdrop* mainBackView() const { return m_mainBackView; }
    CVHoverButton* closeButton() const;
    // When the session is set: runs "webStopShow()" in the page and clears the session.
    void endLoginSession();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    static inline const QColor BackgroundColor = QColor(27, 30, 33);

    explicit LoginWindowController(AppContext& context);
    void setupUI();

    AppContext& m_ctx;
    PageBackdrop* m_mainBackView;
    BaseWebViewController* m_loginControlVC;
    PageCloseButton* m_closeButton;
};
