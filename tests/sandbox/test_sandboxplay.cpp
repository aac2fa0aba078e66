// The real thing: a process that has started GStreamer and entered the media helper's sandbox
// is handed a wave, a MIDI and an AVI file as descriptors, and plays each to its end through
// the test desktop's sound server. The MIDI goes through fluidsynth, whose sound font is read
// only once the sandbox is up. ALSA, the device's other output, reads its configuration after
// the sandbox is up too (here its default device is the sound server, through its plug-in).

#include "SandboxProbe.h"
#include "support/MediaFixtures.h"

#include <QTemporaryDir>
#include <QtTest>

using sandboxtest::ProbeRun;
using sandboxtest::runProbe;

class SandboxPlayTest : public QObject
{
    Q_OBJECT

private slots:
    void playsHandedOverFilesToTheEnd_data()
    {
        QTest::addColumn<QString>("sink");
        QTest::addColumn<QStringList>("kinds");
        QTest::newRow("pulsesink") << "pulsesink" << QStringList{"wav", "mid", "avi"};
        QTest::newRow("alsasink") << "alsasink" << QStringList{"wav"};
    }

    void playsHandedOverFilesToTheEnd()
    {
        QFETCH(QString, sink);
        QFETCH(QStringList, kinds);
        if (qEnvironmentVariableIsEmpty("KORVANE_TEST_SINK"))
            QSKIP("needs the test desktop's sound server (scripts/with-desktop.sh)");
        // In /tmp, which the sandboxed process cannot open by name.
        QTemporaryDir dir(QStringLiteral("/tmp/korvane-sandboxplay-XXXXXX"));
        QVERIFY(dir.isValid());
        struct Case
        {
            QString file;
            QStringList elements; // what must have played it
        };
        std::vector<Case> cases;
        if (kinds.contains(QLatin1String("wav")))
            cases.push_back(
                {fixtures::writeSineWav(dir.filePath(QStringLiteral("tone.wav")), {{440, 400}}),
                 {QStringLiteral("wavparse"), sink}});
        if (kinds.contains(QLatin1String("mid")))
            cases.push_back({fixtures::writeMidi(dir.filePath(QStringLiteral("tune.mid")), 2, 250),
                             {QStringLiteral("midiparse"), QStringLiteral("fluiddec"), sink}});
        if (kinds.contains(QLatin1String("avi")))
            cases.push_back(
                {fixtures::writeAvi(dir.filePath(QStringLiteral("clip.avi")), 600, 160, 120),
                 {QStringLiteral("avidemux"), sink}});
        QStringList args{QStringLiteral("play"), QStringLiteral("sink=") + sink};
        for (const Case& c : cases) {
            QVERIFY(!c.file.isEmpty());
            args << c.file;
        }

        const ProbeRun run = runProbe(args, QProcessEnvironment::systemEnvironment(), 60000);
        QVERIFY2(run.finished, qPrintable(run.describe()));
        for (size_t i = 0; i < cases.size(); ++i) {
            const auto match =
                QRegularExpression(QStringLiteral("^file %1 (eos|error) (.*)$").arg(i),
                                   QRegularExpression::MultilineOption)
                    .match(run.out);
            QVERIFY2(match.hasMatch(), qPrintable(run.describe()));
            QVERIFY2(match.captured(1) == QLatin1String("eos"),
                     qPrintable(cases[i].file + ": " + match.captured(2) + "; " + run.describe()));
            const QStringList used = match.captured(2).split(QLatin1Char(','), Qt::SkipEmptyParts);
            for (const QString& element : cases[i].elements)
                QVERIFY2(used.contains(element),
                         qPrintable(cases[i].file + " played without " + element + ": " +
                                    used.join(QLatin1Char(' '))));
        }
        QCOMPARE(run.exitCode, 0);
    }
};

QTEST_GUILESS_MAIN(SandboxPlayTest)
#include "test_sandboxplay.moc"
