// The small zone, like and delete buttons of a game tile: the picture each shows by its kind, its
// liked state and the pointer, and the pointer followed only in the active window.
#include "AppTestMain.h"
#include "Common/AppImages.h"
#include "GuiTestHelpers.h"
#include "Main/GameAcc/Views/KVMineGameActionButton.h"

#include <QApplication>
#include <QEnterEvent>
#include <QLabel>
#include <QTest>

namespace {

using ActionType = KVMineGameActionButton::ActionType;

} // namespace

class TestKVMineGameActionButton : public QObject {
    Q_OBJECT
private slots:
    // The rows are the full product of three kinds, two states and two pointer positions, twelve
    // in all. A new kind needs four more.
    void imageByTypeStateAndHover_data()
    {
        QTest::addColumn<ActionType>("type");
        QTest::addColumn<bool>("statusOn");
        QTest::addColumn<bool>("hover");
        QTest::addColumn<QString>("image");
        QTest::newRow("like") << ActionType::like << false << false << "kv_func_item_like_normal";
        QTest::newRow("like, hovered") << ActionType::like << false << true << "kv_func_item_like_hover";
        QTest::newRow("liked") << ActionType::like << true << false << "kv_func_item_like_selected";
        // Being on and being hovered combine for the like button: it has a picture of its own for
        // each of the four cases.
        QTest::newRow("liked, hovered") << ActionType::like << true << true << "kv_func_item_like_selected_hover";
        QTest::newRow("zone") << ActionType::zone << false << false << "kv_func_item_zone_normal";
        QTest::newRow("zone, hovered") << ActionType::zone << false << true << "kv_func_item_zone_hover";
        // Only the like button has pictures for the on state. The other kinds answer with an empty
        // name, hovered or not.
        QTest::newRow("zone, on") << ActionType::zone << true << false << "";
        QTest::newRow("zone, on, hovered") << ActionType::zone << true << true << "";
        QTest::newRow("delete") << ActionType::delete_ << false << false << "kv_func_item_delete_normal";
        QTest::newRow("delete, hovered") << ActionType::delete_ << false << true << "kv_func_item_delete_hover";
        QTest::newRow("delete, on") << ActionType::delete_ << true << false << "";
        QTest::newRow("delete, on, hovered") << ActionType::delete_ << true << true << "";
    }

    void imageByTypeStateAndHover()
    {
        QFETCH(ActionType, type);
        QFETCH(bool, statusOn);
        QFETCH(bool, hover);
        QFETCH(QString, image);
        KVMineGameActionButton button(type);
        button.resize(26, 26);
        QCOMPARE(button.type(), type);
        QVERIFY(button.text().isEmpty());
        // A picture first, so that a state without one must take it away.
        button.updateImage();
        QVERIFY(!button.centerImage()->pixmap().isNull());
        // The fields are set directly, without pointer events, so that every combination can be
        // reached. updateImage() then brings the picture in line with them.
        button.statusOn = statusOn;
        button.btnHover = hover;
        button.updateImage();
        QCOMPARE(button.imageName(), image);
        // The static function has to give the same name from the three bare values as the button
        // gives from its own state.
        QCOMPARE(KVMineGameActionButton::imageName(type, statusOn, hover), image);
        QCOMPARE(button.centerImage()->pixmap().isNull(), image.isEmpty());
        // A misspelt name would still match its row, so the picture itself must exist too. The
        // empty name stands for no picture and is left out.
        if (!image.isEmpty()) {
            QVERIFY(Ui::hasImage(image));
        }
        // This holds for the rows without a picture as well: the label keeps its 26 by 26 size
        // when it is emptied.
        QCOMPARE(button.centerImage()->geometry(), button.rect()); // fills the button
    }

    void followsThePointerInTheActiveWindow()
    {
        QWidget window;
        auto* like = new KVMineGameActionButton(ActionType::like, &window);
        like->setGeometry(10, 10, 26, 26);
        // The button is liked from the start, so the pointer has to switch between the two liked
        // pictures and must not drop the liked state.
        like->statusOn = true;
        like->updateImage();
        window.show();
        window.activateWindow();
        // activateWindow() only asks the window system. This call makes the window active for Qt
        // at once, which the button needs before it follows the pointer.
        QApplication::setActiveWindow(&window);

        enter(like);
        QVERIFY(like->btnHover);
        // No updateImage() is called here, so the button has to refresh its picture itself on
        // entry and on exit.
        QCOMPARE(like->imageName(), "kv_func_item_like_selected_hover");
        leave(like);
        QVERIFY(!like->btnHover);
        QCOMPARE(like->imageName(), "kv_func_item_like_selected");

        // The pointer over a window that is not the active one changes nothing.
        QWidget other;
        other.show();
        // The first window stays visible and only loses its active state, so that state alone
        // explains why the same entry now has no effect.
        QApplication::setActiveWindow(&other);
        enter(like);
        QVERIFY(!like->btnHover);
        QCOMPARE(like->imageName(), "kv_func_item_like_selected");
    }
};

CORVANE_TEST_MAIN(TestKVMineGameActionButton)
#include "TestKVMineGameActionButton.moc"
