// Damaged and odd files through the real device: each is refused with a clear text or, when it
// opens, its play comes to an end; nothing hangs or crashes, and a good file plays afterwards.

#include "device/GstMediaDevice.h"
#include "support/ChildProcess.h"
#include "support/DamagedMedia.h"
#include "support/MediaFixtures.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>
#include <cstdio>
#include <gst/gst.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The child run for the unreadable file when the tests run as root.
constexpr char OpenAsUserFlag[] = "--open-as-user";

// Both output names are GStreamer's fakesink, an element that throws away what reaches it, so the
// tests need neither a sound card nor a display.
GstDeviceOptions fakeSinks()
{
    return {"fakesink", "fakesink", 5000};
}

// What the device says when it refuses a file: each text tells the user what is wrong.
const QStringList ClearReasons{
    QStringLiteral("is empty, not a media file"),
    QStringLiteral("is not a media file Korvane can play, or it is damaged"),
    QStringLiteral("is a folder, not a media file"),
    QStringLiteral("is not a regular file"),
    QStringLiteral("Permission denied: cannot read"),
    QStringLiteral("cannot be read ("),
    QStringLiteral("No decoder is installed for"),
};

// A refusal passes only when it holds the path exactly as it was given to open and at least one
// text of ClearReasons. A reworded refusal in the device therefore needs its new wording in that
// list.
bool isClear(const QString& message, const QString& path)
{
    if (!message.contains(path))
        return false;
    return std::any_of(ClearReasons.begin(), ClearReasons.end(),
                       [&](const QString& reason) { return message.contains(reason); });
}

// Each value picks one branch of the switch in damagedFile, which makes the bad file. A new value
// needs a branch there and a row in damagedFile_data, or it is not tested.
enum class Damage
{
    Empty,
    Text,
    WavHeaderOnly,
    WavOverstated,
    WavScrambled,
    MidiScrambled,
    AviScrambled,
    MidiBrokenLengths,
    AviBrokenIndex,
    Folder,
    Pipe,
};

// What happens to the file 300 ms into its play; changedWhilePlaying carries it out on a copy of
// the long wave.
enum class WhilePlaying
{
    Deleted,
    Truncated,
    CutToHeader,
};

// An IMA ADPCM wave of silent blocks whose header says `channels`: a decoder is installed for
// the kind, but none for 9 channels of it.
bool writeImaAdpcm(const QString& path, quint16 channels)
{
    // The block sizes fit one channel: 4 header bytes carry the first sample, the other 252 bytes
    // hold two 4-bit samples each, and 1 + 504 = 505. They stay so whatever `channels` says, so
    // the channel count is the one field that varies.
    constexpr quint16 BlockAlign = 256;
    constexpr quint16 SamplesPerBlock = 505;
    constexpr quint32 Rate = 22050;
    constexpr int Blocks = 40;
    QByteArray data(Blocks * BlockAlign, '\0');
    QByteArray fmt;
    QDataStream f(&fmt, QIODevice::WriteOnly);
    f.setByteOrder(QDataStream::LittleEndian);
    // The bytes per second follow from the block: 22050 * 256 / 505 gives 11177 in whole numbers.
    // The 2 counts the extra bytes after it, which are SamplesPerBlock itself, so the chunk's body
    // is 20 bytes long.
    f << quint16(0x11) << channels << Rate << quint32(Rate * BlockAlign / SamplesPerBlock)
      << BlockAlign << quint16(4) << quint16(2) << SamplesPerBlock;
    QByteArray file;
    QDataStream out(&file, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);
    out.writeRawData("RIFF", 4);
    // RIFF counts what follows its own 8 bytes: "WAVE", then both chunks with their 8-byte heads.
    // Here that is 4 + 8 + 20 + 8 + 10240 = 10280, in a file of 10288 bytes.
    out << quint32(4 + 8 + fmt.size() + 8 + data.size());
    out.writeRawData("WAVEfmt ", 8);
    out << quint32(fmt.size());
    // Raw writes are needed for texts and byte arrays: QDataStream's << would put a length of its
    // own before them and shift all that follows.
    out.writeRawData(fmt.constData(), int(fmt.size()));
    out.writeRawData("data", 4);
    out << quint32(data.size());
    out.writeRawData(data.constData(), int(data.size()));
    QFile disk(path);
    // A short write counts as a failure too, so a test does not go on with a half-made file.
    return disk.open(QIODevice::WriteOnly) && disk.write(file) == file.size();
}

