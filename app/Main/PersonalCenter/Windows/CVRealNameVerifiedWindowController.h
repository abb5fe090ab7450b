// The real-name window: the service's verification page, opened afresh at every showing. One per
// run; its close ends only its own modality.
#pragma once

#include <QWidget>

class AppContext;
class BaseWebViewController;
class CVHoverButton;
class PageBackdrop;

class CVRealNameVerifiedWindowController : public QWidget {
    Q_OBJECT
public:
    explicit CVRealNameVerifiedWindowController(AppContext& context);
    // The one instance of the run, made on first use.
    static CVRealNameVerifiedWindowController& shared(AppContext& context);
    // Shows the window and loads the page anew.
    static void show(AppContext& context);

    BaseWebViewController* realNameVC();
    CVHoverButton* closeButton() const { return m_closeButton; }
    PageBackdrop* mainBackView() const { return m_mainBackView; }

private:
    void setupUI();

    AppContext& m_ctx;
    PageBackdrop* m_mainBackView;
    CVHoverButton* m_closeButton;
    BaseWebViewController* m_realNameVC = nullptr;
};
