// The close button of a window whose web page lies under it. The page may be light or dark, so the
// button brings its own ground: a light cross on a round backing of the window's colour, at rest,
// under the pointer and pressed alike. While the page's error view offers a close button of its own
// (the sign-in and real-name pages), this one steps aside, so that one cross shows at a time.
#pragma once

#include "HoverStyleButton.h"

#include <QPointer>

class BaseWebViewController;

class PageCloseButton : public CVHoverButton {
    Q_OBJECT
public:
    static constexpr int Side = 28;

    // `backing`: the window's colour, drawn at 0.8 under the cross.
    PageCloseButton(const QColor& backing, QWidget* parent);

    // The page under the button: while its error view shows its close button, this one is hidden.
    void setPage(BaseWebViewController* page);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<BaseWebViewController> m_page;
};