// An 8-bit mono wave whose data chunk has an odd length and its pad byte: GStreamer's parser
// stops at the byte after it and gives no sound at all.
bool writeOddEightBitWave(const QString& path)
{
    constexpr quint32 Rate = 11025;
    // Three seconds make 33075 bytes, an odd number, which is the point of this file. 0x80 is the
    // middle of unsigned 8-bit sound, so the wave is silent.
    QByteArray data(int(Rate) * 3, char(0x80));
    QByteArray file;
    QDataStream out(&file, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);
    out.writeRawData("RIFF", 4);
    // The pad byte belongs to the RIFF size but not to the data chunk's own: 4 + 24 + 8 + 33075 +
    // 1 = 33112 here, and 33075 below. The 24 is the format chunk, an 8-byte head and 16 bytes of
    // fields.
    out << quint32(4 + 24 + 8 + data.size() + 1);
    out.writeRawData("WAVEfmt ", 8);
    out << quint32(16) << quint16(1) << quint16(1) << Rate << Rate << quint16(1) << quint16(8);
    out.writeRawData("data", 4);
    out << quint32(data.size());
    out.writeRawData(data.constData(), int(data.size()));
    out << quint8(0);
    QFile disk(path);
    return disk.open(QIODevice::WriteOnly) && disk.write(file) == file.size();
}

// The AVI with its video's codec renamed to one nobody knows.
bool renameAviCodec(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        return false;
    QByteArray bytes = file.readAll();
    // An AVI without this code would stay as it was and play; failing here shows that the fixture
    // has changed its codec.
    if (bytes.count("MJPG") == 0)
        return false;
    // Old and new code are both four bytes long, so no size or offset in the AVI moves, and
    // writing from the start covers the old content completely.
    bytes.replace("MJPG", "QZQZ");
    return file.seek(0) && file.write(bytes) == bytes.size();
}

// The notice is the signal's first argument. The index must exist, so callers wait for the spy's
// count to rise before they ask.
MediaNotice noticeAt(const QSignalSpy& spy, int index)
{
    return spy.at(index).at(0).value<MediaNotice>();
}

// Opens path on the device and prints what happened: 0 and the text for a refusal, 1 when it
// opened after all.
int openAsUser(const char* path)
{
    GstMediaDevice device(fakeSinks());
    try {
        // The argument arrives as the file system's own bytes; decodeName undoes the
        // encodeName-like step QProcess took when it passed the path on.
        device.open(QFile::decodeName(path));
    } catch (const EMCIDeviceError& error) {
        // Written as UTF-8 because unreadableFile reads the child's output back as UTF-8. Standard
        // output carries this one line and the exit code carries the verdict.
        std::printf("%s\n", error.message().toUtf8().constData());
        return 0;
    }
    std::printf("opened\n");
    return 1;
}

} // namespace

// The test tables keep their cells as QVariant, so both enums must be known as metatypes before
// addColumn and QFETCH use them. The macro specialises a template of Qt's and so has to stand
// outside the unnamed namespace.
Q_DECLARE_METATYPE(Damage)
Q_DECLARE_METATYPE(WhilePlaying)

class TestBadMedia : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    // Qt Test pairs the functions by name: the one ending in _data fills the table, and its
    // partner then runs once for each row.
    void damagedFile_data();
    void damagedFile();
    void unreadableFile();
    void changedWhilePlaying_data();
    void changedWhilePlaying();
    void messageSaysWhatHappened_data();
    void messageSaysWhatHappened();

private:
    QString path(const QString& name) const { return dir_.filePath(name); }
    // The device is still good: a sound file opens and plays to its end.
    void goodFilePlays(GstMediaDevice& device);

    // Holds the good files and the damaged copies, and is deleted with its content when the test
    // object goes.
    QTemporaryDir dir_;
    QString wav_;
    QString afterWav_; // played after each bad file: short, its end is what counts
    // Three seconds long, so that a change made 300 ms into the play still has most of the sound
    // ahead of it.
    QString longWav_;
    QString midi_;
    QString avi_;
};

