// The real-name window: the service's verification page, opened afresh at every showing. One per
// run; its close ends only its own modality.
#pragma once

#include <QColor>
#include <QWidget>

class AppContext;
class BaseWebViewController;
class CVHoverButton;
class PageBackdrop;
class PageCloseButton;

class CVRealNameVerifiedWindowController : public QWidget {
    Q_OBJECT
public:
    explicit CVRealNameVerifiedWindowController(AppContext& context);
    // The one instance of the run, made on first use.
    static CVRealNameVerifiedWindowController& shared(AppContext& context);
    // Shows the window and loads the page anew.
    static void show(AppContext& context);

    BaseWebViewController* realNameVC();
    CVHoverButton* closeButton() const;
    PageBackdrop* mainBackView() const { return m_mainBackView; }

private:
    static inline const QColor BackgroundColor = QColor(36, 39, 41);

    void setupUI();

    AppContext& m_ctx;
    PageBackdrop* m_mainBackView;
    PageCloseButton* m_closeButton;
    BaseWebViewController* m_realNameVC = nullptr;
};
