// The media helper's own plug-in registry: a first start with an empty cache plays each kind
// of file from a registry of the plug-ins it uses, the full one is written for the next start,
// and GStreamer's own registry (every other program's) is never written. A file whose codec
// only a plug-in outside that first registry decodes plays on the first start too, and a file
// the first plug-ins play brings nothing more in.

#include "mediahost/RemoteMediaDevice.h"
#include "support/MediaFixtures.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

RemoteDeviceOptions fakeSinks()
{
    RemoteDeviceOptions options;
    options.device.audioSink = "fakesink";
    options.device.videoSink = "fakesink";
    options.device.timeoutMs = 10000;
    options.helperPath = QStringLiteral(KORVANE_MEDIA_HELPER);
    return options;
}

QString registryIn(const QString& folder, const char* kind)
{
    const QStringList found =
        QDir(folder).entryList({QStringLiteral("gstreamer-%1.*.bin").arg(QLatin1String(kind))});
    return found.isEmpty() ? QString() : folder + u'/' + found.first();
}

// Whether the helper has libav's plug-in in memory (some 40 MB once it is in).
bool holdsLibav(pid_t helper)
{
    QFile maps(QStringLiteral("/proc/%1/maps").arg(helper));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("libgstlibav.so");
}

enum class Start
{
    ByTheOpen,
    Before,
    ForTheFile,
};

} // namespace

Q_DECLARE_METATYPE(Start)

class TestPluginRegistry : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void firstStartPlaysAndListsEveryPluginForTheNext();
    void firstStartBringsInWhatAFileWants_data();
    void firstStartBringsInWhatAFileWants();
    void registryNamedByTheUserIsLeftToGStreamer();
    void listingRunsInTheSandbox();

private:
    void opensEachKind();
    QString path(const QString& name) const { return media_.filePath(name); }

    QTemporaryDir media_;
    bool hasLibav_ = false;
    bool hasOgg_ = false;
    std::unique_ptr<QTemporaryDir> home_;
};

void TestPluginRegistry::initTestCase()
{
    QVERIFY(media_.isValid());
    QVERIFY(!fixtures::writeSineWav(path("tone.wav"), {{440, 500}}).isEmpty());
    QVERIFY(!fixtures::writeMidi(path("tune.mid"), 2, 250).isEmpty());
    QVERIFY(!fixtures::writeAvi(path("clip.avi"), 500).isEmpty());
    // MPEG-4 part 2: only libav decodes it, and libav is not among the first plug-ins; nor
    // does libav take Ogg, which needs two plug-ins more.
    hasLibav_ =
        !fixtures::writeAvi(path("mpeg4.avi"), 500, 160, 120, false, "avenc_mpeg4").isEmpty() &&
        !fixtures::writeAvi(path("mpeg4-sound.avi"), 500, 160, 120, true, "avenc_mpeg4").isEmpty();
    hasOgg_ = !fixtures::writeOggVorbis(path("tone.ogg"), 500).isEmpty();
    for (const char* name : {"GST_REGISTRY", "GST_REGISTRY_1_0", "GST_PLUGIN_SYSTEM_PATH",
                             "GST_PLUGIN_SYSTEM_PATH_1_0"})
        qunsetenv(name);
}

// Every case starts its helpers in a home of its own, with nothing in it; the helper takes
// the environment it is started with.
void TestPluginRegistry::init()
{
    home_ = std::make_unique<QTemporaryDir>();
    QVERIFY(home_->isValid());
    qputenv("HOME", QFile::encodeName(home_->path()));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(home_->filePath(QStringLiteral(".cache"))));
}

void TestPluginRegistry::cleanup()
{
    qunsetenv("GST_REGISTRY_1_0");
}

