// The app with its game and application screens for the end-to-end tests: the app's own context
// and the real widgets (game tab with its catalogue, detail panel and zone and node window; the
// application screen with its node panel), offscreen, against the test web API server. It signs in
// through the web API, then takes commands, one a line, from a named pipe (--commands) and drives
// the widgets as a person would:
//   serve KEY JSON   sets the test web API's state KEY (the nodes it hands out)
//   game INDEX       the game tab's catalogue, its game at INDEX, the detail panel's zone and node
//                    selector, the window's ranking of the zone's nodes, and its start button
//   app AREA         the application screen's node row, the area AREA opened, the ranking of its
//                    nodes, and the fastest node chosen (which starts)
//   shot NAME        a picture of the main view into --shots (NAME.png)
//   stop             the running screen's stop
//   quit
// Output: "READY", "SIGNIN <ok|failed>", "RANKED <address>=<delay ms>,...", "GAME <status>" and
// "APP <status>" (the two screens' display states), "TICK <HH:MM:SS>", "ERROR <error line>",
// "FAILED <what>".
//   ScreensDriver [the options of DriverSupport.h] --shots DIR
#include "DriverSupport.h"
#include "Main/AppAcc/ViewControllers/AppNewAccViewController.h"
#include "Main/AppAcc/Views/AccNodeChooseView.h"
#include "Main/GameAcc/ViewControllers/GameAccViewController.h"
#include "Main/GameAcc/ViewControllers/GameStoreListViewController.h"
#include "Main/GameAcc/Windows/KVServerNodeChooseWindowController.h"
#include "Main/GameAccDetail/GameAccDetailView.h"
#include "Main/GameAccDetail/GameScreens.h"

#include <QApplication>
#include <QDir>
#include <QJsonDocument>
#include <QStackedLayout>

using driver::say;
using driver::whenReady;

namespace {

// How often the node window measures at the most, and how long the application screen's probes run.
constexpr int kMeasures = 5;
constexpr int kAppProbeWindowMs = 5000;

template <typename Node, typename Address, typename Delay>
void sayRanking(const QList<Node>& nodes, Address address, Delay delay)
{
    QStringList ranked;
    for (const Node& node : nodes) {
        ranked.append(address(node) + QLatin1Char('=') + QString::number(delay(node).value_or(0)));
    }
    say(QStringLiteral("RANKED ") + ranked.join(QLatin1Char(',')));
}

class Screens {
public:
    Screens(AppContext& context, const QString& shots) : m_screens(context), m_shots(shots)
    {
        m_window.resize(1100, 760);
        auto* stack = new QStackedLayout(&m_window);
        m_gameTab = new GameAccViewController(m_screens);
        m_appScreen = new AppNewAccViewController(m_screens);
        stack->addWidget(m_gameTab);
        stack->addWidget(m_appScreen);
        m_stack = stack;
        m_window.show();
        QObject::connect(&context.gameAcc, &GameAccController::uiStatusChanged, &m_window,
                         [](EAcceleratorUIStatus status) { say(QStringLiteral("GAME ") + driver::uiName(status)); });
        QObject::connect(&context.appAcc, &AppAccController::uiStatusChanged, &m_window,
                         [](EAcceleratorUIStatus status) { say(QStringLiteral("APP ") + driver::uiName(status)); });
        QObject::connect(&context.accelerator, &AcceleratorProcessManager::accDurationTick, &m_window,
                         [](const QString& text) { say(QStringLiteral("TICK ") + text); });
        for (AccStartPipeline* pipeline :
             {static_cast<AccStartPipeline*>(&context.gameAcc), static_cast<AccStartPipeline*>(&context.appAcc)}) {
            QObject::connect(pipeline, &AccStartPipeline::accErrorChanged, &m_window, [](const QString& text) {
                if (!text.isEmpty()) {
                    say(QStringLiteral("ERROR ") + text);
                }
            });
        }
    }

    // The catalogue's game at `index`, its zone and node chosen by the window's ranking, started.
    void game(int index)
    {
        m_stack->setCurrentWidget(m_gameTab);
        m_gameTab->setShowType(GameAccViewController::ShowType::gameStore);
        GameStoreListViewController* store = m_gameTab->gameStoreVc();
        whenReady([store, index] { return store->gameDataArray().size() > index; },
                  [this, store, index] {
                      store->selectItem(index);
                      whenReady([this] { return m_screens.existingPanel() && m_screens.existingPanel()->isVisible(); },
                                [this] { chooseAndStart(); }, QStringLiteral("the detail panel"));
                  },
                  QStringLiteral("the catalogue"));
    }

