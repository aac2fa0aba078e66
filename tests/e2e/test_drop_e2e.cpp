// Files dragged from another program's window and dropped on the player, through the X
// server's drag-and-drop protocol: the player loads them as "Load file" does, or refuses.

#include "support/MediaFixtures.h"
#include "support/PlayerDriver.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>

using namespace korvane::e2e;

namespace {
constexpr double Low = 440;
constexpr double High = 880;
// A dropped file plays at once, with no time spent loaded before Play.
constexpr int OnsetMs = std::min(FirstSoundMs, 5000);
// Where the drag starts on the source window, and where it ends on the player: the time
// label, which takes no drag of its own.
const QPoint Grab{80, 45};
const QPoint OnThePlayer{100, 100};
} // namespace

class TestDropE2E : public QObject
{
    Q_OBJECT

    QTemporaryDir media;
    MonitorRecorder recorder;

private slots:
    void initTestCase()
    {
        KORVANE_REQUIRE_DESKTOP();
        QVERIFY(!fixtures::writeSineWav(media.filePath(QStringLiteral("low.wav")), {{Low, 20000}})
                     .isEmpty());
        QVERIFY(!fixtures::writeSineWav(media.filePath(QStringLiteral("high.wav")), {{High, 20000}})
                     .isEmpty());
        QVERIFY2(recorder.start(), qPrintable(recorder.error()));
    }

    void dropFromAnotherProgram_data()
    {
        // Items: names in the media folder (made absolute) or URLs as they are.
        QTest::addColumn<QStringList>("items");
        QTest::addColumn<QString>("loaded"); // the caption afterwards; empty: refused
        QTest::addColumn<double>("tone");
        QTest::newRow("a wave file") << QStringList{"low.wav"} << "low.wav" << Low;
        QTest::newRow("two files: the first")
            << QStringList{"high.wav", "low.wav"} << "high.wav" << High;
        QTest::newRow("a web address")
            << QStringList{"http://localhost/low.wav"} << QString() << 0.0;
        QTest::newRow("a folder") << QStringList{"."} << QString() << 0.0;
    }
    void dropFromAnotherProgram()
    {
        QFETCH(QStringList, items);
        QFETCH(QString, loaded);
        QFETCH(double, tone);
        QStringList args{QStringLiteral("60"), QStringLiteral("60")};
        for (const QString& item : items)
            args << (item.contains(QLatin1Char(':')) ? item
                                                     : QDir::cleanPath(media.filePath(item)));

        Program player;
        const WindowId main = startPlayer(player);
        QVERIFY2(main, qPrintable(player.describe()));
        Program source;
        QVERIFY(source.start(QStringLiteral(KORVANE_DRAG_SOURCE), args));
        const WindowId from = source.waitForWindow(QStringLiteral("Drag source"));
        QVERIFY2(from, qPrintable(source.describe()));
        QVERIFY(waitUntil([&] { return clientRect(main) && clientRect(from); }, 5000));

        // At once: in its fresh home the player is still scanning GStreamer's plug-ins, and its
        // window must answer the drag meanwhile.
        QVERIFY(dragToWindow(from, Grab, main, OnThePlayer));
        QVERIFY2(waitUntil([&] { return source.output().contains("dropped: "); }, 10000),
                 qPrintable(source.describe()));
        screenshot(main, artifactsFolder(),
                   QStringLiteral("dropped-%1").arg(QTest::currentDataTag()));
        const QByteArray answer = source.output().trimmed();

        if (loaded.isEmpty()) {
            QCOMPARE(answer, QByteArray("dropped: none"));
            QTest::qWait(500);
            QCOMPARE(windowTitle(main), QStringLiteral("Korvane"));
            // Nothing was opened: Play does not respond.
            QVERIFY(clickAt(main, PlayButton));
            QVERIFY(isSilent(recorder.record(1500)));
        } else {
            QCOMPARE(answer, QByteArray("dropped: copy"));
            waitForLoaded(player, main, loaded);
            if (QTest::currentTestFailed())
                return;
            playAndHear(player, main, recorder, tone, OnsetMs);
            if (QTest::currentTestFailed())
                return;
        }
        closePlayer(player, main);
    }
};

QTEST_GUILESS_MAIN(TestDropE2E)
#include "test_drop_e2e.moc"