void TestBadMedia::initTestCase()
{
    QVERIFY(dir_.isValid());
    // gst_init would end the whole process when it fails; the checking form lets the test report
    // it instead.
    QVERIFY(gst_init_check(nullptr, nullptr, nullptr));
    if (qEnvironmentVariableIsEmpty("GST_DEBUG"))
        gst_debug_remove_log_function(gst_debug_log_default); // damaged files make noise
    wav_ = fixtures::writeSineWav(path("good.wav"), {{440, 600}});
    afterWav_ = fixtures::writeSineWav(path("after.wav"), {{440, 150}});
    longWav_ = fixtures::writeSineWav(path("long.wav"), {{440, 3000}});
    midi_ = fixtures::writeMidi(path("good.mid"), 4, 250);
    avi_ = fixtures::writeAvi(path("good.avi"), 1000);
    // A fixture that came out empty stops the run here, for otherwise its missing file would look
    // like a refusal by the device in the later cases.
    QVERIFY(!wav_.isEmpty() && !afterWav_.isEmpty() && !longWav_.isEmpty() && !midi_.isEmpty() &&
            !avi_.isEmpty());
}

void TestBadMedia::goodFilePlays(GstMediaDevice& device)
{
    // Opens on the device as the case before left it, whether the bad file was refused, ended or
    // stopped. A failed check in here returns only from this helper, but Qt Test still counts the
    // running test as failed.
    device.open(afterWav_);
    QCOMPARE(device.length(), 150);
    // Made anew before play, so it misses no early notice and holds none from the file before.
    QSignalSpy spy(&device, &MediaDevice::notify);
    QVERIFY(device.play());
    QVERIFY(QTest::qWaitFor([&] { return spy.count() > 0; }, 5000));
    QCOMPARE(noticeAt(spy, 0), MediaNotice::Successful);
    // After its natural end the device has to stay at the full length and not jump back to 0.
    QCOMPARE(device.position(), 150);
}

void TestBadMedia::damagedFile_data()
{
    QTest::addColumn<Damage>("damage");
    QTest::addColumn<QString>("name");

    QTest::newRow("empty") << Damage::Empty << "empty.wav";
    QTest::newRow("text named .wav") << Damage::Text << "list.wav";
    QTest::newRow("wav cut after its header") << Damage::WavHeaderOnly << "header.wav";
    QTest::newRow("wav declaring more data") << Damage::WavOverstated << "overstated.wav";
    QTest::newRow("wav with noise inside") << Damage::WavScrambled << "noisy.wav";
    QTest::newRow("mid with noise inside") << Damage::MidiScrambled << "noisy.mid";
    QTest::newRow("avi with noise inside") << Damage::AviScrambled << "noisy.avi";
    QTest::newRow("mid with broken chunk lengths") << Damage::MidiBrokenLengths << "chunks.mid";
    QTest::newRow("avi with broken index") << Damage::AviBrokenIndex << "index.avi";
    // This row and the next can share a name because damagedFile makes a fresh folder for each
    // row.
    QTest::newRow("folder named .wav") << Damage::Folder << "x.wav";
    QTest::newRow("named pipe named .wav") << Damage::Pipe << "x.wav";
}

