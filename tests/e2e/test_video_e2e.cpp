// A video as a user meets it: loaded through the dialog and played in the built program, its
// pictures (made by the media helper, passed in shared memory) shown in a window of their own.

#include "support/MediaFixtures.h"
#include "support/PlayerDriver.h"

#include <QImage>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

using namespace korvane::e2e;

namespace {

// The colours along the picture's middle row; the test picture's bars give seven.
int coloursAcross(const QString& png)
{
    const QImage picture(png);
    QSet<QRgb> colours;
    for (int x = 0; x < picture.width(); x += 4)
        colours.insert(picture.pixel(x, picture.height() / 2));
    return int(colours.size());
}

} // namespace

class TestVideoE2E : public QObject
{
    Q_OBJECT

    QTemporaryDir media;
    QString clip;
    std::unique_ptr<Program> program;

private slots:
    void initTestCase()
    {
        KORVANE_REQUIRE_DESKTOP();
        QVERIFY(media.isValid());
        clip =
            fixtures::writeAvi(media.filePath(QStringLiteral("clip.avi")), 10000, 320, 240, false);
        QVERIFY(!clip.isEmpty());
    }

    void cleanup()
    {
        if (QTest::currentTestFailed())
            screenshotScreen(artifactsFolder(),
                             QStringLiteral("%1-failed").arg(QTest::currentTestFunction()));
        program.reset();
    }

    void playsInItsWindow()
    {
        program = std::make_unique<Program>();
        const WindowId main = startPlayer(*program);
        if (!main)
            QFAIL(qPrintable(QStringLiteral("no window titled Korvane; ") + program->diagnose()));
        loadAndWait(*program, main, clip);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(clickAt(main, PlayButton));

        // Titled by the file, as the main window is now.
        WindowId video = 0;
        QVERIFY2(waitUntil(
                     [&] {
                         for (WindowId id :
                              visibleWindows(program->pid(), QStringLiteral("clip.avi")))
                             if (id != main)
                                 video = id;
                         return video != 0;
                     },
                     UiMs),
                 qPrintable(QStringLiteral("no video window; ") + program->diagnose()));
        // The test picture's bars, not a black window.
        QString shot;
        const bool bars = waitUntil(
            [&] {
                shot = screenshot(video, artifactsFolder(), QStringLiteral("video"));
                return !shot.isEmpty() && coloursAcross(shot) >= 5;
            },
            UiMs);
        QVERIFY2(bars, qPrintable(QStringLiteral("the video window shows no picture: ") + shot));
        QVERIFY(program->running());
        closePlayer(*program, main);
    }
};

QTEST_MAIN(TestVideoE2E)
#include "test_video_e2e.moc"
