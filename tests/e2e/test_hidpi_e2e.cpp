// The window at the scale factors of high-resolution screens: the same logical layout, and the
// bar's painted glyphs drawn sharp at the screen's resolution rather than enlarged. Screenshots
// at each factor are kept in the artefacts folder (e2e/hidpi/).

#include "support/Desktop.h"
#include "support/MediaFixtures.h"
#include "support/PlayerDriver.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>

using namespace korvane::e2e;

namespace {

constexpr QSize LogicalSize = PlayformLayout::Window;
constexpr int GlyphHeight = 10;

QString hidpiFolder()
{
    return artifactsFolder() + QStringLiteral("/hidpi");
}

QPoint scaled(QPoint p, double factor)
{
    return {int(std::lround(p.x() * factor)), int(std::lround(p.y() * factor))};
}

int colourDistance(QRgb a, QColor b)
{
    return std::abs(qRed(a) - b.red()) + std::abs(qGreen(a) - b.green()) +
           std::abs(qBlue(a) - b.blue());
}

// What a glyph looks like in a picture: its pixels close to its colour, and along the middle row
// how many pixels lie between that colour and the button face (the antialiased edge).
struct GlyphLook
{
    QRect bounds;
    int edgePixels = 0; // on the middle row
    int edges = 0;      // colour changes along the middle row
};

GlyphLook lookAt(const QImage& image, const QRect& area, QColor colour)
{
    GlyphLook look;
    const QRect inside = area.intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            if (colourDistance(image.pixel(x, y), colour) < 60)
                look.bounds |= QRect(x, y, 1, 1);
    if (look.bounds.isEmpty())
        return look;
    const int row = look.bounds.center().y();
    // The face is what the button shows at its left inner edge on that row.
    const QColor face(image.pixel(inside.left() + 4, row));
    bool onGlyph = false;
    for (int x = inside.left() + 4; x <= inside.right() - 4; ++x) {
        const QRgb p = image.pixel(x, row);
        const bool glyph = colourDistance(p, colour) < 60;
        const bool background = colourDistance(p, face) < 60;
        if (!glyph && !background)
            ++look.edgePixels;
        if (glyph != onGlyph)
            ++look.edges;
        onGlyph = glyph;
    }
    return look;
}

} // namespace

class TestHiDpiE2E : public QObject
{
    Q_OBJECT

    QTemporaryDir media;
    QString tone;

private slots:
    void initTestCase()
    {
        const QString missing = missingDesktop();
        if (!missing.isEmpty())
            QSKIP(qPrintable(missing));
        QVERIFY(media.isValid());
        tone = fixtures::writeSineWav(media.filePath(QStringLiteral("tone.wav")), {{440, 3000}});
        QVERIFY(!tone.isEmpty());
        QVERIFY(QDir().mkpath(hidpiFolder()));
    }

