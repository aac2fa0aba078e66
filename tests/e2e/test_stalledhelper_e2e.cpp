// A media helper that answers nothing for a while (stopped here, as one deep in a decoder or
// paged out would be, for less than the device's time limit) holds up neither the monitor's
// tick nor the desktop's reads: MPRIS answers, a click on the window takes effect, and when the
// helper goes on the same helper plays and pauses as before.

#include "support/MediaFixtures.h"
#include "support/PlayerDriver.h"
#include "support/SessionBus.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <csignal>
#include <memory>

using namespace korvane::e2e;

namespace {
constexpr double ToneHz = 440;
// Several of the monitor's ticks, and less than the device's time limit (8 s), after which a
// helper silent while playing is taken as stuck.
constexpr int StalledMs = 5000;

// The program's media helper: its child process of that name.
pid_t helperOf(qint64 program)
{
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString& entry : entries) {
        bool number = false;
        const pid_t pid = entry.toInt(&number);
        if (!number)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        // "pid (comm) state ppid ...": the name may hold spaces, so read from its last ')'.
        const qsizetype close = line.lastIndexOf(')');
        const QList<QByteArray> fields = line.mid(close + 2).split(' ');
        if (fields.size() > 1 && fields[1].toLongLong() == program &&
            line.mid(line.indexOf('(') + 1, close - line.indexOf('(') - 1) == "korvane-media")
            return pid;
    }
    return 0;
}
} // namespace

class TestStalledHelperE2E : public QObject
{
    Q_OBJECT

    std::unique_ptr<PrivateSessionBus> bus;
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

private slots:
    void initTestCase()
    {
        KORVANE_REQUIRE_DESKTOP();
        bus = std::make_unique<PrivateSessionBus>();
        QVERIFY2(bus->failure.isEmpty(), qPrintable(bus->failure));
        tone =
            fixtures::writeSineWav(media.filePath(QStringLiteral("a440.wav")), {{ToneHz, 60000}});
        QVERIFY(!tone.isEmpty());
        QVERIFY2(recorder.start(), qPrintable(recorder.error()));
    }

    void ticksAndReadsGoOnWhileTheHelperIsSilent()
    {
        Program program;
        const WindowId main = startPlayer(program);
        QVERIFY2(main, qPrintable(program.describe()));
        QVERIFY2(waitUntil([] { return ask({"status"}) == QLatin1String("Stopped"); }, UiMs),
                 qPrintable(ask({"status"}) + program.describe()));
        QVERIFY(playerctl({"open", QUrl::fromLocalFile(tone).toString()}).ok());
        QVERIFY2(waitUntil([] { return ask({"status"}) == QLatin1String("Playing"); }, UiMs),
                 qPrintable(ask({"status"}) + program.describe()));
        const SoundVerdict heard = listenForTone(recorder, ToneHz, FirstSoundMs);
        QVERIFY2(hears(heard, ToneHz), qPrintable(whyNotHeard(program, main, heard)));
        const pid_t helper = helperOf(program.pid());
        QVERIFY(helper > 0);

        QCOMPARE(ask({"loop"}), QStringLiteral("None"));
        QVERIFY(::kill(helper, SIGSTOP) == 0);
        QElapsedTimer stalled;
        stalled.start();
        QString unanswered;
        bool clicked = false;
        bool repeats = false;
        while (stalled.elapsed() < StalledMs && unanswered.isEmpty()) {
            // Every read is answered, from what the helper told before it stopped.
            const QString status = ask({"status"});
            const QString position = ask({"position"});
            if (status != QLatin1String("Playing") || position.startsWith(QLatin1String("fail")))
                unanswered = status + QLatin1Char(' ') + position;
            // Once a tick has come since the helper stopped, the window still takes a click.
            if (!clicked && stalled.elapsed() >= 1500)
                clicked = clickAt(main, RepeatBox);
            repeats = repeats || (clicked && ask({"loop"}) == QLatin1String("Track"));
            QTest::qWait(250);
        }
        ::kill(helper, SIGCONT);
        QVERIFY2(unanswered.isEmpty(), qPrintable(unanswered + program.describe()));
        QVERIFY(clicked);
        QVERIFY2(repeats, "the repeat box took the click only once the helper went on");
        QVERIFY2(program.running(), qPrintable(program.describe()));
        QCOMPARE(boxesShown(program, main), QString());
        QCOMPARE(helperOf(program.pid()), helper);

        // The same helper goes on: the position moves again, and a pause is heard.
        const double before = ask({"position"}).toDouble();
        QVERIFY2(waitUntil([&] { return ask({"position"}).toDouble() > before + 1.0; }, UiMs),
                 qPrintable(ask({"position"})));
        QVERIFY(playerctl({"pause"}).ok());
        QVERIFY2(isSilent(listenForSilence(recorder, 5000)), "sound after playerctl pause");
        QCOMPARE(ask({"status"}), QStringLiteral("Paused"));
        QCOMPARE(helperOf(program.pid()), helper);
        closePlayer(program, main);
    }

    void cleanupTestCase() { recorder.stop(); }
};

QTEST_GUILESS_MAIN(TestStalledHelperE2E)
#include "test_stalledhelper_e2e.moc"
