// The label that ends its text in "…" where the text is wider than the label: cut at the width it is
// drawn in, after a layout has placed it and again after every resize and font change, never
// shortened while the text fits, and never read as markup; wrapped onto its lines when asked.
#include "AppTestMain.h"
#include "Common/ElidedLabel.h"
#include "ElisionChecks.h"

#include <QHBoxLayout>
#include <QTest>
#include <QVBoxLayout>

namespace {

const QString LongName = QStringLiteral("英雄联盟：激斗峡谷国际服全球版 League of Legends: Wild Rift");
const QString ShortName = QStringLiteral("绝地求生");

// A label between two fixed boxes, in a row that a layout gives `width` points.
struct Row {
    QWidget window;
    ElidedLabel* label;
    QWidget* after;

    Row(const QString& text, int width)
    {
        auto* layout = new QHBoxLayout(&window);
        layout->setContentsMargins(10, 0, 10, 0);
        auto* before = new QWidget;
        before->setFixedSize(20, 20);
        after = new QWidget;
        after->setFixedSize(20, 20);
        label = new ElidedLabel(text);
        layout->addWidget(before);
        layout->addWidget(label);
        layout->addWidget(after);
        layout->addStretch();
        window.resize(width, 40);
        window.show();
    }
};

} // namespace

class TestElidedLabel : public QObject {
    Q_OBJECT
private slots:
    void cutAtTheWidthItIsDrawnIn_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("width"); // of the row, before and after the resize
        QTest::addColumn<int>("resized");
        QTest::addColumn<bool>("elided"); // before the resize
        QTest::addColumn<bool>("elidedAfter");
        QTest::newRow("fits, then narrower") << ShortName << 400 << 100 << false << true;
        QTest::newRow("longer, then wide enough") << LongName << 300 << 1200 << true << false;
        QTest::newRow("longer, then narrower") << LongName << 300 << 150 << true << true;
        QTest::newRow("fits, then wider") << ShortName << 150 << 600 << false << false;
        QTest::newRow("empty") << QString() << 100 << 60 << false << false;
    }
    void cutAtTheWidthItIsDrawnIn()
    {
        QFETCH(QString, text);
        QFETCH(int, width);
        QFETCH(int, resized);
        QFETCH(bool, elided);
        QFETCH(bool, elidedAfter);
        Row row(text, width);
        QVERIFY(QTest::qWaitForWindowExposed(&row.window));
        QCOMPARE(row.label->fullText(), text);
        QVERIFY2(elisionFault(row.label, text).isEmpty(), qPrintable(elisionFault(row.label, text)));
        QCOMPARE(row.label->isElided(), elided);
        // A label that is not cut gets the whole text's width; a cut one leaves the box after it
        // inside the row.
        QCOMPARE(row.label->width() == row.label->sizeHint().width(), !elided);
        QVERIFY(row.after->geometry().right() < width);

        row.window.resize(resized, 40);
        QTRY_COMPARE_WITH_TIMEOUT(row.label->isElided(), elidedAfter, 5000);
        QVERIFY2(elisionFault(row.label, text).isEmpty(), qPrintable(elisionFault(row.label, text)));
    }

    // A new text or a larger font is cut again at the label's width.
    void newTextAndFont()
    {
        Row row(ShortName, 240);
        QVERIFY(QTest::qWaitForWindowExposed(&row.window));
        QVERIFY(!row.label->isElided());
        row.label->setFullText(LongName);
        QVERIFY2(elisionFault(row.label, LongName).isEmpty(), qPrintable(elisionFault(row.label, LongName)));
        QVERIFY(row.label->isElided());
        row.label->setFullText(ShortName);
        QCOMPARE(row.label->text(), ShortName);

        ElidedLabel label(ShortName);
        label.resize(label.sizeHint());
        label.show();
        QVERIFY(!label.isElided());
        QFont larger = label.font();
        larger.setPixelSize(40);
        label.setFont(larger);
        QVERIFY(label.isElided()); // the same width no longer holds the text
        QVERIFY2(elisionFault(&label, ShortName).isEmpty(), qPrintable(elisionFault(&label, ShortName)));
    }

    // A wrapping label: every line fits its width; it shows at most its number of lines, or as many
    // as its height holds, the last ending in "…" when text remains; in a layout it is given the
    // height of its lines at its width. What it shows is the text's beginning, its breaks kept.
    void wrapsOntoItsLines_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("maximum"); // lines, 0 for any number
        QTest::addColumn<int>("height");  // 0: the layout's
        QTest::addColumn<int>("lines");
        QTest::addColumn<bool>("elided");
        const QString longText = LongName + QStringLiteral("，") + LongName + QStringLiteral("，") + LongName;
        QTest::newRow("fits on one") << ShortName << 2 << 0 << 1 << false;
        QTest::newRow("two at most") << longText << 2 << 0 << 2 << true;
        QTest::newRow("any number, as the layout gives") << longText << 0 << 0 << -1 << false;
        QTest::newRow("any number, as the height holds") << longText << 0 << 60 << -1 << true;
        QTest::newRow("its own breaks") << QStringLiteral("第一行\n第二行") << 0 << 0 << 2 << false;
    }
    void wrapsOntoItsLines()
    {
        QFETCH(QString, text);
        QFETCH(int, maximum);
        QFETCH(int, height);
        QFETCH(int, lines);
        QFETCH(bool, elided);
        QWidget window;
        auto* column = new QVBoxLayout(&window);
        auto* label = new ElidedLabel(text);
        label->setMaximumLines(maximum);
        if (height > 0) {
            label->setFixedHeight(height);
        }
        column->addWidget(label);
        column->addStretch();
        window.resize(220, 600);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QStringList shown = label->text().split(QLatin1Char('\n'));
        const QFontMetricsF metrics(label->font());
        if (lines > 0) {
            QCOMPARE(shown.size(), lines);
        } else {
            QVERIFY(shown.size() > 2);
        }
        if (height > 0) {
            QVERIFY(shown.size() * metrics.lineSpacing() <= height + 1);
        }
        for (const QString& line : shown) {
            QVERIFY2(metrics.horizontalAdvance(line) <= label->contentsRect().width(), qPrintable(line));
        }
        const QRectF needed =
            metrics.boundingRect(QRectF(label->contentsRect()), Qt::AlignLeft | Qt::AlignTop, label->text());
        QVERIFY(needed.height() <= label->contentsRect().height());
        QCOMPARE(label->isElided(), elided);
        QCOMPARE(shown.last().endsWith(QStringLiteral("…")), elided);
        QString characters = shown.join(QString());
        if (elided) {
            characters.chop(1);
        }
        QString whole = text;
        whole.remove(QLatin1Char('\n'));
        QVERIFY2(whole.startsWith(characters), qPrintable(characters));
        QCOMPARE(label->fullText(), text);
    }

    // A name from the service is shown as it is written, markup included.
    void plainText()
    {
        const QString name = QStringLiteral("<b>Game</b> & <i>Co</i>");
        ElidedLabel label(name);
        label.resize(label.sizeHint());
        label.show();
        QCOMPARE(label.textFormat(), Qt::PlainText);
        QCOMPARE(label.text(), name);
    }
};

CORVANE_TEST_MAIN(TestElidedLabel)
#include "TestElidedLabel.moc"
