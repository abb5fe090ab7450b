// The launch advert: an overlay over the whole main window with a dimmed backdrop that swallows
// clicks, the advert picture (620 x 412, rounded) in the middle and a close button on it. Closing
// it, or clicking a picture that links somewhere, runs `closeBlock` and removes it for good.
#pragma once

#include "Common/HomeBannerItemModel.h"

#include <QWidget>
#include <functional>

class AppContext;
class AspectFillImageView;
class CVHoverButton;

class CVMainViewAdvView : public QWidget {
    Q_OBJECT
public:
    explicit CVMainViewAdvView(AppContext& context, QWidget* parent = nullptr);

    HomeBannerItemModel advModel;
    std::function<void()> closeBlock;

    // Shows the record: reports the show event and loads the picture (a text that is no address
    // leaves the picture as it was).
    void configure(const HomeBannerItemModel& model);
    void closeButtonClicked();
    void imageClicked();

    AspectFillImageView* backImageView() const { return m_backImageView; }
    CVHoverButton* closeButton() const { return m_closeButton; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void leave();

    AppContext& m_ctx;
    AspectFillImageView* m_backImageView;
    CVHoverButton* m_closeButton;
};