void TestBadMedia::damagedFile()
{
    QFETCH(Damage, damage);
    QFETCH(QString, name);

    // A folder per row keeps the name free: QFile::copy refuses to overwrite, and neither a folder
    // nor a pipe could be made over an existing x.wav.
    QTemporaryDir here(dir_.filePath(QStringLiteral("case-XXXXXX")));
    QVERIFY(here.isValid());
    const QString file = here.filePath(name);
    const auto copyOf = [&](const QString& good) { return QFile::copy(good, file); };
    switch (damage) {
    case Damage::Empty:
        // Opening for writing creates the file, and the temporary QFile closes it at the end of
        // the statement, leaving 0 bytes.
        QVERIFY(QFile(file).open(QIODevice::WriteOnly));
        break;
    case Damage::Text:
        QVERIFY(damaged::writeText(file));
        break;
    case Damage::WavHeaderOnly:
        // A plain PCM wave has 44 bytes before its sound: 12 for RIFF and WAVE, 24 for the format
        // chunk and 8 for the head of the data chunk.
        QVERIFY(copyOf(wav_) && damaged::cutAt(file, 44));
        break;
    case Damage::WavOverstated:
        QVERIFY(copyOf(wav_) && damaged::overstateWavData(file));
        break;
    case Damage::WavScrambled:
        QVERIFY(copyOf(wav_) && damaged::scrambleMiddle(file, 8000));
        break;
    case Damage::MidiScrambled:
        QVERIFY(copyOf(midi_) && damaged::scrambleMiddle(file, 16));
        break;
    case Damage::AviScrambled:
        QVERIFY(copyOf(avi_) && damaged::scrambleMiddle(file, 4000));
        break;
    case Damage::MidiBrokenLengths:
        QVERIFY(copyOf(midi_) && damaged::breakMidiChunkLengths(file));
        break;
    case Damage::AviBrokenIndex:
        QVERIFY(copyOf(avi_) && damaged::breakAviIndex(file));
        break;
    case Damage::Folder:
        QVERIFY(QDir().mkpath(file));
        break;
    case Damage::Pipe:
        // Nobody opens the writing end, so an ordinary blocking open for reading would wait
        // forever. The device has to see what kind of file it is before it reads.
        QCOMPARE(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);
        break;
    }

    GstMediaDevice device(fakeSinks());
    QElapsedTimer timer;
    timer.start();
    bool opened = false;
    try {
        device.open(file);
        // Reached only when open did not throw, so it tells a refusal from a file that was
        // accepted in spite of its damage.
        opened = true;
    } catch (const EMCIDeviceError& error) {
        qInfo("refused: %s", qPrintable(error.message()));
        QVERIFY2(isClear(error.message(), file), qPrintable(error.message()));
        QVERIFY(!device.isOpen());
    }
    // For the log only; no limit is checked on how long open took.
    qInfo("open took %lld ms", timer.elapsed());

    if (opened) {
        qInfo("opened, length %d ms", device.length());
        QSignalSpy spy(&device, &MediaDevice::notify);
        // A play that returns false is accepted as well: control then goes straight to the good
        // file.
        if (device.play()) {
            // Whatever the decoders make of it, the play ends: by itself, or (when the damage
            // reads as a long rest, which random bytes in a MIDI track easily do) when stopped.
            constexpr int EndMs = 8000;
            if (!QTest::qWaitFor([&] { return spy.count() > 0; }, EndMs)) {
                // Silence after 8 seconds is forgiven only when the file claims to be longer than
                // that. One of 600 ms without a notice by now is hung, and fails here.
                QVERIFY2(device.length() > EndMs,
                         qPrintable(QStringLiteral("no notice; at %1 of %2 ms")
                                        .arg(device.position())
                                        .arg(device.length())));
                QCOMPARE(device.mode(), MediaMode::Playing);
                const int at = device.position();
                // Mode Playing alone could hide a stuck pipeline, so the position has to move on
                // by more than 100 ms before the play is stopped.
                QVERIFY(QTest::qWaitFor([&] { return device.position() > at + 100; }, 3000));
                QVERIFY(device.stop());
                QVERIFY(QTest::qWaitFor([&] { return spy.count() > 0; }, 2000));
                QCOMPARE(noticeAt(spy, 0), MediaNotice::Aborted);
                qInfo("stopped at %d of %d ms", device.position(), device.length());
                goodFilePlays(device);
                // The stopped play has had its own checks and its good file; the ones below are
                // for plays that ended by themselves.
                return;
            }
            const MediaNotice notice = noticeAt(spy, 0);
            qInfo("ended with notice %d at %d ms", int(notice), device.position());
            // Damaged data may play through or fail midway, and both are fine. Aborted is not,
            // since nobody stopped this play.
            QVERIFY(notice == MediaNotice::Successful || notice == MediaNotice::Failure);
            QCOMPARE(device.mode(), MediaMode::Stopped);
        }
    }
    goodFilePlays(device);
}

