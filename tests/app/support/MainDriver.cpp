// The whole app window for the end-to-end tests: the real main window (MainViewController with its
// own acceleration screens), offscreen and with animations of zero length, against the test web API
// server, driven with mouse clicks and key presses as a person would use it. It signs in through the
// web API, then takes commands, one a line, from a named pipe (--commands):
//   serve KEY JSON   sets the test web API's state KEY (the nodes it hands out)
//   catalogue        clicks the sidebar's game row, then the "游戏库" tab
//   search TEXT      types TEXT (ASCII) into the catalogue's search field and presses Return
//   pick INDEX       clicks the search result at INDEX: the game detail panel opens
//   zone             clicks the panel's zone row; once the zone and node window has ranked the
//                    zone's nodes, clicks its "加速" button
//   stop             clicks the panel's stop button
//   shot NAME        a picture of the main window into --shots (NAME.png)
//   quit
// Output: "READY", "SIGNIN <ok|failed>", "CATALOGUE <games>", "RESULTS <game names, comma
// separated>", "PANEL <game name>", "RANKED <address>=<delay ms>,...", "GAME <status>" (the panel's
// display state), "DELAY <delay row> <loss row>" (what the panel's delay row shows, each time the
// node probe reports), "ERROR <error line>", "FAILED <what>".
//   MainDriver [the options of DriverSupport.h] --shots DIR
#include "Common/Animations.h"
#include "DriverSupport.h"
#include "Main/GameAcc/ViewControllers/GameAccViewController.h"
#include "Main/GameAcc/ViewControllers/GameStoreListViewController.h"
#include "Main/GameAcc/Views/GameGrid.h"
#include "Main/GameAcc/Views/SearchResultView.h"
#include "Main/GameAcc/Windows/KVServerNodeChooseWindowController.h"
#include "Main/GameAccDetail/GameAccDetailView.h"
#include "Main/GameAccDetail/Views/GameAccBottomBtnView.h"
#include "Main/GameAccDetail/Views/GameAccSelectItemView.h"
#include "Main/Home/MainViewController.h"

#include <QApplication>
#include <QDir>
#include <QJsonDocument>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>

using driver::say;
using driver::whenReady;

namespace {

// A click in the middle of a widget that is on screen, as the pointer would give it.
bool click(QWidget* widget)
{
    if (!widget || !widget->isVisible()) {
        return false;
    }
    QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
    return true;
}

class MainWindowDriver {
public:
    MainWindowDriver(AppContext& context, const QString& shots) : m_window(context), m_shots(shots)
    {
        m_window.resize(1100, 760);
        m_window.show();
        QObject::connect(&context.gameAcc, &GameAccController::uiStatusChanged, &m_window,
                         [](EAcceleratorUIStatus status) { say(QStringLiteral("GAME ") + driver::uiName(status)); });
        QObject::connect(&context.gameAcc, &AccStartPipeline::accErrorChanged, &m_window, [](const QString& text) {
            if (!text.isEmpty()) {
                say(QStringLiteral("ERROR ") + text);
            }
        });
        // What the delay row shows once the panel has taken the probe's result.
        QObject::connect(
            &context.gameAcc, &GameAccController::delayChanged, &m_window,
            [this](std::optional<double> node, std::optional<double>, std::optional<qint64>) {
                if (node) {
                    QTimer::singleShot(0, &m_window, [this] {
                        if (GameAccDetailView* panel = detailPanel()) {
                            say(QStringLiteral("DELAY ") + panel->delayValue() + QLatin1Char(' ') + panel->lossValue());
                        }
                    });
                }
            },
            Qt::QueuedConnection);
    }

    void catalogue()
    {
        QListWidget* sidebar = m_window.functionItemsTable();
        const QRect row = sidebar->visualItemRect(sidebar->item(1));
        QTest::mouseClick(sidebar->viewport(), Qt::LeftButton, {}, row.center());
        auto* tab = qobject_cast<GameAccViewController*>(m_window.currentScreen());
        if (!tab || !click(tab->gameStoreBtn())) {
            say(QStringLiteral("FAILED the game tab"));
            return;
        }
        GameStoreListViewController* store = tab->gameStoreVc();
        whenReady([store] { return !store->gameDataArray().isEmpty(); },
                  [store] { say(QStringLiteral("CATALOGUE %1").arg(store->gameDataArray().size())); },
                  QStringLiteral("the catalogue"));
    }

    void search(const QString& text)
    {
        GameStoreListViewController* store = storeList();
        if (!store) {
            say(QStringLiteral("FAILED no catalogue"));
            return;
        }
        QLineEdit* field = store->searchField();
        click(field);
        QTest::keyClicks(field, text);
        QTest::keyClick(field, Qt::Key_Return);
        SearchResultView* results = store->searchResultView();
        whenReady([results] { return results->isVisible() && !results->grid()->tiles().isEmpty(); },
                  [results] {
                      QStringList names;
                      for (const KVGameInfo& game : results->datasource()) {
                          names.append(game.game_name_cn);
                      }
                      say(QStringLiteral("RESULTS ") + names.join(QLatin1Char(',')));
                  },
                  QStringLiteral("the search results"));
    }

