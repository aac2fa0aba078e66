// The About box as the X server shows it: the labels in their colours, the memo's lines each on
// one line where they fit, and nothing cut off at the memo's bottom edge.

#include "support/PlayerDriver.h"

#include <QImage>
#include <QTest>

using namespace korvane::e2e;

namespace {
const QPoint Blank{100, 100};

// Pixels of the picture within area whose colour is near colour.
int pixelsOf(const QImage& image, const QRect& area, const QColor& colour, int tolerance = 60)
{
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - colour.red()) < tolerance &&
                std::abs(c.green() - colour.green()) < tolerance &&
                std::abs(c.blue() - colour.blue()) < tolerance)
                ++n;
        }
    }
    return n;
}

// Lower case, without spaces: OCR is loose about spaces.
QString squeezed(const QString& s)
{
    QString out;
    for (const QChar c : s)
        if (!c.isSpace())
            out += c.toLower();
    return out;
}
} // namespace

class TestAboutBoxE2E : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { KORVANE_REQUIRE_DESKTOP(); }

    void looksAsLaidOut()
    {
        Program program;
        const WindowId main = startPlayer(program);
        QVERIFY2(main, qPrintable(program.describe()));
        QVERIFY(waitUntil([&] { return clientRect(main).has_value(); }, 5000));
        QVERIFY(chooseFromMenu(main, Blank, 1));
        const WindowId about = program.waitForWindow(QStringLiteral("About"), 10000);
        QVERIFY2(about, qPrintable(program.describe()));
        QVERIFY(waitUntil([&] { return clientRect(about).has_value(); }, 5000));
        // "Korvane" in red, the credit line in blue; neither in black. The box is looked at
        // once it has painted its name, however long a loaded machine takes to map and paint.
        const QRect name(48, 8, 164, 22);
        const QRect credit(64, 40, 121, 16);
        QString shot;
        QImage picture;
        const bool painted = waitUntil(
            [&] {
                shot = screenshot(about, artifactsFolder(), QStringLiteral("about-look"));
                picture = QImage(shot);
                return !picture.isNull() && pixelsOf(picture, name, Qt::red) > 40 &&
                       pixelsOf(picture, credit, Qt::blue) > 40;
            },
            5000);
        QVERIFY2(painted, qPrintable(shot));
        QCOMPARE(picture.size(), QSize(266, 250));
        QCOMPARE(pixelsOf(picture, name, Qt::black), 0);
        QCOMPARE(pixelsOf(picture, credit, Qt::black), 0);

        // The memo's inside (a one-pixel frame at 16, 64, 233 x 121): its bottom rows are
        // blank, so no line is cut through there.
        const QRect inside(17, 65, 231, 119);
        const QRect bottomRows(inside.left(), inside.bottom() - 3, inside.width(), 4);
        QCOMPARE(pixelsOf(picture, bottomRows, Qt::black, 120), 0);

        // Read back: the first lines unwrapped, the last line of text there in full.
        const QString memoShot = QFileInfo(shot).absolutePath() + QStringLiteral("/about-memo.png");
        QVERIFY(picture.copy(inside).save(memoShot));
        const QStringList lines = readText(memoShot).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        const QString all = squeezed(lines.join(QString()));
        auto lineWith = [&](const QString& start) {
            for (const QString& l : lines)
                if (squeezed(l).startsWith(squeezed(start)))
                    return squeezed(l);
            return QString();
        };
        const QString read = lines.join(QStringLiteral(" | "));
        QVERIFY2(
            lineWith(QStringLiteral("This little application")).endsWith(QStringLiteral("midi")),
            qPrintable(read));
        QVERIFY2(lineWith(QStringLiteral("music files")).endsWith(QStringLiteral("timingfor")),
                 qPrintable(read));
        QVERIFY2(lineWith(QStringLiteral("wave files only")).endsWith(QStringLiteral("youto")),
                 qPrintable(read));
        QVERIFY2(lineWith(QStringLiteral("move back")).endsWith(QStringLiteral("complexmidi")),
                 qPrintable(read));
        QVERIFY2(all.contains(squeezed(QStringLiteral("click the check box next to the arrow."))),
                 qPrintable(read));

        QVERIFY(pressKeys(QStringLiteral("Escape")));
        QVERIFY(waitUntil([&] { return !isViewable(about); }, 5000));
        closePlayer(program, main);
    }
};

QTEST_GUILESS_MAIN(TestAboutBoxE2E)
#include "test_aboutbox_e2e.moc"