void TestPluginRegistry::opensEachKind()
{
    RemoteMediaDevice device(fakeSinks());
    // The last in a helper started for another file: on a first start it brings libav in
    // before its open, on a later one GStreamer loads libav for its decoder.
    QStringList names = {QStringLiteral("tone.wav"), QStringLiteral("tune.mid"),
                         QStringLiteral("clip.avi")};
    if (hasLibav_)
        names << QStringLiteral("mpeg4-sound.avi");
    for (const QString& name : names) {
        device.open(path(name));
        QVERIFY2(device.isOpen() && device.canPlay(), qPrintable(name));
        // An AVI whose picture missed its decoder would play its sound alone.
        QVERIFY2(device.hasVideo() == name.endsWith(QLatin1String(".avi")), qPrintable(name));
        device.close();
    }
}

void TestPluginRegistry::firstStartPlaysAndListsEveryPluginForTheNext()
{
    const QString cache = home_->filePath(QStringLiteral(".cache"));
    const QString ours = cache + QStringLiteral("/korvane");
    opensEachKind();
    if (QTest::currentTestFailed())
        return;
    QVERIFY(!registryIn(ours, "first").isEmpty());

    // Listed meanwhile by a process of its own, at low priority.
    QTRY_VERIFY_WITH_TIMEOUT(!registryIn(ours, "all").isEmpty(), 60000);
    QVERIFY(QFileInfo(registryIn(ours, "all")).size() >
            QFileInfo(registryIn(ours, "first")).size());
    QVERIFY2(!QFileInfo::exists(cache + QStringLiteral("/gstreamer-1.0")),
             "GStreamer's own registry was written");

    // The next start reads the full registry.
    opensEachKind();
    QVERIFY(!QFileInfo::exists(cache + QStringLiteral("/gstreamer-1.0")));
}

void TestPluginRegistry::firstStartBringsInWhatAFileWants_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("video");
    // How the helper starts: for the open (the window tells it what the file wants), before
    // the file comes (the window starts it soon after its own start), or for the file before
    // its open (a file on the command line, while the window is made).
    QTest::addColumn<Start>("start");
    QTest::addColumn<bool>("libav");
    // Without sound an open without libav would fail for want of a decoder; with sound it would
    // play the sound alone.
    QTest::newRow("libav: picture only")
        << QStringLiteral("mpeg4.avi") << true << Start::ByTheOpen << true;
    QTest::newRow("libav: picture and sound")
        << QStringLiteral("mpeg4-sound.avi") << true << Start::ByTheOpen << true;
    QTest::newRow("libav: picture and sound, helper running")
        << QStringLiteral("mpeg4-sound.avi") << true << Start::Before << true;
    QTest::newRow("libav: picture and sound, helper started for it")
        << QStringLiteral("mpeg4-sound.avi") << true << Start::ForTheFile << true;
    QTest::newRow("first plug-ins: JPEG picture and sound")
        << QStringLiteral("clip.avi") << true << Start::ByTheOpen << false;
    QTest::newRow("first plug-ins: JPEG picture and sound, helper running")
        << QStringLiteral("clip.avi") << true << Start::Before << false;
    QTest::newRow("first plug-ins: JPEG picture and sound, helper started for it")
        << QStringLiteral("clip.avi") << true << Start::ForTheFile << false;
    // libav has no Ogg demuxer: it comes in, then every plug-in.
    QTest::newRow("beyond libav") << QStringLiteral("tone.ogg") << false << Start::ByTheOpen
                                  << true;
}

