// What a file wants of the plug-ins, told from its first bytes: an AVI of a codec only libav
// decodes wants it, one the first plug-ins play does not, nor does any other kind of file; a
// head cut anywhere is read only as far as it goes.

#include "device/CodecSniff.h"
#include "support/MediaFixtures.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

using mediahost::sniff::wantsLibav;

namespace {

std::vector<unsigned char> bytesOf(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray data = file.readAll();
    return {data.begin(), data.end()};
}

} // namespace

class TestCodecSniff : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void tellsWhetherAFileWantsLibav_data();
    void tellsWhetherAFileWantsLibav();
    void readsACutHeadOnlyAsFarAsItGoes();

private:
    QString path(const QString& name) const { return media_.filePath(name); }

    QTemporaryDir media_;
    bool hasLibav_ = false;
};

void TestCodecSniff::initTestCase()
{
    QVERIFY(media_.isValid());
    QVERIFY(!fixtures::writeAvi(path("mjpeg-sound.avi"), 200).isEmpty());
    QVERIFY(!fixtures::writeAvi(path("mjpeg.avi"), 200, 160, 120, false).isEmpty());
    QVERIFY(!fixtures::writeAvi(path("raw.avi"), 200, 160, 120, true,
                                "videoconvert ! video/x-raw,format=I420")
                 .isEmpty());
    QVERIFY(!fixtures::writeSineWav(path("tone.wav"), {{440, 200}}).isEmpty());
    QVERIFY(!fixtures::writeMidi(path("tune.mid"), 1, 100).isEmpty());
    hasLibav_ =
        !fixtures::writeAvi(path("mpeg4.avi"), 200, 160, 120, false, "avenc_mpeg4").isEmpty() &&
        !fixtures::writeAvi(path("mpeg4-sound.avi"), 200, 160, 120, true, "avenc_mpeg4").isEmpty();
}

void TestCodecSniff::tellsWhetherAFileWantsLibav_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("wanted");
    QTest::newRow("MJPEG and PCM AVI") << QStringLiteral("mjpeg-sound.avi") << false;
    QTest::newRow("MJPEG AVI, no sound") << QStringLiteral("mjpeg.avi") << false;
    QTest::newRow("raw I420 and PCM AVI") << QStringLiteral("raw.avi") << false;
    QTest::newRow("MPEG-4 part 2 AVI") << QStringLiteral("mpeg4.avi") << true;
    QTest::newRow("MPEG-4 part 2 and PCM AVI") << QStringLiteral("mpeg4-sound.avi") << true;
    QTest::newRow("wave (RIFF, not AVI)") << QStringLiteral("tone.wav") << false;
    QTest::newRow("MIDI") << QStringLiteral("tune.mid") << false;
}

void TestCodecSniff::tellsWhetherAFileWantsLibav()
{
    QFETCH(QString, file);
    QFETCH(bool, wanted);
    if (wanted && !hasLibav_)
        QSKIP("GStreamer cannot write this file here");
    const int fd = ::open(QFile::encodeName(path(file)).constData(), O_RDONLY | O_CLOEXEC);
    QVERIFY(fd >= 0);
    QCOMPARE(wantsLibav(fd), wanted);
    // Read where it lies, not from the descriptor's offset, which stays where it was.
    QCOMPARE(::lseek(fd, 0, SEEK_CUR), off_t(0));
    ::close(fd);
}

// Every chunk of a head cut short claims more than is there; none is read past the cut (the
// sanitizer build sees any such read), and the answer comes once the picture's header is in
// and stays as more of the file comes.
void TestCodecSniff::readsACutHeadOnlyAsFarAsItGoes()
{
    if (!hasLibav_)
        QSKIP("GStreamer cannot write an MPEG-4 AVI here");
    const std::vector<unsigned char> whole = bytesOf(path("mpeg4-sound.avi"));
    QVERIFY(whole.size() > 4096);
    std::size_t firstWanted = 0;
    for (std::size_t size = 0; size <= 4096; ++size) {
        // A copy of its own, so that a read past the cut is a read past the block.
        const std::vector<unsigned char> head(whole.begin(),
                                              whole.begin() + static_cast<std::ptrdiff_t>(size));
        const bool wanted = wantsLibav(std::span<const unsigned char>(head.data(), head.size()));
        if (firstWanted != 0)
            QVERIFY2(wanted, qPrintable(QStringLiteral("cut at %1").arg(size)));
        else if (wanted)
            firstWanted = size;
    }
    QVERIFY2(firstWanted > 12 && firstWanted < 4096, qPrintable(QString::number(firstWanted)));
}

QTEST_GUILESS_MAIN(TestCodecSniff)
#include "test_codecsniff.moc"
