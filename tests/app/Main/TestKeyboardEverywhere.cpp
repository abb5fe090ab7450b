// The keyboard on every window and screen of the app, in each of its states (the walk of AppWalk.h):
// Tab and Shift+Tab reach every control that acts on a click, the focus shows wherever it stands,
// no key acts under a cover and the focus is out from under it (KeyboardChecks.h); Escape closes
// what a user expects in the states where something can be closed; Return, Enter and Space on a
// focused control do what its click does; the stop button shows what a press does on the focus. The
// pop-ups (settings, platforms) open by key with the focus in them, their rows are reached and
// chosen by key, Escape gives the focus back to what opened them; the store's categories are
// chosen by key. Pictures of the focus on a button, a row, a tile and a pop-up's row are kept.
#include "AppTestMain.h"
#include "AppWalk.h"
#include "Common/KVCustomHoverView.h"
#include "Common/KeyboardAccess.h"
#include "Common/LeftClick.h"
#include "Common/UiHelpers.h"
#include "KeyboardChecks.h"
#include "Main/AppAcc/Views/AccServerNodeListCellView.h"
#include "Main/GameAcc/Views/KVHistroyNodeCell.h"
#include "Main/GameAcc/Views/MineGameListItem.h"
#include "Main/GameAccDetail/Views/GameAccBottomBtnView.h"
#include "Main/Home/Views/KVUploadLogSwitchView.h"
#include "Screenshots.h"

#include <QAbstractButton>
#include <QElapsedTimer>

class TestKeyboardEverywhere : public AppWalkTest {
    Q_OBJECT
private:
    int m_opened = 0;
    QStringList m_faults;
    int m_controls = 0;
    int m_coveredKeys = 0;
    int m_escapes = 0;
    QSet<QString> m_pictures;

    void afterWalkInit() override
    {
        m_opened = 0;
        m_faults.clear();
        m_controls = 0;
        m_coveredKeys = 0;
        m_escapes = 0;
        Ui::setUrlOpener([this](const QUrl&) { ++m_opened; });
    }

    // Settles what the state's last step posted (a cover takes the focus on the next turn).
    static void settle()
    {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
    }

    void visit(const QString& state, bool) override
    {
        QElapsedTimer took;
        took.start();
        const qsizetype faults = m_faults.size();
        settle();
        for (QWidget* window : pointer::shownWindows()) {
            // A pop-up is walked opened by key (popupsByKey).
            if (window->windowType() == Qt::ToolTip || window->windowType() == Qt::Popup || !window->isVisible()) {
                continue;
            }
            for (const QString& fault : keyboard::windowFaults(window, true, &m_controls)) {
                m_faults.append(state + QStringLiteral(": ") + fault);
            }
            for (const QString& fault : keyboard::coveredKeyFaults(
                     window, [this]() { return m_opened; }, &m_coveredKeys)) {
                m_faults.append(state + QStringLiteral(": ") + fault);
            }
        }
        focusShowsWhatAPressDoes(state);
        keepPicture(state);
        escapeCloses(state);
        popupsByKey(state);
        choicesByKey(state);
        qInfo().noquote() << state << ":" << m_faults.size() - faults << "faults," << took.elapsed() << "ms";
    }

