// The desktop's own MPRIS client, playerctl, against the real program on the desk's session
// bus, heard through the sound server.

#include "support/MediaFixtures.h"
#include "support/PlayerDriver.h"

#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

using namespace korvane::e2e;

namespace {
constexpr double ToneHz = 440;
constexpr int StopMs = 5000;
const QString kTitle = QStringLiteral("Concert A");
} // namespace

class TestPlayerctlE2E : public QObject
{
    Q_OBJECT

    QTemporaryDir media;
    QString tone;
    MonitorRecorder recorder;

    static ToolResult playerctl(const QStringList& args)
    {
        return runTool(QStringLiteral("playerctl"), QStringList{"--player=korvane"} + args);
    }
    static QString ask(const QStringList& args)
    {
        const ToolResult r = playerctl(args);
        return r.ok() ? QString::fromUtf8(r.out).trimmed()
                      : QStringLiteral("failed: ") + r.describe();
    }
    void expectTone(Program& program, WindowId main, const char* what)
    {
        const SoundVerdict heard = listenForTone(recorder, ToneHz, FirstSoundMs);
        if (!hears(heard, ToneHz))
            QFAIL(qPrintable(QStringLiteral("440 Hz not heard %1: ").arg(QLatin1String(what)) +
                             whyNotHeard(program, main, heard)));
    }

private slots:
    void initTestCase()
    {
        KORVANE_REQUIRE_DESKTOP();
        QVERIFY2(!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"),
                 "the desk's session has no bus");
        tone = fixtures::writeTitledWav(media.filePath(QStringLiteral("a440.wav")), kTitle,
                                        {{ToneHz, 20000}});
        QVERIFY(!tone.isEmpty());
        QVERIFY2(recorder.start(), qPrintable(recorder.error()));
    }

    void drivenByPlayerctl()
    {
        Program program;
        const WindowId main = startPlayer(program);
        QVERIFY2(main, qPrintable(program.describe()));
        QVERIFY2(waitUntil([] { return ask({"status"}) == QLatin1String("Stopped"); }, UiMs),
                 qPrintable(ask({"status"}) + program.describe()));

        // Nothing loaded: CanPlay says so and playerctl does not ask; the user gets no box.
        QVERIFY2(!playerctl({"play"}).ok(), "playerctl play with nothing loaded succeeded");
        QTest::qWait(500);
        QCOMPARE(boxesShown(program, main), QString());
        QCOMPARE(ask({"status"}), QStringLiteral("Stopped"));

        // A web address is refused; a local file is loaded and played.
        const ToolResult web = playerctl({"open", "http://example.org/a440.wav"});
        QVERIFY2(!web.ok() && web.err.contains("InvalidArgs"), qPrintable(web.describe()));
        QCOMPARE(windowTitle(main), QStringLiteral("Korvane"));
        QVERIFY(playerctl({"open", QUrl::fromLocalFile(tone).toString()}).ok());
        QVERIFY2(program.waitForTitle(main, QStringLiteral("a440.wav"), UiMs),
                 qPrintable(windowTitle(main)));
        expectTone(program, main, "after playerctl open");
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(ask({"status"}), QStringLiteral("Playing"));
        QVERIFY2(waitUntil(
                     [] {
                         return ask({"metadata", "title"}) == kTitle;
                     },
                     UiMs),
                 qPrintable(ask({"metadata", "title"})));
        QCOMPARE(ask({"metadata", "mpris:length"}), QStringLiteral("20000000"));

        // Volume is the sound's level: half of it is heard.
        const double full =
            measure(recorder.record(500), MonitorRecorder::Rate, ToneHz).toneAmplitude;
        QVERIFY(playerctl({"volume", "0.5"}).ok());
        QCOMPARE(ask({"volume"}).toDouble(), 0.5);
        QTest::qWait(300);
        const double half =
            measure(recorder.record(500), MonitorRecorder::Rate, ToneHz).toneAmplitude;
        QVERIFY2(
            half < 0.7 * full && half > 0.3 * full,
            qPrintable(
                QStringLiteral("amplitude %1 at full volume, %2 at half").arg(full).arg(half)));

        // A jump, and where it lands.
        QVERIFY(playerctl({"position", "12"}).ok());
        QVERIFY2(waitUntil([] { return ask({"position"}).toDouble() >= 12.0; }, UiMs),
                 qPrintable(ask({"position"})));
        QVERIFY(ask({"position"}).toDouble() < 15.0);

        QVERIFY(playerctl({"loop", "Track"}).ok());
        QCOMPARE(ask({"loop"}), QStringLiteral("Track"));
        // No shuffle to read or set.
        QVERIFY(!playerctl({"shuffle"}).ok());
        QVERIFY(!playerctl({"shuffle", "On"}).ok());

        QVERIFY(playerctl({"pause"}).ok());
        QVERIFY2(isSilent(listenForSilence(recorder, StopMs)), "sound after playerctl pause");
        QCOMPARE(ask({"status"}), QStringLiteral("Paused"));
        QVERIFY(playerctl({"play"}).ok());
        expectTone(program, main, "after playerctl play");
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(boxesShown(program, main), QString());
        closePlayer(program, main);
    }

    void cleanupTestCase() { recorder.stop(); }
};

QTEST_GUILESS_MAIN(TestPlayerctlE2E)
#include "test_playerctl_e2e.moc"