void TestBadMedia::unreadableFile()
{
    // A folder others may enter, holding a file only its owner may write.
    QTemporaryDir open(QDir::temp().filePath(QStringLiteral("korvane-unreadable-XXXXXX")));
    QVERIFY(open.isValid());
    // QTemporaryDir makes folders for their owner alone. Here others must get in, and the child
    // must be able to write its registry, so the folder gets the rights of /tmp: open to all, with
    // the sticky bit.
    QVERIFY(::chmod(QFile::encodeName(open.path()).constData(), 01777) == 0);
    const QString file =
        fixtures::writeSineWav(open.filePath(QStringLiteral("secret.wav")), {{440, 300}});
    QVERIFY(!file.isEmpty());
    // Write permission without read: the file is there and can be found, but opening it for
    // reading fails for its owner too, unless that is root.
    QVERIFY(::chmod(QFile::encodeName(file).constData(), 0200) == 0);

    QString message;
    if (::geteuid() != 0) {
        GstMediaDevice device(fakeSinks());
        try {
            device.open(file);
            QFAIL("an unreadable file opened");
        } catch (const EMCIDeviceError& error) {
            message = error.message();
        }
        QVERIFY(!device.isOpen());
        goodFilePlays(device);
    } else {
        // Root reads everything: ask again as nobody, in a child of our own.
        const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
        if (setpriv.isEmpty())
            QSKIP("running as root and setpriv is missing, so no user can be asked");
        QProcess child;
        auto env = QProcessEnvironment::systemEnvironment();
        // The child's user cannot count on writing to root's home or cache, so everything
        // GStreamer may want to store goes to the open folder.
        env.insert(QStringLiteral("HOME"), open.path());
        env.insert(QStringLiteral("XDG_CACHE_HOME"), open.path());
        env.insert(QStringLiteral("GST_REGISTRY"), open.filePath(QStringLiteral("registry.bin")));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::SeparateChannels);
        // The new user's credentials would clear the parent-death signal: setpriv keeps it.
        korvane::test::endWithTest(child);
        // The groups are cleared so that none of root's can grant access. After "--" comes this
        // same program with the flag and the file, the three arguments that main looks for.
        child.start(setpriv, {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                              QStringLiteral("--clear-groups"), QStringLiteral("--pdeathsig=keep"),
                              QStringLiteral("--"), QCoreApplication::applicationFilePath(),
                              QString::fromLatin1(OpenAsUserFlag), file});
        QVERIFY2(child.waitForStarted(10000), qPrintable(child.errorString()));
        // The wait is generous because the child's registry file does not exist yet, so GStreamer
        // has to scan all its plugins first.
        if (!child.waitForFinished(60000)) {
            child.kill();
            // Waits for the killed child to be gone, since a QProcess should not be destroyed
            // while its process still runs.
            child.waitForFinished(5000);
            QFAIL("the child asking as nobody did not finish");
        }
        message = QString::fromUtf8(child.readAllStandardOutput()).trimmed();
        const QString err = QString::fromUtf8(child.readAllStandardError());
        // Exit code 1 means that the child opened the file after all; any other failure shows its
        // error output in the message.
        QVERIFY2(
            child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
            qPrintable(QStringLiteral("exit %1: %2 %3").arg(child.exitCode()).arg(message, err)));
        GstMediaDevice device(fakeSinks());
        goodFilePlays(device);
    }
    qInfo("refused: %s", qPrintable(message));
    // Both ways meet here: the text comes from the device in this process or, for root, from the
    // child's output.
    QVERIFY2(message.contains(QStringLiteral("Permission denied: cannot read")) &&
                 message.contains(file),
             qPrintable(message));
}

void TestBadMedia::changedWhilePlaying_data()
{
    QTest::addColumn<WhilePlaying>("change");
    QTest::newRow("deleted") << WhilePlaying::Deleted;
    QTest::newRow("truncated to half") << WhilePlaying::Truncated;
    QTest::newRow("cut to its header") << WhilePlaying::CutToHeader;
}

