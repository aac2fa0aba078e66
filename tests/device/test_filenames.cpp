// Names that shells, URIs or the file dialog give a meaning of their own, in file and folder names
// alike: each file opens through the real device and plays to its end.

#include "gstdevice/GstMediaDevice.h"
#include "support/MediaFixtures.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <gst/gst.h>

namespace {

// A name of exactly `bytes` UTF-8 bytes: the stem repeated, then the suffix.
QString nameOfBytes(const QString& stem, const QString& suffix, int bytes)
{
    // The name grows one UTF-16 unit at a time, and the size is measured again in UTF-8 each time,
    // because characters differ in width. The stem must not be empty and its characters must each
    // fit one unit, as a surrogate pair would be cut in half.
    QString name;
    const int room = bytes - int(suffix.toUtf8().size());
    for (int i = 0; int((name + stem.at(i % stem.size())).toUtf8().size()) <= room; ++i)
        name += stem.at(i % stem.size());
    // Wide characters may stop short of the room, and one-byte letters fill the gap. The 12-byte
    // stem "äöü音楽" with no suffix reaches 249 of 250 bytes, the next character would make 252, so
    // one x is added. With ".wav" the room is 246, which is met exactly.
    while (int(name.toUtf8().size()) < room)
        name += QLatin1Char('x');
    return name + suffix;
}

} // namespace

class TestFileNames : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(dir_.isValid());
        QVERIFY(gst_init_check(nullptr, nullptr, nullptr));
    }

    void opensAndPlays_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("name");

        const QString long250 = nameOfBytes(QStringLiteral("long"), {}, 250);
        const QString wide250 = nameOfBytes(QString::fromUtf8("äöü音楽"), {}, 250);
        QTest::newRow("spaces") << "my music"
                                << "a tune with spaces.wav";
        QTest::newRow("hash") << "#1 hits"
                              << "track #1.wav";
        // Percent-decoding would turn %41 into A and %20 into a space, and so look for another
        // file; %zz is no valid escape at all.
        QTest::newRow("percent") << "100% %41"
                                 << "100% loud %20 %zz.wav";
        QTest::newRow("question mark") << "why?"
                                       << "really?.wav";
        QTest::newRow("quotes") << "it's \"here\""
                                << "it's \"quoted\".wav";
        QTest::newRow("leading dash") << "-folder"
                                      << "-rf.wav";
        QTest::newRow("non-ascii")
            << QString::fromUtf8("Müsik 音楽") << QString::fromUtf8("ünïcødé – 音楽.wav");
        QTest::newRow("250 bytes") << long250 << nameOfBytes(QStringLiteral("long"), ".wav", 250);
        QTest::newRow("250 bytes, non-ascii")
            << wide250 << nameOfBytes(QString::fromUtf8("äöü音楽"), ".wav", 250);
        QTest::newRow("all at once") << QString::fromUtf8("-a #b %c ?d 'e\" ü")
                                     << QString::fromUtf8("-a #b %25 ?d 'e\" ü.wav");
    }

    void opensAndPlays()
    {
        QFETCH(QString, folder);
        QFETCH(QString, name);
        // Counted in bytes, not characters: the wide folder name has only 105 characters but 250
        // bytes.
        QVERIFY(folder.toUtf8().size() <= 250 && name.toUtf8().size() <= 250);

        QVERIFY(QDir(dir_.path()).mkpath(folder));
        const QString file =
            fixtures::writeSineWav(QDir(dir_.filePath(folder)).filePath(name), {{440, 300}});
        QVERIFY(!file.isEmpty());

        GstMediaDevice device({"fakesink", "fakesink", 5000});
        device.open(file);
        QCOMPARE(device.length(), 300);
        // The spy must exist before play, or an early notice would go uncounted.
        QSignalSpy spy(&device, &MediaDevice::notify);
        QVERIFY(device.play());
        QVERIFY(QTest::qWaitFor([&] { return spy.count() > 0; }, 5000));
        QCOMPARE(spy.at(0).at(0).value<MediaNotice>(), MediaNotice::Successful);
        // After the end the position rests at the full length instead of going back to 0.
        QCOMPARE(device.position(), 300);
    }

private:
    QTemporaryDir dir_;
};

QTEST_GUILESS_MAIN(TestFileNames)
#include "test_filenames.moc"