    // What the focus must show in a state: the alerts open with it on their answer (not on "×"); on
    // the running game's stop button it reads what a press does, as under the pointer; on a tile it
    // shows the tile's buttons, as the pointer does.
    struct FocusLook {
        QString state;
        // An empty text when it holds, else what is wrong.
        std::function<QString()> check;
    };
    QList<FocusLook> focusLooks()
    {
        const auto alertOpensOnAnswer = []() -> QString {
            for (QWidget* window : pointer::shownWindows()) {
                if (auto* alert = qobject_cast<CVCustomerIconTitleAlertWindow*>(window)) {
                    QWidget* answer = alert->actionButton()->isVisible() ? alert->actionButton() : alert->rightButton();
                    return alert->focusWidget() == answer
                               ? QString()
                               : QStringLiteral("the alert opens with the focus on %1")
                                     .arg(alert->focusWidget() ? labelfit::describe(alert->focusWidget())
                                                               : QStringLiteral("nothing"));
                }
            }
            return QStringLiteral("no alert");
        };
        return {
            {QStringLiteral("alert with two buttons"), alertOpensOnAnswer},
            {QStringLiteral("alert with one button"), alertOpensOnAnswer},
            {QStringLiteral("custom alert"),
             []() -> QString {
                 CustomWindowAlert* alert = CustomWindowAlert::current();
                 if (!alert) {
                     return QStringLiteral("no alert");
                 }
                 return alert->focusWidget() == alert->buttons().last()
                            ? QString()
                            : QStringLiteral("the alert opens with the focus elsewhere than on its answer");
             }},
            {QStringLiteral("my games"),
             []() -> QString {
                 for (QWidget* window : pointer::shownWindows()) {
                     for (MineGameListItem* tile : window->findChildren<MineGameListItem*>()) {
                         if (!tile->isVisible()) {
                             continue;
                         }
                         pointer::makeActive(window);
                         tile->setFocus(Qt::TabFocusReason);
                         settle();
                         const bool shown = tile->zoneButtonShown() && tile->deleteButtonShown();
                         tile->clearFocus();
                         settle();
                         return shown ? QString() : QStringLiteral("the focused tile hides its buttons");
                     }
                 }
                 return QStringLiteral("no tile");
             }},
        };
    }
    void focusShowsWhatAPressDoes(const QString& state)
    {
        for (const FocusLook& look : focusLooks()) {
            if (state.endsWith(look.state)) {
                if (const QString fault = look.check(); !fault.isEmpty()) {
                    m_faults.append(state + QStringLiteral(": ") + fault);
                }
            }
        }
    }