void TestBadMedia::changedWhilePlaying()
{
    QFETCH(WhilePlaying, change);

    const QString file = path(QStringLiteral("changing.wav"));
    // The rows share one name and QFile::copy does not overwrite. The result is ignored because
    // the file is absent on the first row and after the one that deletes it.
    QFile::remove(file);
    QVERIFY(QFile::copy(longWav_, file));
    GstMediaDevice device(fakeSinks());
    device.open(file);
    QCOMPARE(device.length(), 3000);
    QSignalSpy spy(&device, &MediaDevice::notify);
    QVERIFY(device.play());
    // Lets the play get under way, so that the change hits a file in use: about 300 of its 3000 ms
    // are over.
    QTest::qWait(300);
    switch (change) {
    case WhilePlaying::Deleted:
        // On Linux this removes only the name; a reader that already has the file open can go on
        // to the end.
        QVERIFY(QFile::remove(file));
        break;
    case WhilePlaying::Truncated:
        QVERIFY(damaged::cutAt(file, QFileInfo(file).size() / 2));
        break;
    case WhilePlaying::CutToHeader:
        QVERIFY(damaged::cutAt(file, 44));
        break;
    }
    // The whole sound lasts 3 seconds, so 8 without a notice mean that the play hangs.
    QVERIFY2(QTest::qWaitFor([&] { return spy.count() > 0; }, 8000),
             qPrintable(QStringLiteral("no notice; at %1 ms").arg(device.position())));
    const MediaNotice notice = noticeAt(spy, 0);
    qInfo("ended with notice %d at %d ms", int(notice), device.position());
    // How much was read ahead before the change decides between the two, so either passes; what
    // counts is that the play ends and leaves the device stopped.
    QVERIFY(notice == MediaNotice::Successful || notice == MediaNotice::Failure);
    QCOMPARE(device.mode(), MediaMode::Stopped);
    goodFilePlays(device);
}

// The text says what went wrong: damaged data with its decoder installed is damaged, not a
// missing decoder nor a failed output; a kind of media without a name gets a plain one.
void TestBadMedia::messageSaysWhatHappened_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("says");
    QTest::newRow("IMA ADPCM wave asking for 9 channels")
        << "adpcm"
        << "is damaged, or its DVI ADPCM is of a kind the installed decoder cannot read";
    QTest::newRow("8-bit wave the parser finds no sound in")
        << "odd8"
        << "is not a media file Korvane can play, or it is damaged";
    QTest::newRow("AVI whose video codec nobody knows")
        << "avi"
        << "No decoder is installed for this kind of video";
}

void TestBadMedia::messageSaysWhatHappened()
{
    QFETCH(QString, kind);
    QFETCH(QString, says);
    // "kind" chooses both the file's maker below and its ending, .avi for "avi" and .wav for the
    // others.
    const QString file = path(QStringLiteral("message-%1").arg(kind) +
                              (kind == QLatin1String("avi") ? ".avi" : ".wav"));
    if (kind == QLatin1String("adpcm"))
        QVERIFY(writeImaAdpcm(file, 9));
    else if (kind == QLatin1String("odd8"))
        QVERIFY(writeOddEightBitWave(file));
    else
        QVERIFY(!fixtures::writeAvi(file, 400, 160, 120, false).isEmpty() && renameAviCodec(file));
    GstMediaDevice device(fakeSinks());
    try {
        device.open(file);
        QFAIL("opened");
    } catch (const EMCIDeviceError& error) {
        QVERIFY2(error.message().contains(says), qPrintable(error.message()));
        QVERIFY2(error.message().contains(file), qPrintable(error.message()));
        // GStreamer writes its media types in the style of audio/x-raw; such a name means nothing
        // to a user and must not show up in the text.
        QVERIFY2(!error.message().contains(QLatin1String("/x-")), qPrintable(error.message()));
    }
    QVERIFY(!device.isOpen());
    goodFilePlays(device);
}

// Takes the place of Qt Test's ready-made main because the program has a second role, as the child
// that unreadableFile starts.
int main(int argc, char** argv)
{
    // Checked before Qt Test sees the arguments, as it would reject the flag as an unknown option.
    if (argc == 3 && qstrcmp(argv[1], OpenAsUserFlag) == 0) {
        QCoreApplication app(argc, argv);
        return openAsUser(argv[2]);
    }
    QCoreApplication app(argc, argv);
    TestBadMedia test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "test_badmedia.moc"
