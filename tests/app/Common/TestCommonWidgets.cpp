// The shared widgets every screen uses, driven as a user (or the screen code) drives them: hex
// colours, the page dots and the carousel, hover buttons and their reports, the progress HUD and
// the toast with their timers, both alert windows, the load-failure views, styled text, gradients,
// the aspect-fill picture, the scroll views and the redirect router.
#include "AppTestMain.h"
#include "Common/AttributedString.h"
#include "Common/CVCustomerIconTitleAlertWindow.h"
#include "Common/CustomWindowAlert.h"
#include "Common/ElidedLabel.h"
#include "Common/GradientLayers.h"
#include "Common/HexColor.h"
#include "Common/HoverReportingButtons.h"
#include "Common/HoverStyleButton.h"
#include "Common/ImageBlur.h"
#include "Common/ImageViews.h"
#include "Common/KVProgressHUD.h"
#include "Common/KVRouterManager.h"
#include "Common/LoadFailViews.h"
#include "Common/PageControls.h"
#include "Common/ScrollViews.h"
#include "Common/UiHelpers.h"
#include "Common/WJCycleScrollView.h"
#include "Common/WJToastView.h"
#include "ConsoleCapture.h"
#include "GuiTestHelpers.h"
#include "ModalHelpers.h"
#include "Shell/PrivacyPolicyAlertWindowController.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QVariantAnimation>
#include <thread>

// Checks widgets from the outside: a test sets their public fields, sends events to them, and
// reads back sizes, colours, text or rendered pixels. Animations are paused and moved to a chosen
// time where a single frame matters; timers are awaited with a time-out where only the end
// matters. The progress HUD, the toast and the list of open alerts are shared by the whole
// process, so their tests depend on what was shown before. A modal alert blocks its caller, so its
// answer is arranged before it is shown. The declaration here lets AttributedString be a test
// table column and has to stand outside any namespace.
Q_DECLARE_METATYPE(AttributedString)

namespace {

// A shown, active window holding the widget, as the pointer reports need.
std::unique_ptr<QWidget> activeWindowWith(QWidget* child)
{
    // The returned window owns the child, so a test creates its button with new and never deletes
    // it; the button lives as long as the window is held.
    auto window = std::make_unique<QWidget>();
    // Has to come before show(): setParent hides a widget, and a child added to a window that is
    // already shown stays hidden until it is shown itself.
    child->setParent(window.get());
    window->resize(200, 100);
    window->show();
    window->activateWindow();
    // Sets Qt's own record of the active window at once, without waiting for a window manager that
    // may be slow to activate it or may not be there.
    QApplication::setActiveWindow(window.get());
    return window;
}

// Alpha in hundredths (colours keep 8 bits of it).
int alpha100(const QColor& colour)
{
    // Rounding absorbs the loss of precision: 0.87 kept as 222/255 is 0.8706, which comes back as
    // 87. Comparing the floating-point values directly would fail.
    return qRound(colour.alphaF() * 100);
}

} // namespace