    // What Escape closes in a state of the walk, where the walk goes on from the state with it closed
    // (it closes the same itself next). The focus is where the state leaves it, or put in the view
    // as Tab would when the state left it elsewhere; `stays` must still show afterwards.
    struct Escape {
        // The end of the state's name.
        QString state;
        // The view Escape is pressed in (opened first where the state does not show it).
        std::function<QWidget*(TestKeyboardEverywhere&)> view;
        std::function<QWidget*(TestKeyboardEverywhere&)> stays;
        // Wait for it to go (a view that goes on a later turn); else it is hidden at once.
        bool later = false;
    };
    static QWidget* shownWindowOf(const char* className)
    {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (window->isVisible() && window->inherits(className)) {
                return window;
            }
        }
        return nullptr;
    }
    static QList<Escape> escapeTable()
    {
        const auto screen = [](TestKeyboardEverywhere& test) {
            return test.mainWindow() ? qobject_cast<AppNewAccViewController*>(test.mainWindow()->currentScreen())
                                     : nullptr;
        };
        const auto none = [](TestKeyboardEverywhere&) -> QWidget* { return nullptr; };
        return {
            {QStringLiteral("application screen, nodes"),
             [screen](TestKeyboardEverywhere& test) -> QWidget* {
                 auto* shown = screen(test);
                 return shown ? shown->nodeChooseView() : nullptr;
             },
             none, true},
            {QStringLiteral("application screen, applications"),
             [screen](TestKeyboardEverywhere& test) -> QWidget* {
                 auto* shown = screen(test);
                 return shown ? shown->appMoreView() : nullptr;
             },
             none, true},
            {QStringLiteral("game panel, failed"),
             [](TestKeyboardEverywhere& test) -> QWidget* {
                 return test.gameScreens() ? &test.gameScreens()->detailPanel() : nullptr;
             },
             none, true},
            {QStringLiteral("launch advert"),
             [](TestKeyboardEverywhere& test) -> QWidget* {
                 return test.mainWindow() ? test.mainWindow()->findChild<CVMainViewAdvView*>() : nullptr;
             },
             none, false},
            {QStringLiteral("log upload"),
             [](TestKeyboardEverywhere&) { return shownWindowOf("CVUploadLogAlertWindowController"); }, none, false},
            {QStringLiteral("device limit"),
             [](TestKeyboardEverywhere&) { return shownWindowOf("DeviceOverLimitWindowController"); }, none, false},
            // With a tip open in the zone window, Escape closes the tip and the window stays.
            {QStringLiteral("zones and nodes"),
             [](TestKeyboardEverywhere&) -> QWidget* {
                 auto* window = KVServerNodeChooseWindowController::current();
                 if (!window) {
                     return nullptr;
                 }
                 window->nodeTipButton()->click();
                 settle();
                 for (auto* tip : window->findChildren<GameServerNodeTipView*>()) {
                     if (tip->isVisible()) {
                         return tip;
                     }
                 }
                 return nullptr;
             },
             [](TestKeyboardEverywhere&) -> QWidget* { return KVServerNodeChooseWindowController::current(); }, true},
        };
    }

    void escapeCloses(const QString& state)
    {
        for (const Escape& row : escapeTable()) {
            if (!state.endsWith(row.state)) {
                continue;
            }
            QWidget* view = row.view(*this);
            if (!view || !view->isVisible()) {
                m_faults.append(state + QStringLiteral(": the view Escape should close is not found"));
                return;
            }
            const QPointer<QWidget> guard(view);
            const QPointer<QWidget> stays = row.stays(*this);
            QWidget* window = view->window();
            pointer::makeActive(window);
            settle();
            QWidget* focus = keyboard::focusIn(window);
            if (!(focus == view || view->isAncestorOf(focus))) {
                // The walk opened it with the focus elsewhere (a user opens it by key from a view
                // it then covers, and the focus goes in): the focus goes in as Tab would put it.
                for (QWidget* at : view->findChildren<QWidget*>()) {
                    if (at->isVisible() && at->isEnabled() && (at->focusPolicy() & Qt::TabFocus)) {
                        at->setFocus(Qt::TabFocusReason);
                        break;
                    }
                }
                focus = keyboard::focusIn(window);
            }
            QTest::keyClick(focus, Qt::Key_Escape);
            ++m_escapes;
            if (row.later) {
                QTRY_VERIFY_WITH_TIMEOUT(!guard || !guard->isVisible(), 10000);
            } else if (guard && guard->isVisible()) {
                m_faults.append(state + QStringLiteral(": Escape does not close it"));
            }
            if (stays && !stays->isVisible()) {
                m_faults.append(state + QStringLiteral(": Escape closes %1 too").arg(labelfit::describe(stays)));
                QFAIL("the walk cannot go on without the window Escape closed"); // the faults are told at the end
            }
        }
    }

    // The pop-ups of the states that show one, each opened again by key from the control that opens
    // it (KeyboardChecks.h, popupFaults), and one of its rows chosen by Space and by Return.
    struct Popup {
        QString state;
        std::function<QWidget*(TestKeyboardEverywhere&)> opener;
        std::function<QWidget*(TestKeyboardEverywhere&)> popup;
        // A view showing each of these texts is reached by Tab.
        QStringList rows;
        // The row chosen by key, and what then holds (an empty text), or is wrong; it puts back what
        // the choice changed.
        QString chosen;
        std::function<QString(TestKeyboardEverywhere&)> choice;
    };
    // Waits until the window shows no progress panel or other cover (a choice loads the games it
    // shows), so that the focus is back from it.
    static void loaded(QWidget* window)
    {
        if (!::waitUntil([window]() { return !Keyboard::shownCover(window); })) {
            qWarning() << "a cover stays over" << labelfit::describe(window);
        }
        settle();
    }
    GameTopSegmentView* segments()
    {
        auto* tab = mainWindow() ? qobject_cast<GameAccViewController*>(mainWindow()->currentScreen()) : nullptr;
        return tab ? tab->gameStoreVc()->topSegmentView() : nullptr;
    }
    static QList<Popup> popupTable()
    {
        const QString platform = appwalk::longer(QStringLiteral("平台"));
        return {
            {QStringLiteral("settings"),
             [](TestKeyboardEverywhere& test) -> QWidget* {
                 return test.mainWindow() ? test.mainWindow()->settingButton() : nullptr;
             },
             [](TestKeyboardEverywhere& test) -> QWidget* {
                 return test.mainWindow() ? test.mainWindow()->settingPopover() : nullptr;
             },
             {QStringLiteral("日志上传"), QStringLiteral("退出登录")},
             QStringLiteral("日志上传"),
             [](TestKeyboardEverywhere& test) -> QString {
                 QWidget* upload = shownWindowOf("CVUploadLogAlertWindowController");
                 if (!upload) {
                     return QStringLiteral("the log upload does not open");
                 }
                 upload->close();
                 settle();
                 return test.mainWindow()->settingPopover()->isVisible() ? QStringLiteral("the pop-up stays open")
                                                                         : QString();
             }},
            {QStringLiteral("game store, platforms"),
             [](TestKeyboardEverywhere& test) -> QWidget* {
                 GameTopSegmentView* bar = test.segments();
                 return bar && !bar->items().isEmpty() ? bar->items().last() : nullptr;
             },
             [](TestKeyboardEverywhere& test) -> QWidget* {
                 return test.segments() ? test.segments()->platformList() : nullptr;
             },
             {platform},
             platform,
             [](TestKeyboardEverywhere& test) -> QString {
                 GameTopSegmentView* bar = test.segments();
                 loaded(bar->window());
                 if (bar->platformListShown()) {
                     return QStringLiteral("the list stays open");
                 }
                 if (!bar->showSegmentArray().last().isSelected) {
                     return QStringLiteral("the platform is not chosen");
                 }
                 if (QApplication::focusWidget() != bar->items().last()) {
                     return QStringLiteral("the focus is not back on the platform item");
                 }
                 return {};
             }},
        };
    }
    void popupsByKey(const QString& state)
    {
        for (const Popup& row : popupTable()) {
            if (!state.endsWith(row.state)) {
                continue;
            }
            const auto opener = [this, &row]() { return row.opener(*this); };
            const auto popup = [this, &row]() { return row.popup(*this); };
            QWidget* walked = popup();
            if (!walked || !walked->isVisible()) {
                m_faults.append(state + QStringLiteral(": the pop-up the walk opened is not found"));
                return;
            }
            walked->hide(); // it opens again by key
            settle();
            for (const QString& fault : keyboard::popupFaults(opener, popup, row.rows, true, &m_controls)) {
                m_faults.append(state + QStringLiteral(": ") + fault);
            }
            for (Qt::Key key : {Qt::Key_Space, Qt::Key_Return}) {
                if (const QString fault = chooseInPopup(row, key); !fault.isEmpty()) {
                    m_faults.append(state +
                                    QStringLiteral(": %1 on \"%2\": ").arg(QKeySequence(key).toString(), row.chosen) +
                                    fault);
                }
            }
            // Open again, as the walk left it.
            if (QWidget* from = opener()) {
                qobject_cast<QAbstractButton*>(from)->click();
            }
            settle();
        }
    }
    // Opens the pop-up by key, goes by Tab to the row showing the text and presses `key` on it.
    QString chooseInPopup(const Popup& row, Qt::Key key)
    {
        QWidget* from = row.opener(*this);
        QWidget* under = from->window();
        pointer::makeActive(under);
        from->setFocus(Qt::TabFocusReason);
        keyboard::pressIn(under, Qt::Key_Space);
        const QPointer<QWidget> shown = row.popup(*this);
        if (!shown || !shown->isVisible()) {
            return QStringLiteral("the pop-up does not open");
        }
        for (int i = 0; i < 20; ++i) {
            QWidget* focus = QApplication::focusWidget();
            if (focus && shown->isAncestorOf(focus) && keyboard::textsIn(focus).contains(row.chosen)) {
                if (!m_pictures.contains(QStringLiteral("keyboard-focus-popup-row"))) {
                    m_pictures.insert(QStringLiteral("keyboard-focus-popup-row"));
                    if (!saveScreenshot(shown, QStringLiteral("keyboard-focus-popup-row"))) {
                        return QStringLiteral("its picture is not kept");
                    }
                }
                keyboard::pressIn(under, key);
                settle();
                return row.choice(*this);
            }
            keyboard::pressIn(under, Qt::Key_Tab);
        }
        shown->hide();
        return QStringLiteral("Tab does not reach it");
    }

    // The game store's categories: each reached by Tab from the one before and chosen by Space and by
    // Return (the platform chosen first), after which the focus stays on it.
    void choicesByKey(const QString& state)
    {
        if (!state.endsWith(QStringLiteral(" game store"))) {
            return;
        }
        GameTopSegmentView* bar = segments();
        if (!bar || bar->items().size() < 2) {
            m_faults.append(state + QStringLiteral(": the categories are not found"));
            return;
        }
        QWidget* window = bar->window();
        bar->choosePlatform(0); // a category chosen by key is then one not chosen before
        loaded(window);
        pointer::makeActive(window);
        bar->items().first()->setFocus(Qt::TabFocusReason);
        settle();
        const qsizetype categories = bar->items().size() - 1; // the last one opens the platforms
        for (qsizetype i = 0; i < categories; ++i) {
            for (Qt::Key key : {Qt::Key_Space, Qt::Key_Return}) {
                keyboard::pressIn(window, key);
                settle();
                loaded(window);
                if (!bar->showSegmentArray().at(i).isSelected) {
                    m_faults.append(state + QStringLiteral(": %1 on category %2 does not choose it")
                                                .arg(QKeySequence(key).toString())
                                                .arg(i));
                }
                if (QApplication::focusWidget() != bar->items().at(i)) {
                    m_faults.append(state + QStringLiteral(": %1 on category %2 leaves the focus on %3")
                                                .arg(QKeySequence(key).toString())
                                                .arg(i)
                                                .arg(QApplication::focusWidget()
                                                         ? labelfit::describe(QApplication::focusWidget())
                                                         : QStringLiteral("nothing")));
                    return;
                }
            }
            keyboard::pressIn(window, Qt::Key_Tab);
            if (QApplication::focusWidget() != bar->items().at(i + 1)) {
                m_faults.append(state + QStringLiteral(": Tab from category %1 goes to %2, not the next")
                                            .arg(i)
                                            .arg(QApplication::focusWidget()
                                                     ? labelfit::describe(QApplication::focusWidget())
                                                     : QStringLiteral("nothing")));
                return;
            }
        }
        // The walk goes on with the first category chosen.
        bar->clickItem(0);
        settle();
    }

    // Pictures of the focus on a button, a row and a tile, once each.
    void keepPicture(const QString& state)
    {
        struct Shot {
            QString state;
            QString name;
            std::function<QWidget*(QWidget*)> find;
        };
        const QList<Shot> shots{
            {QStringLiteral("alert with two buttons"), QStringLiteral("keyboard-focus-button"),
             [](QWidget* window) -> QWidget* {
                 auto* alert = qobject_cast<CVCustomerIconTitleAlertWindow*>(window);
                 return alert ? alert->focusWidget() : nullptr;
             }},
            {QStringLiteral("application screen, nodes"), QStringLiteral("keyboard-focus-row"),
             [](QWidget* window) -> QWidget* {
                 const auto rows = window->findChildren<AccServerNodeListCellView*>();
                 for (AccServerNodeListCellView* row : rows) {
                     if (row->isVisible() && Ui::keyboardReaches(row)) {
                         return row;
                     }
                 }
                 return nullptr;
             }},
            {QStringLiteral("my games"), QStringLiteral("keyboard-focus-tile"),
             [](QWidget* window) -> QWidget* {
                 const auto tiles = window->findChildren<MineGameListItem*>();
                 for (MineGameListItem* tile : tiles) {
                     if (tile->isVisible() && Ui::keyboardReaches(tile)) {
                         return tile;
                     }
                 }
                 return nullptr;
             }},
        };
        for (const Shot& shot : shots) {
            if (!state.endsWith(shot.state) || m_pictures.contains(shot.name)) {
                continue;
            }
            for (QWidget* window : pointer::shownWindows()) {
                QWidget* target = shot.find(window);
                if (!target) {
                    continue;
                }
                const QPointer<QWidget> before = window->focusWidget();
                pointer::makeActive(window);
                target->setFocus(Qt::TabFocusReason);
                settle();
                QVERIFY(saveScreenshot(window, shot.name));
                m_pictures.insert(shot.name);
                if (before) {
                    before->setFocus(Qt::OtherFocusReason);
                }
                break;
            }
        }
    }

    // Fails the test on the faults noted; the walk met controls to reach (`controls`: those that
    // have some).
    void verifyNoFaults(bool controls)
    {
        if (!showFaults(m_faults)) {
            return;
        }
        QVERIFY(!controls || m_controls > 0);
        qInfo() << m_controls << "controls," << m_coveredKeys << "keys under covers," << m_escapes << "escapes";
        QVERIFY2(m_faults.isEmpty(), faultCount(m_faults, "keyboard faults").constData());
    }