void TestPluginRegistry::firstStartBringsInWhatAFileWants()
{
    QFETCH(QString, file);
    QFETCH(bool, video);
    QFETCH(Start, start);
    QFETCH(bool, libav);
    if (!(file == QLatin1String("clip.avi") || (video ? hasLibav_ : hasOgg_)))
        QSKIP("GStreamer cannot write this file here");
    RemoteMediaDevice device(fakeSinks());
    QSignalSpy notices(&device, &MediaDevice::notify);
    if (start == Start::Before)
        device.start();
    else if (start == Start::ForTheFile)
        device.start(path(file));
    QCOMPARE(device.helperPid() > 0, start != Start::ByTheOpen);
    try {
        device.open(path(file));
    } catch (const EMCIDeviceError& e) {
        QFAIL(qPrintable(e.message()));
    }
    QVERIFY(device.isOpen() && device.canPlay());
    QCOMPARE(device.hasVideo(), video);
    QCOMPARE(holdsLibav(device.helperPid()), libav);
    QVERIFY(!registryIn(home_->filePath(QStringLiteral(".cache/korvane")), "first").isEmpty());
    QVERIFY(device.play());
    QTRY_COMPARE_WITH_TIMEOUT(notices.size(), 1, 5000);
    QCOMPARE(notices.at(0).at(0).value<MediaNotice>(), MediaNotice::Successful);
}

void TestPluginRegistry::registryNamedByTheUserIsLeftToGStreamer()
{
    const QString named = home_->filePath(QStringLiteral("mine.bin"));
    qputenv("GST_REGISTRY_1_0", QFile::encodeName(named));
    opensEachKind();
    QVERIFY(QFileInfo::exists(named));
    QVERIFY(!QFileInfo::exists(home_->filePath(QStringLiteral(".cache/korvane"))));
}

// The process that lists every plug-in loads each of them: it is sandboxed like the helper,
// the registry's folder its only writable one. The tests' intruder plug-in, loaded there,
// tries a file of home, one in the folder beside the registry's and one in the registry's own.
void TestPluginRegistry::listingRunsInTheSandbox()
{
    const QString folder = home_->filePath(QStringLiteral(".cache/korvane"));
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(QDir().mkpath(home_->filePath(QStringLiteral(".cache/other"))));
    QFile beside(home_->filePath(QStringLiteral(".cache/other/data")));
    QVERIFY(beside.open(QIODevice::WriteOnly) && beside.write("another program's") > 0);
    beside.close();
    QFile secret(home_->filePath(QStringLiteral("secret.txt")));
    QVERIFY(secret.open(QIODevice::WriteOnly) && secret.write("the user's own") > 0);
    secret.close();
    const QString registry = folder + QStringLiteral("/gstreamer-all.test.bin");
    QFile own(folder + QStringLiteral("/gstreamer-first.test.bin"));
    QVERIFY(own.open(QIODevice::WriteOnly) && own.write("registry") > 0);
    own.close();
    const QString said = home_->filePath(QStringLiteral("listing.log"));

    QProcess listing;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("GST_PLUGIN_PATH"), QStringLiteral(KORVANE_INTRUDER_DIR));
    env.insert(QStringLiteral("KORVANE_INTRUDER"),
               QStringLiteral("secret=read:%1;beside=read:%2;own=read:%3")
                   .arg(secret.fileName(), home_->filePath(QStringLiteral(".cache/other")),
                        own.fileName()));
    listing.setProcessEnvironment(env);
    // The listing goes on in a process of its own after this one leaves: its output to a file.
    listing.setStandardErrorFile(said);
    listing.start(QStringLiteral(KORVANE_MEDIA_HELPER),
                  {QStringLiteral("--scan-registry"), registry});
    QVERIFY(listing.waitForFinished(10000));
    QCOMPARE(listing.exitCode(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(registry), 60000);
    QFile log(said);
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QByteArray text = log.readAll();
    for (const char* refused : {"secret", "beside"}) {
        const auto match =
            QRegularExpression(
                QStringLiteral("korvane-intruder \\(listing\\): %1 (\\d+)").arg(refused))
                .match(QString::fromLocal8Bit(text));
        QVERIFY2(match.hasMatch() && match.captured(1) != QLatin1String("0"), text.constData());
    }
    QVERIFY2(text.contains("korvane-intruder (listing): own 0"), text.constData());
}

QTEST_GUILESS_MAIN(TestPluginRegistry)
#include "test_pluginregistry.moc"