    void pick(int index)
    {
        GameStoreListViewController* store = storeList();
        const QList<QWidget*> tiles = store ? store->searchResultView()->grid()->tiles() : QList<QWidget*>();
        if (index < 0 || index >= tiles.size()) {
            say(QStringLiteral("FAILED no result %1").arg(index));
            return;
        }
        store->searchResultView()->grid()->ensureWidgetVisible(tiles.at(index));
        click(tiles.at(index));
        whenReady([this] { return detailPanel() && detailPanel()->isVisible() && detailPanel()->gameInfo(); },
                  [this] { say(QStringLiteral("PANEL ") + detailPanel()->gameName()); },
                  QStringLiteral("the detail panel"));
    }

    void zone()
    {
        GameAccDetailView* panel = detailPanel();
        if (!panel || !click(panel->areaView())) {
            say(QStringLiteral("FAILED no zone row"));
            return;
        }
        whenReady(
            [] {
                KVServerNodeChooseWindowController* window = KVServerNodeChooseWindowController::current();
                return window && !window->isLoading() && !window->nodes().isEmpty() && window->accEnabled();
            },
            [this] {
                KVServerNodeChooseWindowController* window = KVServerNodeChooseWindowController::current();
                QStringList ranked;
                for (const KVNodeInfoModel& node : window->nodes()) {
                    ranked.append(node.public_ip + QLatin1Char('=') + QString::number(node.nodeDelay.value_or(0)));
                }
                say(QStringLiteral("RANKED ") + ranked.join(QLatin1Char(',')));
                saveShot(window, QStringLiteral("main-node-choice"));
                click(window->accButton());
            },
            QStringLiteral("the node ranking"));
    }

    void stop()
    {
        GameAccDetailView* panel = detailPanel();
        if (!panel || !click(panel->btnView()->stopView())) {
            say(QStringLiteral("FAILED no stop button"));
        }
    }

    void shot(const QString& name) { saveShot(&m_window, name); }

private:
    GameStoreListViewController* storeList() const
    {
        auto* tab = qobject_cast<GameAccViewController*>(m_window.currentScreen());
        return tab ? tab->gameStoreVc() : nullptr;
    }
    GameAccDetailView* detailPanel() const
    {
        QWidget* tab = m_window.currentScreen();
        return tab ? tab->findChild<GameAccDetailView*>() : nullptr;
    }
    void saveShot(QWidget* widget, const QString& name)
    {
        QDir().mkpath(m_shots);
        widget->grab().save(m_shots + QLatin1Char('/') + name + QStringLiteral(".png"));
    }

    MainViewController m_window;
    QString m_shots;
};

} // namespace

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    Animations::setScale(0);
    QCommandLineParser parser;
    driver::addOptions(parser);
    parser.addOption(QCommandLineOption(QStringLiteral("shots"), QStringLiteral("shots"), QStringLiteral("value")));
    parser.process(app);

    driver::Run run(parser);
    if (!run.ok()) {
        return 1;
    }
    AppContext* context = &run.context();
    TestApiServer& server = run.server();
    context->defaults.setValue(QStringLiteral("kIsAccSuccessNotShowAlert"), true);
    context->defaults.setValue(QStringLiteral("kIsAgreePrivacyPolicy"), true);
    std::unique_ptr<MainWindowDriver> window;

    const bool listening = run.listen([&](const QStringList& words) {
        const QString command = words.value(0);
        if (!window && command != QStringLiteral("serve") && command != QStringLiteral("quit")) {
            window = std::make_unique<MainWindowDriver>(*context, parser.value("shots"));
        }
        if (command == QStringLiteral("serve") && words.size() == 3) {
            server.setState(words.at(1), QJsonDocument::fromJson(words.at(2).toUtf8()).object().value("value"));
        } else if (command == QStringLiteral("catalogue")) {
            window->catalogue();
        } else if (command == QStringLiteral("search") && words.size() == 2) {
            window->search(words.at(1));
        } else if (command == QStringLiteral("pick") && words.size() == 2) {
            window->pick(words.at(1).toInt());
        } else if (command == QStringLiteral("zone")) {
            window->zone();
        } else if (command == QStringLiteral("stop")) {
            window->stop();
        } else if (command == QStringLiteral("shot") && words.size() == 2) {
            window->shot(words.at(1));
        } else if (command == QStringLiteral("quit")) {
            QCoreApplication::quit();
        }
    });
    return listening ? QApplication::exec() : 1;
}