private slots:
    void walk_data() { addWalkRows({QSize(900, 600)}); }
    void walk()
    {
        walkRow();
        QFETCH(QString, walk);
        verifyNoFaults(walk != QLatin1String("small host"));
    }

    // Return, Enter and Space on a focused control do what a left click on it does, once, in every
    // kind of control the app has: its buttons, its views with a left click, its rows and its switch.
    void keysActAsAClick_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<int>("key");
        for (const char* control : {"hover button", "push button", "clickable view", "row", "switch"}) {
            for (const auto& [name, key] : {std::pair{"Space", Qt::Key_Space}, std::pair{"Return", Qt::Key_Return},
                                            std::pair{"Enter", Qt::Key_Enter}}) {
                QTest::addRow("%s, %s", control, name) << QString::fromLatin1(control) << int(key);
            }
        }
    }
    void keysActAsAClick()
    {
        QFETCH(QString, control);
        QFETCH(int, key);
        QWidget window;
        window.resize(300, 200);
        int clicks = 0;
        QWidget* focused = nullptr;
        if (control == QLatin1String("hover button")) {
            auto* button = new CVHoverButton(&window);
            QObject::connect(button, &QPushButton::clicked, [&clicks]() { ++clicks; });
            focused = button;
        } else if (control == QLatin1String("push button")) {
            auto* button = new QPushButton(QStringLiteral("按钮"), &window);
            QObject::connect(button, &QPushButton::clicked, [&clicks]() { ++clicks; });
            focused = button;
        } else if (control == QLatin1String("clickable view")) {
            auto* view = new KVCustomHoverView(&window);
            QObject::connect(view, &KVCustomHoverView::clicked, [&clicks]() { ++clicks; });
            focused = view;
        } else if (control == QLatin1String("row")) {
            auto* row = new KVHistroyNodeCell(&window);
            row->clicked = [&clicks]() { ++clicks; };
            focused = row;
        } else {
            auto* toggle = new KVUploadLogSwitchView(&window);
            toggle->switchChangeBlock = [&clicks](bool) { ++clicks; };
            focused = toggle;
        }
        focused->setGeometry(10, 10, 120, 40);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QVERIFY2(focused->focusPolicy() & Qt::TabFocus, "Tab does not stop on it");
        focused->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(focused->hasFocus());
        QTest::keyClick(focused, Qt::Key(key));
        QCOMPARE(clicks, 1);
    }

    // The running game's stop button reads what a press does ("停止加速") while the keyboard's focus
    // shows on it, as under the pointer, and the time again when the focus goes.
    void stopButtonShowsWhatAPressDoes()
    {
        QWidget window;
        window.resize(400, 100);
        auto* row = new GameAccBottomBtnView(&window);
        row->setGeometry(10, 10, 380, GameAccBottomBtnView::Height);
        auto* other = new QPushButton(QStringLiteral("别处"), &window);
        other->setGeometry(10, 60, 100, 30);
        row->accTimeStr = QStringLiteral("01:02:03");
        row->showOnState();
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QTRY_VERIFY(row->stopView()->isVisible());
        other->setFocus(Qt::OtherFocusReason);
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(other));
        QVERIFY(row->stopView()->text().contains(QStringLiteral("01:02:03")));
        QTest::keyClick(other, Qt::Key_Tab); // on to the stop button
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(row->stopView()));
        QVERIFY2(row->stopView()->text().contains(QStringLiteral("停止加速")), qPrintable(row->stopView()->text()));
        QTest::keyClick(row->stopView(), Qt::Key_Tab);
        QVERIFY(row->stopView()->text().contains(QStringLiteral("01:02:03")));
    }

    // Tab from the first of three rows goes on to the next, the arrows go down and up the rows, and
    // the focus shows on each (the same rows a list of the app holds).
    void arrowsGoAlongRows()
    {
        QWidget window;
        window.resize(300, 200);
        QList<KVHistroyNodeCell*> rows;
        for (int i = 0; i < 3; ++i) {
            auto* row = new KVHistroyNodeCell(&window);
            row->clicked = []() {};
            row->setGeometry(10, 10 + 40 * i, 200, 36);
            rows.append(row);
        }
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        rows.at(0)->setFocus(Qt::OtherFocusReason);
        QTRY_VERIFY(rows.at(0)->hasFocus());
        QTest::keyClick(rows.at(0), Qt::Key_Down);
        QVERIFY(rows.at(1)->hasFocus());
        QVERIFY(Keyboard::focusRing());
        QTest::keyClick(rows.at(1), Qt::Key_Down);
        QVERIFY(rows.at(2)->hasFocus());
        QTest::keyClick(rows.at(2), Qt::Key_Up);
        QVERIFY(rows.at(1)->hasFocus());
        QTest::keyClick(rows.at(1), Qt::Key_Tab);
        QVERIFY(rows.at(2)->hasFocus());
        // A press of the pointer puts the ring away; the next key brings it back.
        QTest::mousePress(&window, Qt::RightButton, {}, QPoint(250, 190));
        QVERIFY(!Keyboard::focusRing());
        QTest::keyClick(rows.at(2), Qt::Key_Up);
        QVERIFY(Keyboard::focusRing());
    }
};

CORVANE_TEST_MAIN(TestKeyboardEverywhere)
#include "TestKeyboardEverywhere.moc"