    // The application screen's area `area` opened, its fastest node chosen (which starts).
    void app(const QString& area)
    {
        m_stack->setCurrentWidget(m_appScreen);
        m_appScreen->nodeRowClicked();
        AccNodeChooseView* panel = m_appScreen->nodeChooseView();
        // Long enough for a relay starved by a busy machine to answer its probes.
        panel->setProbeWindowMs(kAppProbeWindowMs);
        const auto areaRow = [panel, area]() -> int {
            for (int i = 0; i < panel->dataSource().size(); ++i) {
                const NodeRow& row = panel->dataSource().at(i);
                if (row->type == NodeListWrapperModel::ListCellType::server && row->serverInfo->areaNameEn == area) {
                    return i;
                }
            }
            return -1;
        };
        whenReady([areaRow] { return areaRow() >= 0; },
                  [panel, areaRow] {
                      const int row = areaRow();
                      panel->handleSelection(row);
                      whenReady([panel, row] { return !panel->dataSource().at(row)->loading; },
                                [panel, row] { pickFastest(panel, row); }, QStringLiteral("the area's nodes"));
                  },
                  QStringLiteral("the areas"));
    }

    void shot(const QString& name)
    {
        QDir().mkpath(m_shots);
        m_window.grab().save(m_shots + QLatin1Char('/') + name + QStringLiteral(".png"));
    }

    void stop() { m_screens.acceleration.stopAcc(); }

private:
    void chooseAndStart()
    {
        m_screens.existingPanel()->areaNodeClicked();
        rankThenStart(kMeasures);
    }

    // A relay starved by a busy machine may miss a probe's 1 s limit: the window measures again (as
    // its refresh button does) while its first node has no delay, a few times at the most.
    void rankThenStart(int measures)
    {
        whenReady(
            [] {
                KVServerNodeChooseWindowController* window = KVServerNodeChooseWindowController::current();
                return window && !window->isLoading() && !window->nodes().isEmpty();
            },
            [this, measures] {
                KVServerNodeChooseWindowController* window = KVServerNodeChooseWindowController::current();
                if (measures > 1 && window->nodes().first().nodeDelay.value_or(0) <= 0) {
                    window->refreshAction();
                    rankThenStart(measures - 1);
                    return;
                }
                sayRanking(
                    window->nodes(), [](const KVNodeInfoModel& node) { return node.public_ip; },
                    [](const KVNodeInfoModel& node) { return node.nodeDelay; });
                QDir().mkpath(m_shots);
                window->grab().save(m_shots + QStringLiteral("/node-choice.png"));
                window->accAction();
            },
            QStringLiteral("the node ranking"));
    }

    static void pickFastest(AccNodeChooseView* panel, int areaRow)
    {
        QList<AccNodeDetailModel> nodes;
        int first = -1;
        for (int i = areaRow + 1; i < panel->dataSource().size(); ++i) {
            const NodeRow& row = panel->dataSource().at(i);
            if (row->type != NodeListWrapperModel::ListCellType::node) {
                break;
            }
            first = first < 0 ? i : first;
            nodes.append(*row->nodeInfo);
        }
        sayRanking(
            nodes, [](const AccNodeDetailModel& node) { return node.sip; },
            [](const AccNodeDetailModel& node) { return node.delay; });
        if (first < 0) {
            say(QStringLiteral("FAILED no node"));
            return;
        }
        panel->handleSelection(first);
    }

    GameScreens m_screens;
    QString m_shots;
    QWidget m_window;
    QStackedLayout* m_stack = nullptr;
    GameAccViewController* m_gameTab = nullptr;
    AppNewAccViewController* m_appScreen = nullptr;
};

} // namespace

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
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
    Screens screens(*context, parser.value("shots"));

    const bool listening = run.listen([&](const QStringList& words) {
        const QString command = words.value(0);
        if (command == QStringLiteral("serve") && words.size() == 3) {
            server.setState(words.at(1), QJsonDocument::fromJson(words.at(2).toUtf8()).object().value("value"));
        } else if (command == QStringLiteral("game") && words.size() == 2) {
            screens.game(words.at(1).toInt());
        } else if (command == QStringLiteral("app") && words.size() == 2) {
            screens.app(words.at(1));
        } else if (command == QStringLiteral("shot") && words.size() == 2) {
            screens.shot(words.at(1));
        } else if (command == QStringLiteral("stop")) {
            screens.stop();
        } else if (command == QStringLiteral("quit")) {
            QCoreApplication::quit();
        }
    });
    return listening ? QApplication::exec() : 1;
}