// Qt Test runs the slots in the order they are declared, all in one process. The alert test counts
// every open alert, so a test placed before it must not leave one open.
class TestCommonWidgets : public QObject {
    Q_OBJECT
private slots:
    void hexColours_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("red");
        QTest::addColumn<int>("green");
        QTest::addColumn<int>("blue");
        // The pairs are read as hexadecimal bytes: 34 is 52, D1 is 209 and 78 is 120. The next
        // rows show that the prefix and surrounding blanks make no difference.
        QTest::newRow("with #") << "#34D178" << 52 << 209 << 120;
        QTest::newRow("bare") << "34D178" << 52 << 209 << 120;
        QTest::newRow("0x") << "0x34D178" << 52 << 209 << 120;
        QTest::newRow("blanks around") << " #34D178\n" << 52 << 209 << 120;
        // Three digits are not doubled as in CSS. The text is the number 0x000FFF, so red is 0,
        // green 0x0F or 15, and blue 255.
        QTest::newRow("no shorthand") << "#FFF" << 0 << 15 << 255;
        // Of eight digits only the lower six count: 0x80FF0000 becomes FF0000, pure red, and the
        // leading 80 is dropped.
        QTest::newRow("low 24 bits") << "#80FF0000" << 255 << 0 << 0;
        // Text that is no number gives black, not an invalid colour, so callers get something they
        // can paint with.
        QTest::newRow("no digits") << "#zz" << 0 << 0 << 0;
        QTest::newRow("empty") << "" << 0 << 0 << 0;
    }

    void hexColours()
    {
        QFETCH(QString, text);
        QFETCH(int, red);
        QFETCH(int, green);
        QFETCH(int, blue);
        // The opacity comes from the second argument, also for text that cannot be read, which
        // gives black at the opacity asked for.
        const QColor colour = Ui::fromHex(text, 0.5);
        QCOMPARE(colour.red(), red);
        QCOMPARE(colour.green(), green);
        QCOMPARE(colour.blue(), blue);
        QCOMPARE(alpha100(colour), 50);
    }

    void noticeDots()
    {
        NoticePageControl dots;
        dots.pageCount = 1;
        dots.reloadItems();
        // One dot takes 10 px and each further dot adds 12, so three take 10 + 2 × 12 = 34. The
        // control resizes itself when the items are reloaded.
        QCOMPARE(dots.size(), QSize(10, 10));
        QVERIFY(dots.pageItems.first()->selected);
        dots.pageCount = 3;
        dots.reloadItems();
        QCOMPARE(dots.size(), QSize(34, 10));
        QVERIFY(dots.pageItems.at(0)->selected && !dots.pageItems.at(1)->selected);
        // currentPage is a plain field, so setting it changes nothing on screen until
        // updateItems() applies it to the dots.
        dots.currentPage = 2;
        dots.updateItems();
        QVERIFY(!dots.pageItems.at(0)->selected && dots.pageItems.at(2)->selected);
        dots.currentPage = 7; // out of range: none
        dots.updateItems();
        for (auto* dot : dots.pageItems) {
            QVERIFY(!dot->selected);
        }
        // pageCount is likewise only a number until reloadItems() builds the dots, so three of
        // them remain while the field already says five.
        dots.pageCount = 5; // without reloading the old dots stay
        QCOMPARE(dots.pageItems.size(), 3);
    }

    void carouselDots()
    {
        WJPageControl dots;
        dots.resize(200, 20);
        dots.pageCount = 5;
        dots.reloadItems();
        // The strip that holds the dots is sized by them and not by the control, which is 200 px
        // wide here.
        QCOMPARE(dots.itemsBg()->width(), 88);
        dots.currentPage = 1;
        dots.updateItems();
        // The current page is marked by size: its dot is 8 px and the others are 4 px. Moving to
        // another page therefore changes the geometry of two dots.
        QCOMPARE(dots.pageItems.at(1)->size(), QSize(8, 8));
        QCOMPARE(dots.pageItems.at(0)->size(), QSize(4, 4));
    }

    void carousel()
    {
        WJCycleScrollView carousel;
        carousel.resize(80, 100);
        QList<int> clicks;
        carousel.itemClick = [&clicks](int index) { clicks.append(index); };
        carousel.setImagesGroup({});
        QCOMPARE(carousel.totalItemsCount(), 0);
        QVERIFY(!carousel.isTimerRunning());
        // Called directly, as the timer would call it. With no pictures there is no next item and
        // no picture index to work out, so it has to return without doing anything.
        carousel.automaticScroll(); // nothing to do
        carousel.setImagesGroup({"https://a.example/1.png"});
        // Each picture is repeated a hundred times in the row of items. A single one still gets
        // its 100 items, but neither a timer nor page dots, as there is nothing to move on to.
        QCOMPARE(carousel.totalItemsCount(), 100);
        QVERIFY(!carousel.isTimerRunning());
        QVERIFY(carousel.pageControl()->isHidden());
        carousel.setImagesGroup({"https://a.example/1.png", "https://a.example/2.png", "https://a.example/3.png"});
        QCOMPARE(carousel.totalItemsCount(), 300);
        // Scrolling starts in the middle, 300 / 2 = 150. As 150 is a multiple of 3, that item
        // shows the first picture.
        QCOMPARE(carousel.currentItem(), 150);
        QVERIFY(carousel.isTimerRunning());
        carousel.automaticScroll();
        QCOMPARE(carousel.currentItem(), 151);
        // Item numbers map to pictures by remainder: 151 % 3 = 1. The dots and the click below use
        // this picture index, never the item number.
        QCOMPARE(carousel.pageControl()->currentPage, 1);
        QTest::mouseClick(&carousel, Qt::LeftButton);
        QCOMPARE(clicks, QList<int>{1});
        // Steps to the last item, number 299, without waiting for the timer or for any slide to
        // finish; currentItem() moves on with each call.
        while (carousel.currentItem() != 299) {
            carousel.automaticScroll();
        }
        carousel.automaticScroll();
        // From the last item it goes on to the middle and not to item 0. Item 299 shows picture 2
        // and item 150 picture 0, so the order of the pictures is kept, with room for another 149
        // steps.
        QCOMPARE(carousel.currentItem(), 150);
        // Started only now, so that it catches the two lines printed by the scroll handlers and
        // nothing from the steps before.
        ConsoleCapture console;
        // A scroll by hand stops the timer, so that a tick cannot move the pictures under the
        // user's hand; the end of the scroll starts it again.
        carousel.scrollWillStart();
        QVERIFY(!carousel.isTimerRunning());
        carousel.scrollDidEnd();
        QVERIFY(carousel.isTimerRunning());
        QCOMPARE(console.finish(), (QStringList{"scroll will start", "scroll did end"}));
    }

    // A tick slides the pictures in 0.25 s, slow at both ends: the one shown leaves to the left as
    // the next comes in from the right, and the slide ends showing the next picture alone. After the
    // last item the slide goes on the same way to the middle item, which shows the next picture.
    void carouselSlides()
    {
        const QList<QColor> colours{Qt::red, Qt::green, Qt::blue};
        WJCycleScrollView carousel;
        carousel.resize(200, 100);
        // Replaces the download: the last digit of the address picks the colour and the callback
        // runs at once, so no network is needed. It is set before the picture group, so that no
        // address is fetched by other means.
        carousel.imageFetcher = [&colours](const QString& url, std::function<void(const QImage&)> done) {
            QImage picture(40, 20, QImage::Format_RGB32);
            picture.fill(colours.at(url.back().digitValue()));
            done(picture);
        };
        carousel.setImagesGroup({"https://a.example/0", "https://a.example/1", "https://a.example/2"});
        QVERIFY(!carousel.slideAnimation()); // the first picture shows at once
        // Where the row through the middle turns from the picture going out to the one coming in.
        const auto frame = [&carousel]() { return carousel.grab().toImage(); };
        // Returns the first column of the middle row that has the incoming colour. If the colour
        // is not there, the result is the image width, so 200 means that nothing of the next
        // picture is visible yet. Exact comparison works because each picture is a single solid
        // colour.
        const auto edge = [](const QImage& image, const QColor& in) {
            for (int x = 0; x < image.width(); ++x) {
                if (image.pixelColor(x, image.height() / 2) == in) {
                    return x;
                }
            }
            return image.width();
        };
        const QImage rest = frame();
        QCOMPARE(rest.pixelColor(100, 50), QColor(Qt::red));

        // Makes one tick, then looks at the slide at fixed times and at its end. item is the
        // expected item number, out and in are the colours of the picture leaving and the one
        // arriving.
        const auto slideTo = [&](int item, const QColor& out, const QColor& in) {
            carousel.automaticScroll();
            // The item number changes at the start of the slide, while the old picture still fills
            // the view.
            QCOMPARE(carousel.currentItem(), item);
            QVariantAnimation* slide = carousel.slideAnimation();
            QVERIFY(slide);
            QCOMPARE(slide->duration(), WJCycleScrollView::SlideMs);
            // Paused, the animation moves only through setCurrentTime(), so the frames do not
            // depend on how fast the machine is.
            slide->pause();
            QList<int> edges;
            QList<QImage> frames;
            // The start and two points on either side of the middle of the slide, which is at 125
            // of 250 ms.
            for (int ms : {0, 80, 160}) {
                slide->setCurrentTime(ms);
                frames.append(frame());
                edges.append(edge(frames.last(), in));
                QCOMPARE(frames.last().pixelColor(2, 50), out); // the one going out on the left
            }
            QCOMPARE(edges.at(0), 200); // nothing of the next one yet
            // Before half time less than half of the 200 px has come in, so the edge is right of
            // 100; at 160 ms, past half time, it is left of 100.
            QVERIFY2(edges.at(1) < 200 && edges.at(1) > 100, qPrintable(QString::number(edges.at(1))));
            QVERIFY2(edges.at(2) < 100 && edges.at(2) > 0, qPrintable(QString::number(edges.at(2))));
            QCOMPARE(frames.at(1).pixelColor(197, 50), in); // coming in at the right
            // Eased: the first 80 ms bring in less than an even pace would (64 px).
            QVERIFY2(200 - edges.at(1) < 64, qPrintable(QString::number(edges.at(1))));
            // An even pace would bring in 80 / 250 × 200 = 64 px by the second frame, the limit
            // used above. The three frames must also differ from one another, so the slide is
            // really redrawn.
            QVERIFY(frames.at(0) != frames.at(1) && frames.at(1) != frames.at(2));
            // The rest runs in real time. slideAnimation() is null again once the slide is over,
            // which is what the wait looks for.
            slide->resume();
            QTRY_VERIFY_WITH_TIMEOUT(!carousel.slideAnimation(), kTestWaitMs); // finished
            const QImage end = frame();
            // Both edges show the new picture, so nothing of the old one is left on either side.
            QCOMPARE(end.pixelColor(2, 50), in);
            QCOMPARE(end.pixelColor(197, 50), in);
            QVERIFY(end != frames.at(2));
        };
        slideTo(151, Qt::red, Qt::green);
        QCOMPARE(carousel.pageControl()->currentPage, 1);
        // Stops one item early so that the step to the last item can be examined. Item 298 shows
        // picture 1, green, 299 picture 2, blue, and 150 picture 0, red, which gives the colours
        // of the next two calls.
        while (carousel.currentItem() != 298) {
            carousel.automaticScroll();
        }
        slideTo(299, Qt::green, Qt::blue);
        slideTo(150, Qt::blue, Qt::red); // past the last item: on to the middle, still to the left
        QCOMPARE(carousel.pageControl()->currentPage, 0);
    }

    // The spinner turns once in 2 s: with isClockRotate (a turn through +2π, angles measured
    // anticlockwise) anticlockwise on screen, without it clockwise. A mark at 12 o'clock shows which.
    void spinnerDirection_data()
    {
        QTest::addColumn<bool>("isClockRotate");
        QTest::addColumn<bool>("anticlockwise");
        QTest::newRow("isClockRotate") << true << true;
        QTest::newRow("not isClockRotate") << false << false;
    }
    void spinnerDirection()
    {
        QFETCH(bool, isClockRotate);
        QFETCH(bool, anticlockwise);
        QPixmap marked(40, 40);
        marked.fill(Qt::transparent);
        {
            // In a block of its own, so that the painter is finished with the pixmap before the
            // spinner receives it.
            QPainter painter(&marked);
            painter.fillRect(QRect(17, 0, 6, 8), Qt::red);
        }
        AnimationImageView spinner;
        spinner.resize(40, 40);
        spinner.setPixmap(marked);
        spinner.isClockRotate = isClockRotate;
        spinner.startRotation();
        QVERIFY(spinner.isRotating());
        QVariantAnimation* spin = spinner.spinAnimation();
        QVERIFY(spin);
        // One turn takes 2000 ms, and a loop count of -1 makes the animation repeat until it is
        // stopped.
        QCOMPARE(spin->duration(), 2000);
        QCOMPARE(spin->loopCount(), -1);
        spin->pause();
        // 250 of 2000 ms is 45 degrees. The mark starts about 16 px above the centre, so it moves
        // about 11 px sideways and ends near x = 8 or x = 31, both near y = 8. The limits of 15
        // and 25 below leave room for smoothing.
        spin->setCurrentTime(250); // an eighth of a turn
        QImage drawn(40, 40, QImage::Format_ARGB32_Premultiplied);
        drawn.fill(Qt::transparent);
        // DrawChildren alone leaves out the window background, so the image stays transparent
        // except for the mark and its alpha can be used to find it.
        spinner.render(&drawn, QPoint(), QRegion(), QWidget::DrawChildren);
        // The mark's centre, now.
        double sumX = 0;
        double sumY = 0;
        double weight = 0;
        for (int y = 0; y < 40; ++y) {
            for (int x = 0; x < 40; ++x) {
                // Each pixel counts by its opacity, so the softened edges of the turned mark do
                // not pull the centre to one side.
                const double a = qAlpha(drawn.pixel(x, y)) / 255.0;
                sumX += a * x;
                sumY += a * y;
                weight += a;
            }
        }
        // An empty drawing would make the division below meaningless, so this reports it as a
        // failure of its own.
        QVERIFY(weight > 0);
        const QPointF mark(sumX / weight, sumY / weight);
        // The height rules out a mark that has gone further round and would be on the expected
        // side by coincidence.
        QVERIFY2(mark.y() < 15, qPrintable(QStringLiteral("%1, %2").arg(mark.x()).arg(mark.y()))); // still high up
        QVERIFY2(anticlockwise ? mark.x() < 15 : mark.x() > 25,
                 qPrintable(QStringLiteral("%1, %2").arg(mark.x()).arg(mark.y())));
        spinner.stopRotation();
        // Stopping returns the picture to its upright position and does not leave it at the 45
        // degrees reached.
        QCOMPARE(spinner.angle(), 0.0);
    }

    void cvHoverButton()
    {
        auto* button = new CVHoverButton();
        auto window = activeWindowWith(button);
        QList<bool> reports;
        button->hoverStateCallback = [&reports](bool hovered) { reports.append(hovered); };
        enter(button);
        // The default background differs only in opacity, 0.60 under the pointer and 0.87 without
        // it. Both are set by the hover events, so the first check needs an enter before it.
        QCOMPARE(alpha100(*button->backgroundColor()), 60);
        leave(button);
        QCOMPARE(alpha100(*button->backgroundColor()), 87);
        QCOMPARE(button->borderWidth(), 1);
        QCOMPARE(button->borderColor()->alpha(), 0); // clear by default
        QCOMPARE(reports, (QList<bool>{true, false}));
        // Only a hover image: backgrounds change, not images.
        button->hoverImage = QIcon();
        // An empty hover image must not give the button an icon, while the callback still reports
        // this second pair, which makes four reports in all.
        enter(button);
        QVERIFY(button->icon().isNull());
        leave(button);
        // Disabled: ignored unless hover is forced.
        QCOMPARE(reports.size(), 4);
        button->setEnabled(false);
        enter(button);
        QCOMPARE(reports.size(), 4);
        // Setting disableHover lets a button that is disabled report hover; it does not switch
        // hover off. The count goes from 4 to 5.
        button->disableHover = true;
        enter(button);
        QCOMPARE(reports.size(), 5);
    }

    void kvHoverButton()
    {
        auto* button = new KVHoverButton();
        auto window = activeWindowWith(button);
        int reports = 0;
        button->hoverStateCallback = [&reports](bool) { ++reports; };
        button->hoverTitleColor = QColor(Qt::red);
        button->normalTitleColor = QColor(Qt::blue);
        enter(button);
        QCOMPARE(button->titleColor(), QColor(Qt::red));
        // Only title colours were given, so the background stays unset. Unlike CVHoverButton, this
        // one also has no border by default.
        QVERIFY(!button->backgroundColor());
        leave(button);
        QCOMPARE(button->titleColor(), QColor(Qt::blue));
        QCOMPARE(button->borderWidth(), 0);
        button->alphaValue = 0.5;
        enter(button);
        // The two reports are from the first enter and leave. With alphaValue at 0.5 the enter
        // that followed was ignored.
        QCOMPARE(reports, 2);
    }

    void pointerReports()
    {
        auto* acc = new CustomAccButton();
        auto window = activeWindowWith(acc);
        QList<CustomAccButton::CustomButtonStatus> seen;
        acc->statusUpdate = [&seen](CustomAccButton::CustomButtonStatus status) { seen.append(status); };
        enter(acc);
        leave(acc);
        QCOMPARE(seen, (QList<CustomAccButton::CustomButtonStatus>{CustomAccButton::CustomButtonStatus::mouseEnter,
                                                                   CustomAccButton::CustomButtonStatus::mouseExited}));
        // In a window that is not the active one nothing is reported.
        QWidget other;
        other.show();
        // Makes the other window active, so the button's own window no longer is, and the same
        // enter event now has to go unreported.
        QApplication::setActiveWindow(&other);
        enter(acc);
        QCOMPARE(seen.size(), 2);
        // The plain hover button reports whatever the window.
        auto* plain = new CustomHoverButton(window.get());
        QList<bool> hovered;
        plain->hoverStateCallback = [&hovered](bool h) { hovered.append(h); };
        // The window that holds this button is still the inactive one, yet the report comes, which
        // is the difference between the two classes.
        enter(plain);
        QCOMPARE(hovered, QList<bool>{true});
    }

    void progressHud()
    {
        QWidget host;
        host.resize(300, 200);
        host.show();
        KVProgressHUD::showError("失败了", &host);
        QVERIFY(KVProgressHUD::shared()->hasDismissTimer());
        QVERIFY(!KVProgressHUD::shared()->leftIcon()->isRotating());
        // Reuses the HUD that is still showing the error. If the error's timer were left running,
        // it would close the loading display partway through.
        KVProgressHUD::showLoading("加载中", &host);
        QVERIFY(!KVProgressHUD::shared()->hasDismissTimer()); // the error's timer is gone
        QVERIFY(KVProgressHUD::shared()->leftIcon()->isRotating());
        // The HUD covers its host completely, which is how it keeps clicks from the widgets below
        // it.
        QCOMPARE(KVProgressHUD::shared()->geometry(), host.rect());
        // Clicks on the covered view stop at the HUD.
        QTest::mouseClick(KVProgressHUD::shared(), Qt::LeftButton);
        // Runs the event loop for a while, so that a timer left over from the error would show
        // itself by clearing the text.
        QTest::qWait(3200);
        QCOMPARE(KVProgressHUD::currentText(), "加载中"); // a loading HUD stays
        // From another thread: shown on the main thread.
        std::thread([&host]() { KVProgressHUD::showError("第二次", &host); }).join();
        // The text is awaited because the call from the thread only hands the work over. join()
        // holds the main thread meanwhile, so showError must return without waiting for it;
        // otherwise both threads would stand still. The text appears once this wait runs the event
        // loop.
        QTRY_COMPARE_WITH_TIMEOUT(KVProgressHUD::currentText(), "第二次", kTestWaitMs);
        // The error leaves by its own timer, which must also work when the request came from
        // another thread.
        QTRY_VERIFY_WITH_TIMEOUT(KVProgressHUD::currentText().isEmpty(), kTestWaitMs);
        QVERIFY(!KVProgressHUD::shared()->leftIcon()->isRotating());
    }

    void toast()
    {
        QWidget host;
        host.resize(400, 300);
        host.show();
        // An empty icon name hides the icon slot altogether, in contrast to a name for which there
        // is no picture, at the end of this test.
        WJToastView::show("第一条", {}, Qt::white, &host, 0.3);
        QVERIFY(WJToastView::shared()->statusIcon()->isHidden());
        // Its time is well beyond the first's, so the two cannot be taken for one another.
        QElapsedTimer shown;
        shown.start();
        // Replaces the first toast while its 300 ms are still running. If the old timer stayed,
        // the text would be gone at about 300 ms; the new one ends after 1500 ms, or 1425 at the
        // earliest with 5 % of tolerance, so a limit of 1400 tells them apart.
        WJToastView::show("第二条", "icon_common_error_red", Qt::white, &host, 1.5);
        QCOMPARE(WJToastView::currentText(), "第二条");
        QVERIFY(!WJToastView::shared()->statusIcon()->isHidden());
        QTRY_VERIFY_WITH_TIMEOUT(WJToastView::currentText().isEmpty(), kTestWaitMs);
        // Its own full time, not the first's: a coarse timer may end up to 5 % early, a busy machine's
        // late one only makes it longer.
        QVERIFY2(shown.elapsed() >= 1400, qPrintable(QString::number(shown.elapsed())));
        // Whether the slot is shown depends on the name being given, not on the picture being
        // found.
        WJToastView::show("无图", "no_such_picture", Qt::white, &host, 0.3);
        QVERIFY(!WJToastView::shared()->statusIcon()->isHidden()); // the slot stays, empty
    }

    void iconTitleAlerts()
    {
        // The false at the end makes the alert non-modal: show() returns at once, so several can
        // be open together and be inspected.
        auto* pair = CVCustomerIconTitleAlertWindow::show(
            "t", "icon_alertWindow_header_info", "c", true, {"取消", "确定"},
            {CVCustomerIconTitleAlertWindow::ButtonType::normal, CVCustomerIconTitleAlertWindow::ButtonType::highlight},
            false);
        QCOMPARE(pair->buttonTitles(), (QStringList{"取消", "确定"}));
        // Button types are matched to the titles by position: the left one is normal, with a faint
        // background of 0.15 opacity, and the right one is highlighted in solid green.
        QCOMPARE(pair->rightButton()->normalBackColor, Ui::fromHex("#03B78E"));
        QCOMPARE(alpha100(*pair->leftButton()->normalBackColor), 15);
        auto* one = CVCustomerIconTitleAlertWindow::show("t", {}, "c", false, {"好"}, {}, false);
        // This layout has two buttons whatever the number of titles. A single title is used for
        // both, and with no titles, as in the next alert, both are blank.
        QCOMPARE(one->buttonTitles(), (QStringList{"好", "好"}));
        QVERIFY(one->closeButton()->isHidden());
        auto* none = CVCustomerIconTitleAlertWindow::show("t", {}, "c", true, {}, {}, false);
        QCOMPARE(none->buttonTitles(), (QStringList{"", ""}));
        bool ran = false;
        auto* single =
            CVCustomerIconTitleAlertWindow::showSingleButton("t", {}, "c", {}, true, false, [&ran]() { ran = true; });
        // The title passed was empty, so the button gets the default text.
        QCOMPARE(single->buttonTitles(), QStringList{"确认"});
        // The four are pair, one, none and single. The number is right only if no alert was open
        // when the test began.
        QCOMPARE(CVCustomerIconTitleAlertWindow::openAlerts().size(), 4);
        // A non-modal alert answers later, closed and out of the list first.
        single->actionButton()->click();
        QVERIFY(ran);
        QCOMPARE(CVCustomerIconTitleAlertWindow::openAlerts().size(), 3);
        // Ends the three that are left, so that the modal part below does not begin with other
        // alerts around.
        for (auto* alert : CVCustomerIconTitleAlertWindow::openAlerts()) {
            alert->clickButton(-1);
        }
        // A modal alert's callback has run when the call returns; another window closing does not
        // end it.
        bool answered = false;
        // Arranged before show(), which does not return until the alert has been answered; set up
        // afterwards, it would never run.
        auto modal = answerNextModal<CVCustomerIconTitleAlertWindow>([](CVCustomerIconTitleAlertWindow* alert) {
            QWidget other;
            other.show();
            other.close();
            // The delay gives the other window's closing time to end the alert by mistake. If that
            // happened, the click would come too late or not at all, as the timer is dropped with
            // its context object, and answered would stay false.
            QTimer::singleShot(100, alert, [alert]() { alert->clickButton(1); });
        });
        CVCustomerIconTitleAlertWindow::show("t", {}, "c", true, {"a", "b"}, {}, true, {},
                                             [&answered]() { answered = true; });
        QVERIFY(answered);
    }

    void customAlert()
    {
        // Button indexes start at 0, so -1 can stand for no button having been reported.
        int pressed = -1;
        auto first = answerNextModal<CustomWindowAlert>([](CustomWindowAlert* alert) {
            // One button per action, in the order given, so the last of the three reports index 2.
            // A hidden title style leaves the title label out of view.
            QCOMPARE(alert->buttons().size(), 3);
            QVERIFY(alert->titleLabel()->isHidden());
            alert->buttons().at(2)->click();
        });
        CustomWindowAlert::show(CustomWindowAlert::TitleStyle::hidden(), "sub", false,
                                {CustomWindowAlert::ActionBtnStyle::normal("a"),
                                 CustomWindowAlert::ActionBtnStyle::normal("b"),
                                 CustomWindowAlert::ActionBtnStyle::confirm("c")},
                                [&pressed](int index) { pressed = index; });
        QCOMPARE(pressed, 2);
        pressed = -1;
        auto second = answerNextModal<CustomWindowAlert>([](CustomWindowAlert* alert) { alert->closeBtn()->click(); });
        CustomWindowAlert::show(CustomWindowAlert::TitleStyle::text("t"), "sub", true,
                                {CustomWindowAlert::ActionBtnStyle::confirm("ok")}, [&pressed](int i) { pressed = i; });
        QCOMPARE(pressed, -1); // the close button reports nothing
    }

    void loadFailureViews()
    {
        QWidget host;
        host.resize(400, 300);
        auto* error = new CommonNetErrorView(&host);
        bool stillInPlace = false;
        // Looks at the parent from inside the callback, the only moment at which the order of
        // callback and removal can be told.
        error->refreshBlock = [&]() { stillInPlace = error->parent() == &host; };
        QCOMPARE(error->messageLabel()->text(), "哎呀！网络连接失败，请稍后再试");
        error->refreshButton()->click();
        QVERIFY(stillInPlace);     // the callback runs first
        QVERIFY(!error->parent()); // then the view leaves
        // Having left its host, the view has no parent that would delete it, so the test has to.
        delete error;
        DataLoadFailView* fail = DataLoadFailView::show(&host, "加载失败");
        // No action was given to show(), so there is no button to press, only the message.
        QVERIFY(fail->actionBtn()->isHidden());
        QCOMPARE(fail->infoLabel()->text(), "加载失败");
        QCOMPARE(fail->parent(), &host);
        // Centred in its host, and again whenever the host's size changes.
        const auto centred = [&host, fail]() {
            // One pixel of tolerance, because whole-number positions cannot centre a view exactly
            // when the space left over is odd.
            const QPoint offset = fail->geometry().center() - host.rect().center();
            return std::abs(offset.x()) <= 1 && std::abs(offset.y()) <= 1;
        };
        QVERIFY(centred());
        // A hidden widget gets its resize event only when it is shown. Shown first, the host
        // passes on each of the resizes below at once, and the position can be checked directly
        // after them.
        host.show();
        for (const QSize size : {QSize(640, 420), QSize(300, 500)}) {
            host.resize(size);
            QVERIFY2(centred(), qPrintable(QStringLiteral("%1x%2").arg(size.width()).arg(size.height())));
        }
    }

    void styledText()
    {
        // Setting the same attribute again replaces it, so the kerning is 2 and not 1 + 2.
        const AttrText piece = AttrText("a").kern(1).kern(2).foregroundColor(Qt::red);
        QCOMPARE(piece.attributes().value(AttrKey::Kern).toReal(), 2.0);
        QVERIFY(piece.attributes().contains(AttrKey::ForegroundColor));
        // Without a colour argument the colour key stays absent. The chain below shows the other
        // half of the rule: a later underline without a colour leaves the blue set before it in
        // place.
        QVERIFY(!AttrText("b").underline(1).attributes().contains(AttrKey::UnderlineColor));
        QCOMPARE(AttrText("b")
                     .underline(1, Qt::blue)
                     .underline(2)
                     .attributes()
                     .value(AttrKey::UnderlineColor)
                     .value<QColor>(),
                 QColor(Qt::blue));
        // Raw values outside the known ones give an empty optional and are not forced to the
        // nearest one.
        QVERIFY(!ligatureFromRaw(3) && !ligatureFromRaw(-1) && ligatureFromRaw(2) == Ligature::all);
        // A held mutable style is changed in place; an immutable one is copied.
        auto shared = std::make_shared<ParagraphStyle>();
        const AttrText first = AttrText("x").paragraphStyle(shared);
        const AttrText second = AttrText("y").paragraphStyle(shared);
        // The returned text is dropped on purpose: the style object is shared, so the change is
        // visible through second as well.
        first.lineSpacing(7);
        QCOMPARE(second.mutableParagraphStyle()->lineSpacing, 7.0);
        ParagraphStyle fixed;
        const AttrText frozen = AttrText("z").paragraphStyle(fixed);
        // Here the change goes into a copy that is dropped with the returned text, so frozen keeps
        // its line spacing of 0.
        frozen.lineSpacing(9);
        QCOMPARE(frozen.attributes().value(AttrKey::ParagraphStyle).value<ParagraphStyle>().lineSpacing, 0.0);
        // A link stays a link through modifiers; the pieces join in order.
        const Link link("服务协议", QUrl("https://agreement.example/member-agr"));
        // A modifier must carry over the existing attributes, otherwise kerning a link would turn
        // it into plain text.
        QVERIFY(link.kern(1).attributes().contains(AttrKey::Link));
        // Empty adds no character, Space adds one blank and LineBreak one line feed, which gives
        // the text compared below.
        const AttributedString joined =
            NSAttributedStringBuilder::build(AttrText("a"), Empty(), Space(), link, LineBreak(), AttrText("b"));
        QCOMPARE(joined.string(), "a 服务协议\nb");
        QTextDocument document;
        joined.writeTo(&document);
        QCOMPARE(document.toPlainText(), "a 服务协议\nb");
        QVERIFY(document.toHtml().contains("https://agreement.example/member-agr"));
    }

    // A paragraph has the paragraph style of its first character, the line feed that ends it
    // included: a style never reaches the paragraphs after its piece's last line feed.
    void paragraphStyleStaysInItsParagraph_data()
    {
        QTest::addColumn<AttributedString>("text");
        QTest::addColumn<QList<qreal>>("spacing"); // each paragraph's spacing after it
        // The first argument is the spacing after the paragraph, read back later as the bottom
        // margin. The piece includes its line feed, so the paragraph it styles ends within the
        // piece.
        const AttrText styled = AttrText("one\n").paragraphSpacing(5, 0);
        QTest::newRow("first of four, then plain pieces")
            << NSAttributedStringBuilder::build(styled, AttrText("two\nthree"), AttrText(" still three\nfour"))
            << QList<qreal>{5, 0, 0, 0};
        // The first paragraph is "one more" and begins with the plain piece, so it gets 0. The
        // second, "two", begins inside the styled piece and gets 7.
        QTest::newRow("a styled piece styles the paragraphs it starts, not the one it joins")
            << NSAttributedStringBuilder::build(AttrText("one "), AttrText("more\ntwo").paragraphSpacing(7, 0))
            << QList<qreal>{0, 7};
        // "two plain" begins in the styled piece and gets 7 throughout, although its line feed
        // belongs to the plain one; "three" is back to 0.
        QTest::newRow("a styled piece that starts a paragraph styles it to its end")
            << NSAttributedStringBuilder::build(AttrText("one\n"), AttrText("two").paragraphSpacing(7, 0),
                                                AttrText(" plain\nthree"))
            << QList<qreal>{0, 7, 0};
        // The second paragraph consists of its line feed alone, so that is its first character and
        // supplies the 3.
        QTest::newRow("an empty paragraph takes its line feed's style")
            << NSAttributedStringBuilder::build(AttrText("one\n"), AttrText("\n").paragraphSpacing(3, 0),
                                                AttrText("three"))
            << QList<qreal>{0, 3, 0};
        QTest::newRow("a line break piece starts a plain paragraph")
            << NSAttributedStringBuilder::build(AttrText("one").paragraphSpacing(4, 0), LineBreak(), AttrText("two"))
            << QList<qreal>{4, 0};
    }
    void paragraphStyleStaysInItsParagraph()
    {
        QFETCH(AttributedString, text);
        QFETCH(QList<qreal>, spacing);
        QTextDocument document;
        text.writeTo(&document);
        QList<qreal> shown;
        // Every block adds an entry, so a paragraph too many or too few makes the lists differ in
        // length and fails as well.
        for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
            shown.append(block.blockFormat().bottomMargin());
        }
        QCOMPARE(shown, spacing);
    }

    // The privacy agreement: the spacing under its first paragraph only.
    void privacyAgreementSpacesOnlyItsFirstParagraph()
    {
        // Keeps the settings in a file of their own, away from those of the user running the test.
        // Declared first, the folder is destroyed last, after the settings object that writes into
        // it.
        QTemporaryDir folder;
        QSettings defaults(folder.filePath("defaults.ini"), QSettings::IniFormat);
        PrivacyPolicyAlertWindowController privacy(defaults, QStringLiteral("https://agreements.example"));
        QTextDocument* document = privacy.contentTextView()->document();
        QList<qreal> spacing;
        for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
            spacing.append(block.blockFormat().bottomMargin());
        }
        // Five paragraphs with 5 px under the first only. The texts checked next make sure that
        // these are the paragraphs meant, from the opening sentence to the closing one.
        QCOMPARE(spacing, (QList<qreal>{5, 0, 0, 0, 0}));
        QVERIFY(document->begin().text().startsWith("我们非常重视"));
        QVERIFY(document->lastBlock().text().startsWith("您点击"));
    }

    void gradients()
    {
        QWidget view;
        view.resize(100, 50);
        Ui::addVerticalGradient(&view, Qt::red, Qt::blue, {});
        Ui::addHorizontalGradient(&view, Qt::red, Qt::blue, {});
        // Adding a gradient replaces the one already at the bottom, so repeated calls do not pile
        // up; the append calls that follow do add a layer each.
        QCOMPARE(Ui::gradientLayers(&view).size(), 1); // replaces the bottom one
        Ui::appendGradientLayer(&view, Qt::red, Qt::blue, {QSizeF(10, 10), false}, QPointF(5, 5));
        Ui::appendGradientLayer(&view, Qt::red, Qt::blue, {QSizeF(10, 10), false});
        QCOMPARE(Ui::gradientLayers(&view).size(), 3);
        // Layers are listed from the bottom up, so index 1 is the first one appended, with its own
        // 10 × 10 size at the offset given.
        QCOMPARE(Ui::gradientLayers(&view).at(1)->geometry(), QRect(5, 5, 10, 10));
        Ui::removeGradientLayers(&view);
        // One call takes away a single layer, so the two appended ones remain. Clearing a view
        // completely needs more than this call.
        QCOMPARE(Ui::gradientLayers(&view).size(), 2); // only the first goes
    }

    void radialGradientAndScroller()
    {
        // The circle is centred at (20, 20) with radius 20. The point (55, 55) checked below is
        // about 49 px away and must be left unpainted.
        RadialGradientLayer radial({QColor(Qt::red), QColor(Qt::blue)}, std::nullopt, QPointF(20, 20), 20);
        radial.resize(60, 60);
        const QImage drawn = radial.grab().toImage();
        // Not exactly 255, because a pixel is sampled at its middle: (20.5, 20.5) is 0.7 px from
        // the centre, about 3.5 % of the way to blue, so red is near 246 and blue near 9.
        QVERIFY(QColor(drawn.pixel(20, 20)).red() > 240); // the start colour in the middle
        QVERIFY(QColor(drawn.pixel(20, 20)).blue() < 15);
        // Beyond the radius only the widget's own background.
        QCOMPARE(QColor(drawn.pixel(55, 55)), radial.palette().window().color());
        KVCustomScroller scroller;
        scroller.resize(12, 200);
        scroller.setRange(0, 100);
        scroller.setPageStep(20);
        const QRectF knob = scroller.knobRect();
        // The knob is narrower than the scroller and centred across it: 4 px within 12, with its
        // middle at 6.
        QCOMPARE(knob.width(), 4.0);
        QCOMPARE(knob.center().x(), 6.0);
    }

    void aspectFill()
    {
        AspectFillImageView view;
        view.resize(50, 50);
        // Only the size of the picture matters, as the test reads the computed rectangle and never
        // the pixels, which are left unset.
        QImage wide(100, 50, QImage::Format_RGB32);
        view.setImage(wide);
        // To fill 50 × 50 the scale is the larger of 50 / 100 and 50 / 50, which is 1. The width
        // stays 100, and the 50 px too many are split evenly, so x is -25. The tall picture does
        // the same vertically.
        QCOMPARE(view.drawnRect(), QRectF(-25, 0, 100, 50));
        QImage tall(50, 100, QImage::Format_RGB32);
        view.setImage(tall);
        QCOMPARE(view.drawnRect(), QRectF(0, -25, 50, 100));
        view.isBottom = true;
        // With isBottom the overflow is cut at the top only: the lower edge of the picture lies on
        // the view's lower edge, at 50.
        QCOMPARE(view.drawnRect().bottom(), 50.0);
    }

    void blur()
    {
        QImage sharp(40, 40, QImage::Format_ARGB32_Premultiplied);
        sharp.fill(Qt::black);
        for (int y = 0; y < 40; ++y) {
            // Columns 20 to 39 become white, so the only edge runs between 19 and 20, far from the
            // borders of the picture.
            for (int x = 20; x < 40; ++x) {
                sharp.setPixel(x, y, qRgb(255, 255, 255));
            }
        }
        const QImage soft = Ui::blurredImage(sharp, 6);
        QCOMPARE(soft.size(), sharp.size());
        // Column 20 was pure white before. Any value strictly between 0 and 255 means that black
        // from the other side has been mixed in.
        const int edge = qRed(soft.pixel(20, 20));
        QVERIFY2(edge > 0 && edge < 255, "the edge between black and white is softened");
        // A null picture comes back as null, so a caller can pass on an image that failed to load.
        QVERIFY(Ui::blurredImage(QImage()).isNull());
    }

    void scrollWheelSwitch()
    {
        CustomScrollView scroll;
        auto* content = new QWidget();
        // Ten times the height of the view, so there is something to scroll and a position of 0
        // afterwards means something.
        content->resize(100, 1000);
        scroll.setWidget(content);
        scroll.resize(100, 100);
        scroll.show();
        scroll.scrollingEnable = false;
        // One notch of the wheel towards the user: Qt counts in eighths of a degree, and 120 is a
        // step of 15 degrees.
        QWheelEvent wheel(QPointF(50, 50), QPointF(50, 50), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        // Sent to the viewport, which is where a scroll area receives wheel events. sendEvent
        // delivers it directly, so the position can be read on the next line.
        QApplication::sendEvent(scroll.viewport(), &wheel);
        QCOMPARE(scroll.verticalScrollBar()->value(), 0);
        // Reaching 30 also proves that the bar had a range, so the 0 above was the switch at work
        // and not a lack of anything to scroll.
        scroll.verticalScrollBar()->setValue(30); // code still scrolls it
        QCOMPARE(scroll.verticalScrollBar()->value(), 30);
    }

    void router_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("opens");
        // The third column is the address that must be opened; an empty one means that nothing may
        // be opened.
        QTest::newRow("external") << "EXTERNAL_WEB"
                                  << "https://a.example/x"
                                  << "https://a.example/x";
        QTest::newRow("external, empty") << "EXTERNAL_WEB"
                                         << ""
                                         << "";
        QTest::newRow("internal") << "INTERNAL_WEB"
                                  << "https://a.example/x"
                                  << "";
        QTest::newRow("no redirect") << "NO_REDIRECT"
                                     << "https://a.example/x"
                                     << "";
        // For this type the content is not an address itself: it needs the external_browser
        // marker, and the address is what follows url=.
        QTest::newRow("marked external") << "APP"
                                         << "external_browser&url=https://b.example/y"
                                         << "https://b.example/y";
        // With url= in it twice, only the part after the last one is used, so the first address is
        // dropped whole.
        QTest::newRow("two url=") << "APP"
                                  << "external_browser&url=https://c.example/?url=https://d.example/z"
                                  << "https://d.example/z";
        // The internal marker wins over the external one, so nothing is opened even though a valid
        // address follows.
        QTest::newRow("both markers") << "APP"
                                      << "internal_browser external_browser url=https://e.example"
                                      << "";
        QTest::newRow("no marker") << "APP"
                                   << "url=https://f.example"
                                   << "";
        QTest::newRow("not a web address") << "EXTERNAL_WEB"
                                           << "file:///etc/passwd"
                                           << "";
        QTest::newRow("plain http") << "EXTERNAL_WEB"
                                    << "http://a.example/x"
                                    << "http://a.example/x";
        // Links with a host but a scheme other than http(s) would start a local handler.
        QTest::newRow("file with a host") << "EXTERNAL_WEB"
                                          << "file://a.example/etc/passwd"
                                          << "";
        QTest::newRow("ftp") << "EXTERNAL_WEB"
                             << "ftp://a.example/x"
                             << "";
        QTest::newRow("smb") << "EXTERNAL_WEB"
                             << "smb://a.example/share"
                             << "";
        QTest::newRow("javascript with a host") << "EXTERNAL_WEB"
                                                << "javascript://a.example/%0Aalert(1)"
                                                << "";
        // The scheme is checked for an address taken out of marked content too, not just for one
        // that is the whole content.
        QTest::newRow("custom scheme, marked external") << "APP"
                                                        << "external_browser&url=corvane-x://a.example/run"
                                                        << "";
    }

    void router()
    {
        QFETCH(QString, type);
        QFETCH(QString, content);
        QFETCH(QString, opens);
        QList<QUrl> opened;
        // Records the address where a browser would otherwise start. It is set anew for each row
        // because the function refers to this row's own list.
        Ui::setUrlOpener([&opened](const QUrl& url) { opened.append(url); });
        KVRouterManager::route(type, content);
        // Compares the whole list, so opening the right address twice fails just as opening a
        // wrong one does.
        QCOMPARE(opened, opens.isEmpty() ? QList<QUrl>() : QList<QUrl>{QUrl(opens)});
    }
};

CORVANE_TEST_MAIN(TestCommonWidgets)
#include "TestCommonWidgets.moc"
