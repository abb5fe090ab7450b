// The app-wide key handler: Ctrl+V pastes once into the focused field and is consumed; the arrows
// move the cursor exactly once; Ctrl+Shift+V and a plain "v" pass through unchanged.
#include "AppTestMain.h"
#include "Shell/GlobalShortcutHandler.h"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QTest>

// keys() sends real key clicks to a focused field while a handler is alive and checks the text and
// cursor that result. The other test hands events straight to eventFilter, where the return value
// shows whether a key is consumed.
class TestGlobalShortcutHandler : public QObject {
    Q_OBJECT
private slots:
    void keys_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("cursor");
        // The field holds "ab" with the cursor after "a"; the clipboard holds "XY".
        QTest::newRow("ctrl+v pastes once") << int(Qt::Key_V) << int(Qt::ControlModifier) << "aXYb" << 3;
        // Pasting "XY" at position 1 gives "aXYb" with the cursor at 1 + 2 = 3; a second paste
        // would give "aXYXYb" and 5.
        QTest::newRow("ctrl+alt+v pastes too")
            << int(Qt::Key_V) << int(Qt::ControlModifier | Qt::AltModifier) << "aXYb" << 3;
        QTest::newRow("right arrow moves once") << int(Qt::Key_Right) << int(Qt::NoModifier) << "ab" << 2;
        QTest::newRow("left arrow moves once") << int(Qt::Key_Left) << int(Qt::NoModifier) << "ab" << 0;
        QTest::newRow("plain v types") << int(Qt::Key_V) << int(Qt::NoModifier) << "avb" << 2;
    }

    void keys()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QString, text);
        QFETCH(int, cursor);
        GlobalShortcutHandler handler;
        QApplication::clipboard()->setText("XY");
        QLineEdit field;
        field.setText("ab");
        field.show();
        field.activateWindow();
        field.setFocus();
        // Keyboard focus takes effect only once the window is active, so the click has to wait for
        // it.
        QVERIFY(QTest::qWaitForWindowActive(&field, kTestWaitMs));
        // Set after setText, which leaves the cursor at the end of the text.
        field.setCursorPosition(1);
        QTest::keyClick(&field, static_cast<Qt::Key>(key), static_cast<Qt::KeyboardModifiers>(modifiers));
        QCOMPARE(field.text(), text);
        QCOMPARE(field.cursorPosition(), cursor);
    }

    void ctrlShiftVIsNotThePasteKey()
    {
        GlobalShortcutHandler handler;
        QLineEdit field;
        field.show();
        field.activateWindow();
        field.setFocus();
        QVERIFY(QTest::qWaitForWindowActive(&field, kTestWaitMs));
        QKeyEvent press(QEvent::KeyPress, Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier, QStringLiteral("V"));
        // False lets the event travel on to the field.
        QVERIFY(!handler.eventFilter(&field, &press));
        QKeyEvent paste(QEvent::KeyPress, Qt::Key_V, Qt::ControlModifier, QStringLiteral("v"));
        // The same field and key without Shift are consumed, so the refusal above comes from Shift
        // and not from a lack of focus.
        QVERIFY(handler.eventFilter(&field, &paste));
    }
};

CORVANE_TEST_MAIN(TestGlobalShortcutHandler)
#include "TestGlobalShortcutHandler.moc"
