#include "device/VideoFrame.h"
#include "device/VideoOutput.h"
#include "mediahost/RemoteMediaDevice.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <cerrno>
#include <csignal>

namespace {

// Reads every pixel of each frame it is given, so that a frame over memory that is not there
// takes the test down.
class ReadingOutput : public VideoOutput
{
public:
    void showVideo(const QString&) override {}
    void present(const VideoFrame& frame) override
    {
        ++frames;
        for (int y = 0; y < frame.height(); ++y)
            for (int x = 0; x < frame.width(); ++x)
                sum += frame.row(y)[x];
    }
    void hideVideo() override {}

    int frames = 0;
    std::uint64_t sum = 0;
};

bool processGone(pid_t pid)
{
    return pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH;
}

} // namespace

// A helper taken over by a crafted file can say anything over its socket and hand over any
// descriptor. The window checks each message and each frame memory before it uses them: the
// stand-in helper here forges one (the rows say which), and the window must live on, kill that
// helper, report it as the helper's crash, and play the next file with a new helper.
class TestForgedHelper : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(dir_.isValid());
        for (const char* name : {"first.avi", "next.avi"}) {
            QFile file(dir_.filePath(QLatin1String(name)));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("RIFF\0\0\0\0AVI LIST", 16); // the stand-in reads nothing of it
        }
    }

    void wellFormedFrameIsShown()
    {
        ReadingOutput output;
        qputenv("KORVANE_FORGE", "valid frame");
        RemoteMediaDevice device(options(), &output);
        QSignalSpy notices(&device, &MediaDevice::notify);
        QSignalSpy lost(&device, &MediaDevice::lost);
        device.open(dir_.filePath(QStringLiteral("first.avi")));
        QVERIFY(device.play());
        QTRY_COMPARE(notices.size(), 1); // sent after the frame
        QCOMPARE(output.frames, 1);
        QCOMPARE(output.sum, std::uint64_t{0x7f7f7f7f} * 32 * 32);
        QCOMPARE(lost.size(), 0);
    }

    // The helper's own word that the file does not play closes the file, not the helper.
    void fileThatDoesNotPlayIsClosed()
    {
        qputenv("KORVANE_FORGE", "file that does not play");
        RemoteMediaDevice device(options());
        QSignalSpy lost(&device, &MediaDevice::lost);
        device.open(dir_.filePath(QStringLiteral("first.avi")));
        const pid_t helper = device.helperPid();
        QVERIFY(device.play());
        QTRY_COMPARE(lost.size(), 1);
        QCOMPARE(lost.at(0).at(0).toString(), QStringLiteral("first.avi does not play."));
        QVERIFY(!device.isOpen());
        QCOMPARE(device.helperPid(), helper);
        device.open(dir_.filePath(QStringLiteral("next.avi")));
        QVERIFY(device.isOpen());
    }

    void forgedMessageLosesTheHelper_data()
    {
        QTest::addColumn<QByteArray>("forgery");
        for (const char* name : {"slot size 2^62",
                                 "slots larger than the memory",
                                 "slot size not whole pages",
                                 "file the seal query fails on",
                                 "memory that can shrink",
                                 "pipe",
                                 "width 2^29",
                                 "rows past the slot",
                                 "stride past int",
                                 "stride of a part pixel",
                                 "negative stride",
                                 "slot past the last",
                                 "negative slot",
                                 "negative height",
                                 "generation never handed over",
                                 "notice past the last",
                                 "negative notice",
                                 "request from the helper",
                                 "failure without a text",
                                 "op past the last",
                                 "bytes after the end",
                                 "cut short",
                                 "text longer than the message",
                                 "datagram past the limit",
                                 "reply mode past the last",
                                 "reply negative mode",
                                 "reply negative length",
                                 "reply negative position"})
            QTest::newRow(name) << QByteArray(name);
    }

    void forgedMessageLosesTheHelper()
    {
        QFETCH(QByteArray, forgery);
        ReadingOutput output;
        qputenv("KORVANE_FORGE", forgery);
        RemoteMediaDevice device(options(), &output);
        QSignalSpy lost(&device, &MediaDevice::lost);
        device.open(dir_.filePath(QStringLiteral("first.avi")));
        const pid_t forger = device.helperPid();
        QVERIFY(device.play());
        // The forged reply answers the first position asked for while playing.
        QTRY_VERIFY_WITH_TIMEOUT((device.position(), !lost.isEmpty()), 5000);
        QCOMPARE(lost.size(), 1);
        QCOMPARE(lost.at(0).at(0).toString(),
                 QStringLiteral("The media device crashed while playing first.avi."));
        QCOMPARE(output.frames, 0);
        QVERIFY(!device.isOpen());
        QVERIFY(processGone(forger));

        // A new helper, already started, opens the next file.
        QVERIFY(device.helperPid() > 0);
        QVERIFY(device.helperPid() != forger);
        device.open(dir_.filePath(QStringLiteral("next.avi")));
        QVERIFY(device.isOpen());
        QCOMPARE(lost.size(), 1);
    }

    void cleanup() { qunsetenv("KORVANE_FORGE"); }

private:
    static RemoteDeviceOptions options()
    {
        RemoteDeviceOptions options;
        options.device.timeoutMs = 5000;
        options.helperPath = QStringLiteral(KORVANE_FORGED_HELPER);
        return options;
    }

    QTemporaryDir dir_;
};

QTEST_GUILESS_MAIN(TestForgedHelper)
#include "test_forgedhelper.moc"
