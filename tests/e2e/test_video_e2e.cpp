// A video as a user meets it: loaded through the dialog and played in the built program, its
// pictures (made by the media helper, passed in shared memory) shown in a window of their own;
// and one only libav decodes, given on the command line of a first run (an empty cache: the
// helper brings libav in as it starts).

#include "support/MediaFixtures.h"
#include "support/PlayerDriver.h"

#include <QFileInfo>
#include <QImage>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <optional>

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
    QString libavClip;
    std::unique_ptr<Program> program;

private slots:
    void initTestCase()
    {
        KORVANE_REQUIRE_DESKTOP();
        QVERIFY(media.isValid());
        clip =
            fixtures::writeAvi(media.filePath(QStringLiteral("clip.avi")), 10000, 320, 240, false);
        QVERIFY(!clip.isEmpty());
        libavClip = fixtures::writeAvi(media.filePath(QStringLiteral("mpeg4.avi")), 10000, 320, 240,
                                       true, "avenc_mpeg4");
    }

    void cleanup()
    {
        if (QTest::currentTestFailed())
            screenshotScreen(artifactsFolder(),
                             QStringLiteral("%1-failed").arg(QTest::currentTestFunction()));
        program.reset();
    }

    void playsInItsWindow_data()
    {
        QTest::addColumn<bool>("libav");
        QTest::newRow("MJPEG, through the dialog") << false;
        QTest::newRow("MPEG-4 part 2, on the command line of a first run") << true;
    }
    void playsInItsWindow()
    {
        QFETCH(bool, libav);
        if (libav && libavClip.isEmpty())
            QSKIP("GStreamer cannot write MPEG-4 part 2 here");
        const QString file = libav ? libavClip : clip;
        const QString name = QFileInfo(file).fileName();
        program = std::make_unique<Program>();
        WindowId main = 0;
        if (libav) {
            // Played at once, as a file manager's double-click has it. Of the two windows the
            // file's name titles, the player is the one of the player's size.
            if (program->start(QStringLiteral(KORVANE_BINARY), {file})) {
                waitUntil(
                    [&] {
                        for (WindowId id : visibleWindows(program->pid(), name)) {
                            const std::optional<QRect> client = clientRect(id);
                            if (client && client->size() == PlayformLayout::Window)
                                main = id;
                        }
                        return main != 0 || !program->running();
                    },
                    3 * UiMs);
            }
            if (!main)
                QFAIL(qPrintable(QStringLiteral("no window titled %1; ").arg(name) +
                                 program->diagnose()));
        } else {
            main = startPlayer(*program);
            if (!main)
                QFAIL(
                    qPrintable(QStringLiteral("no window titled Korvane; ") + program->diagnose()));
            loadAndWait(*program, main, file);
            if (QTest::currentTestFailed())
                return;
            QVERIFY(clickAt(main, PlayButton));
        }

        // Titled by the file, as the main window is now.
        const WindowId video = program->waitForWindow(name, UiMs, {main});
        QVERIFY2(video, qPrintable(QStringLiteral("no video window; ") + program->diagnose()));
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
