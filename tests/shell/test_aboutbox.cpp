// What the About box shows: its labels' colours and fonts, and the memo's lines within the box.
// Runs on the offscreen platform unless told otherwise, so that its box takes no other test's
// focus; the picture on the X server is the end-to-end tests' to look at.

#include "shell/AboutBox.h"
#include "support/OffscreenMain.h"

#include <QApplication>
#include <QFontInfo>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>
#include <QtTest>

namespace {
// Pixels of the picture close to the colour (anti-aliased edges are not counted).
int pixelsOf(const QImage& image, const QColor& colour)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - colour.red()) < 60 &&
                std::abs(c.green() - colour.green()) < 60 &&
                std::abs(c.blue() - colour.blue()) < 60)
                ++n;
        }
    }
    return n;
}
} // namespace

class AboutBoxLookTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<QWidget> owner;
    TAboutbox* box = nullptr;

private slots:
    void init()
    {
        owner = std::make_unique<QWidget>();
        box = new TAboutbox(owner.get());
        box->show();
        QVERIFY(QTest::qWaitForWindowExposed(box));
    }
    void cleanup() { owner.reset(); }

    void labels_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QColor>("colour");
        QTest::addColumn<int>("pixels");
        QTest::addColumn<bool>("bold");
        QTest::newRow("name") << "Label1" << QColor(Qt::red) << 19 << true;
        QTest::newRow("credit") << "Label2" << QColor(Qt::blue) << 13 << true;
        QTest::newRow("third") << "Label3" << QColor(Qt::blue) << 13 << false;
        QTest::newRow("fourth") << "Label4" << QColor(Qt::red) << 13 << true;
    }
    void labels()
    {
        QFETCH(QString, name);
        QFETCH(QColor, colour);
        QFETCH(int, pixels);
        QFETCH(bool, bold);
        auto* label = box->findChild<QLabel*>(name);
        QVERIFY(label);
        // The colour the label really writes with, not only the one set somewhere.
        QCOMPARE(label->palette().color(label->foregroundRole()), colour);
        const QFontInfo font(label->font());
        QVERIFY2(QStringList({"Arial", "Liberation Sans"}).contains(font.family()),
                 qPrintable(font.family()));
        QCOMPARE(font.pixelSize(), pixels);
        QCOMPARE(font.bold(), bold);
        if (label->text().isEmpty())
            return;
        const QImage picture = label->grab().toImage();
        QVERIFY2(pixelsOf(picture, colour) > 20, qPrintable(name));
        QCOMPARE(pixelsOf(picture, Qt::black), 0);
    }

    // Every line is one line in the memo except the seventh, which is wider than the memo on
    // Windows too; every line that shows text is whole inside the memo without scrolling.
    void memoLinesFit()
    {
        QPlainTextEdit* memo = box->Memo1;
        const QFontInfo font(memo->font());
        QCOMPARE(font.family(), QStringLiteral("Liberation Sans"));
        QCOMPARE(font.pixelSize(), 11);
        const QFontMetricsF metrics(memo->font());
        const qreal room = memo->viewport()->width() - 2 * memo->document()->documentMargin();
        int number = 0;
        for (QTextBlock b = memo->document()->begin(); b.isValid(); b = b.next()) {
            ++number;
            const QString text = b.text();
            const QString where = QStringLiteral("line %1 \"%2\"").arg(number).arg(text);
            if (number != 7) {
                QVERIFY2(metrics.horizontalAdvance(text.trimmed()) <= room, qPrintable(where));
                QVERIFY2(b.layout()->lineCount() == 1, qPrintable(where));
            }
            if (text.trimmed().isEmpty())
                continue;
            QTextCursor end(b);
            end.movePosition(QTextCursor::EndOfBlock);
            const QRect caret = memo->cursorRect(end);
            QVERIFY2(
                caret.top() >= 0 && caret.bottom() < memo->viewport()->height(),
                qPrintable(where + QStringLiteral(" ends at ") + QString::number(caret.bottom())));
        }
        QCOMPARE(number, 10);
        QCOMPARE(memo->verticalScrollBar()->value(), 0);
    }
};

KORVANE_OFFSCREEN_TEST_MAIN(AboutBoxLookTest)
#include "test_aboutbox.moc"