    void layoutAndGlyphs_data()
    {
        QTest::addColumn<double>("factor");
        QTest::addColumn<QString>("name");
        QTest::newRow("1") << 1.0 << "x1";
        QTest::newRow("1.5") << 1.5 << "x1.5";
        QTest::newRow("2") << 2.0 << "x2";
    }
    void layoutAndGlyphs()
    {
        QFETCH(double, factor);
        QFETCH(QString, name);

        Program program;
        // Keep the enlarged window on the screen: its saved place is in logical pixels.
        QVERIFY(QDir(program.home()).mkpath(QStringLiteral(".config")));
        QFile ini(QDir(program.home()).filePath(QStringLiteral(".config/korvane2012.INI")));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write("[Form]\nLeft=20\nTop=20\n");
        ini.close();

        QVERIFY(program.start(QStringLiteral(KORVANE_BINARY), {},
                              {QStringLiteral("QT_SCALE_FACTOR=%1").arg(factor),
                               QStringLiteral("QT_ENABLE_HIGHDPI_SCALING=1")}));
        const WindowId main = program.waitForWindow(QStringLiteral("Korvane"), 20000);
        QVERIFY2(main != 0, qPrintable(program.describe()));

        // The logical layout kept: the whole window grows by the factor, nothing else moves.
        const auto rect = clientRect(main);
        QVERIFY(rect);
        const QSize expected(int(std::lround(LogicalSize.width() * factor)),
                             int(std::lround(LogicalSize.height() * factor)));
        QVERIFY2(std::abs(rect->width() - expected.width()) <= 1 &&
                     std::abs(rect->height() - expected.height()) <= 1,
                 qPrintable(QStringLiteral("window %1x%2, expected %3x%4")
                                .arg(rect->width())
                                .arg(rect->height())
                                .arg(expected.width())
                                .arg(expected.height())));

        // Loaded, so that Play and Previous show their colours.
        loadThroughDialog(program, main, tone, scaled(LoadButton, factor));
        if (QTest::currentTestFailed())
            return;
        QVERIFY(program.waitForTitle(main, QStringLiteral("tone.wav")));
        // The window repaints what the dialog covered in its own time; take the picture once
        // the loaded bar shows.
        const QRect playLogical = PlayformLayout::barButton(TMediaPlayer::btPlay);
        const QRect playArea(scaled(playLogical.topLeft(), factor),
                             scaled(playLogical.bottomRight(), factor));
        QString shot;
        QImage image;
        const bool shown = waitUntil(
            [&] {
                shot = screenshot(main, hidpiFolder(), QStringLiteral("window-") + name);
                image = QImage(shot);
                return !image.isNull() &&
                       !lookAt(image, playArea, QColor(0, 128, 0)).bounds.isEmpty();
            },
            15000);
        if (!shown)
            screenshotScreen(hidpiFolder(), QStringLiteral("screen-") + name);
        QVERIFY2(shown, "the loaded bar did not show; see the screenshots");

        struct Glyph
        {
            const char* what;
            int button;
            QColor colour;
        };
        for (const Glyph& g :
             {Glyph{"Play", 0, QColor(0, 128, 0)}, Glyph{"Previous", 2, QColor(0, 0, 160)}}) {
            const QRect logical = PlayformLayout::barButton(TMediaPlayer::Button(g.button));
            const QRect area(scaled(logical.topLeft(), factor),
                             scaled(logical.bottomRight(), factor));
            const GlyphLook look = lookAt(image, area, g.colour);
            const QString seen = QStringLiteral("%1 at %2: bounds %3,%4 %5x%6, %7 edge pixels, "
                                                "%8 edges")
                                     .arg(QLatin1String(g.what))
                                     .arg(factor)
                                     .arg(look.bounds.x())
                                     .arg(look.bounds.y())
                                     .arg(look.bounds.width())
                                     .arg(look.bounds.height())
                                     .arg(look.edgePixels)
                                     .arg(look.edges);
            QVERIFY2(!look.bounds.isEmpty(), qPrintable(seen));
            // As tall as drawn, and in the middle of its button: painted at this scale.
            QVERIFY2(std::abs(look.bounds.height() - GlyphHeight * factor) <= 2.0,
                     qPrintable(seen));
            QVERIFY2(std::abs(look.bounds.center().y() - area.center().y()) <= 2 &&
                         std::abs(look.bounds.center().x() - area.center().x()) <= 2 + factor,
                     qPrintable(seen));
            // Sharp: across the middle, each edge of the shape is at most two pixels of blend,
            // however large the factor (an enlarged picture would blur with the factor).
            QVERIFY2(look.edges >= 2 && look.edgePixels <= look.edges * 2, qPrintable(seen));
        }

        // The text is still legible.
        const QString text = readText(shot);
        QVERIFY2(text.contains(QStringLiteral("Load")),
                 qPrintable(QStringLiteral("read: ") + text));

        closePlayer(program, main);
    }
};

QTEST_MAIN(TestHiDpiE2E)
#include "test_hidpi_e2e.moc"
