// What the user hears and is told about files the helper plays, through the real helper and
// the desktop's sound server: files that are valid but unusual play or say why not, and a
// failure is one box.

#include "mediahost/RemoteMediaDevice.h"
#include "playback/ErrorReport.h"
#include "shell/Tplayform.h"
#include "support/ErrorCatcher.h"
#include "support/IsolatedConfig.h"
#include "support/MediaFixtures.h"
#include "support/ScriptedDialog.h"

#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>

namespace {

// The sound server's sink, as a user's session has it.
RemoteDeviceOptions desktopOutput(int timeoutMs = 5000)
{
    RemoteDeviceOptions options;
    options.device.videoSink = "fakesink";
    options.device.timeoutMs = timeoutMs;
    options.helperPath = QStringLiteral(KORVANE_MEDIA_HELPER);
    return options;
}

QString openFailure(RemoteMediaDevice& device, const QString& file)
{
    try {
        device.open(file);
    } catch (const EMCIDeviceError& e) {
        return e.message();
    }
    return {};
}

} // namespace

class TestHelperFailures : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(dir_.isValid()); }

    void extensibleWavePlays_data()
    {
        QTest::addColumn<uint>("mask");
        QTest::newRow("front left and right") << 0x3u;
        QTest::newRow("mask naming six channels") << 0x3Fu;
        QTest::newRow("no mask") << 0x0u;
    }
    void extensibleWavePlays()
    {
        QFETCH(uint, mask);
        const QString file = fixtures::writeExtensibleWav(path("wide.wav"), mask, 1500);
        QVERIFY(!file.isEmpty());
        RemoteMediaDevice device(desktopOutput());
        QSignalSpy notices(&device, &MediaDevice::notify);
        QCOMPARE(openFailure(device, file), QString());
        QVERIFY(qAbs(device.length() - 1500) <= 20);
        QVERIFY(device.play());
        QTRY_VERIFY_WITH_TIMEOUT(device.position() > 300, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(notices.size(), 1, 5000);
        QCOMPARE(notices.at(0).at(0).value<MediaNotice>(), MediaNotice::Successful);
    }

    // A frame-timed file is valid MIDI that the decoder cannot play: said so, not "damaged".
    void smpteTimedMidiIsNotSupported_data()
    {
        QTest::addColumn<int>("frames");
        for (const int frames : {24, 25, 29, 30})
            QTest::newRow(qPrintable(QStringLiteral("%1 frames").arg(frames))) << frames;
    }
    void smpteTimedMidiIsNotSupported()
    {
        QFETCH(int, frames);
        const QString file = fixtures::writeSmpteMidi(path("frames.mid"), frames);
        QVERIFY(!file.isEmpty());
        RemoteMediaDevice device(desktopOutput());
        QCOMPARE(openFailure(device, file),
                 file + QStringLiteral(" is a MIDI file timed in SMPTE frames, which Korvane does "
                                       "not support."));
        QVERIFY(!device.isOpen());
        // The same notes timed in ticks play.
        QCOMPARE(openFailure(device, fixtures::writeMidi(path("ticks.mid"), 4, 250)), QString());
    }

    // A helper that stops answering while a wave plays is found out by the tick that asks for
    // the position; the user gets that one report, not a second one from the rest of the tick.
    void helperLostDuringATickIsOneBox()
    {
        IsolatedConfig config;
        ErrorCatcher errors;
        const QString file = fixtures::writeSineWav(path("long.wav"), {{440, 20000}});
        QVERIFY(!file.isEmpty());
        RemoteDeviceOptions options = desktopOutput(2000);
        options.device.audioSink = "fakesink";
        auto owned = std::make_unique<RemoteMediaDevice>(options);
        RemoteMediaDevice* device = owned.get();
        auto dialog = std::make_unique<ScriptedDialog>();
        dialog->answer = file;
        Tplayform form(std::move(owned), std::move(dialog));
        form.show();
        guarded([&form] { form.Button1Click(); });
        QTRY_VERIFY(form.media().isOpen() && !form.media().opening());
        guarded([&form] { form.media().play(); });
        QTRY_VERIFY(device->position() > 100);
        const pid_t helper = device->helperPid();
        QCOMPARE(::kill(helper, SIGSTOP), 0);

        guarded([&form] { form.Timer1Timer(); });
        const QString lost =
            QStringLiteral("The media device stopped responding while playing long.wav.");
        QTRY_VERIFY(errors.shown.contains(lost));
        guarded([&form] { form.Timer1Timer(); }); // the next tick finds nothing open
        QCoreApplication::processEvents();
        QCOMPARE(errors.shown, QStringList{lost});
        ::kill(helper, SIGKILL); // killed already, unless the kernel still holds it
    }

    // A file that opens but whose sound never comes out (here the sound server's sink is
    // suspended, so what the sink is given never plays) is closed and reported once the time
    // limit has gone by without progress, instead of "playing" on in silence for good.
    void fileThatNeverPlaysIsReported()
    {
        const QByteArray sink = qgetenv("KORVANE_TEST_SINK");
        if (sink.isEmpty())
            QSKIP("needs the test desktop's sound server (scripts/with-desktop.sh)");
        const auto suspend = [&sink](bool on) {
            return QProcess::execute(QStringLiteral("pactl"),
                                     {QStringLiteral("suspend-sink"), QString::fromUtf8(sink),
                                      on ? QStringLiteral("1") : QStringLiteral("0")});
        };
        QCOMPARE(suspend(true), 0);
        const auto resume = qScopeGuard([&suspend] { suspend(false); });
        IsolatedConfig config;
        ErrorCatcher errors;
        const QString file = fixtures::writeSineWav(path("quiet.wav"), {{440, 30000}});
        QVERIFY(!file.isEmpty());
        auto dialog = std::make_unique<ScriptedDialog>();
        dialog->answer = file;
        Tplayform form(std::make_unique<RemoteMediaDevice>(desktopOutput()), std::move(dialog));
        form.show();
        guarded([&form] { form.Button1Click(); });
        QTRY_VERIFY(form.media().isOpen() && !form.media().opening());
        guarded([&form] { form.media().play(); });

        // A server that wakes a suspended sink for a new stream (PipeWire does) plays it.
        bool plays = false;
        QTRY_VERIFY_WITH_TIMEOUT(
            !errors.shown.isEmpty() ||
                (plays = form.media().isOpen() && form.media().position() > 2000),
            20000);
        if (plays)
            QSKIP("this sound server plays into a suspended sink");
        QCOMPARE(errors.shown,
                 QStringList{QStringLiteral("quiet.wav does not play: nothing of it came out for "
                                            "5 seconds, so it was closed.")});
        QVERIFY(!form.media().isOpen());
    }

private:
    QString path(const QString& name) const { return dir_.filePath(name); }

    QTemporaryDir dir_;
};

QTEST_MAIN(TestHelperFailures)
#include "test_helperfailures.moc"
