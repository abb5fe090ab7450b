// The shared customer-service window: the outside provider's chat page in a page view. Made once,
// reused: closing only hides it, and every opening brings it forward and loads the chat afresh.
#pragma once

#include <QWidget>

class AppContext;
class BaseWebViewController;

class CustomerServerWindowController : public QWidget {
    Q_OBJECT
public:
    explicit CustomerServerWindowController(AppContext& context);
    static CustomerServerWindowController& shared(AppContext& context);
    // Shows the window and loads the customer-service page.
    void showWindow();
    BaseWebViewController* webVC() const { return m_webVC; }

private:
    AppContext& m_ctx;
    BaseWebViewController* m_webVC;
};
