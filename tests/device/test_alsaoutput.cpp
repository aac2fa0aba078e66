// Without a sound server the device plays through ALSA, as GStreamer's own choice of output
// would; with neither, it says so. ALSA is given a configuration of the test's own: its
// default device writes what it plays to a file (or does not exist at all).

#include "gstdevice/GstMediaDevice.h"
#include "support/MediaFixtures.h"

#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

class AlsaOutputTest : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    QString tone;

    // The default device as ALSA's whole configuration; the sound server is not there.
    void useAlsaDefault(const QByteArray& device)
    {
        const QString config = dir.filePath(QStringLiteral("asound-%1.conf").arg(++configs_));
        QFile file(config);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("pcm.!default " + device + "\n");
        file.close();
        qputenv("ALSA_CONFIG_PATH", QFile::encodeName(config));
        qputenv("PULSE_SERVER", QFile::encodeName(QStringLiteral("unix:") +
                                                  dir.filePath(QStringLiteral("no-server"))));
    }
    int configs_ = 0;

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        tone = fixtures::writeSineWav(dir.filePath(QStringLiteral("tone.wav")), {{440, 500}});
        QVERIFY(!tone.isEmpty());
        qputenv("PULSE_CLIENTCONFIG", QFile::encodeName(dir.filePath(QStringLiteral("none"))));
        qputenv("PULSE_RUNTIME_PATH", QFile::encodeName(dir.filePath(QStringLiteral("none"))));
    }

    void playsThroughAlsaWithoutASoundServer()
    {
        const QString written = dir.filePath(QStringLiteral("played.raw"));
        useAlsaDefault("{ type file slave.pcm { type null } file \"" + QFile::encodeName(written) +
                       "\" format \"raw\" }");
        GstMediaDevice dev(GstDeviceOptions{});
        dev.open(tone);
        QSignalSpy notices(&dev, &MediaDevice::notify);
        QVERIFY(dev.play());
        QTRY_VERIFY_WITH_TIMEOUT(!notices.isEmpty(), 5000);
        QCOMPARE(notices.at(0).at(0).value<MediaNotice>(), MediaNotice::Successful);
        dev.close();
        // Half a second of 16-bit sound, whatever channels ALSA took it in.
        QVERIFY2(QFileInfo(written).size() >= 44100, qPrintable(written));
    }

    void noOutputAtAllIsAnError()
    {
        useAlsaDefault("{ type hw card 63 }");
        GstMediaDevice dev(GstDeviceOptions{});
        try {
            dev.open(tone);
            QFAIL("opened without any sound output");
        } catch (const EMCIDeviceError& e) {
            QVERIFY2(e.message().startsWith(QLatin1String("No sound output is available")),
                     qPrintable(e.message()));
        }
        QVERIFY(!dev.isOpen());
    }
};

QTEST_GUILESS_MAIN(AlsaOutputTest)
#include "test_alsaoutput.moc"
