// The Debian package as installed into a clean Debian 12 root (scripts/package-check.sh makes
// the root and sets KORVANE_INSTALLED_ROOT): its desktop files are in place and agree with the
// package and the window, and the installed program starts there as the desk's ordinary user,
// loads a wave file through its dialog and is heard playing it.

#include "support/ChildProcess.h"
#include "support/Desktop.h"
#include "support/MediaFixtures.h"
#include "support/PlayerDriver.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMap>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

using namespace korvane::e2e;

namespace {
const QString AppId = QStringLiteral("org.korvane.Korvane");
constexpr double ToneHz = 660;

// The [Desktop Entry] group's keys; empty when the file cannot be read.
QMap<QString, QString> readDesktopEntry(const QString& path, QString* firstLine)
{
    QMap<QString, QString> keys;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return keys;
    const QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
    *firstLine = lines.value(0);
    for (const QString& line : lines) {
        if (line.startsWith(QLatin1Char('[')) && line != QLatin1String("[Desktop Entry]"))
            break;
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq > 0)
            keys.insert(line.left(eq), line.mid(eq + 1));
    }
    return keys;
}

// Text of the metainfo's elements by name (the first of each), and the release's version.
struct Metainfo
{
    QMap<QString, QString> texts;
    QString releaseVersion;
    QString error;
};

Metainfo readMetainfo(const QString& path)
{
    Metainfo info;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        info.error = path + QStringLiteral(": ") + f.errorString();
        return info;
    }
    QXmlStreamReader xml(&f);
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QString name = xml.name().toString();
        if (name == QLatin1String("release") && info.releaseVersion.isEmpty())
            info.releaseVersion = xml.attributes().value(QLatin1String("version")).toString();
        if (name == QLatin1String("component") || name == QLatin1String("releases") ||
            name == QLatin1String("release") || name == QLatin1String("description") ||
            name == QLatin1String("screenshots") || name == QLatin1String("screenshot") ||
            name == QLatin1String("provides") || name == QLatin1String("ul"))
            continue; // containers: their children are read in turn
        const QString text = xml.readElementText(QXmlStreamReader::IncludeChildElements);
        if (!info.texts.contains(name))
            info.texts.insert(name, text.trimmed());
    }
    if (xml.hasError())
        info.error = path + QStringLiteral(": ") + xml.errorString();
    return info;
}

// The desk's session as its programs get it (scripts/with-desktop.sh --command-as-root), with
// HOME set to home; empty when the desk gave none.
QStringList sessionEnvironment(const QString& home)
{
    QFile file(qEnvironmentVariable("KORVANE_DESK_SESSION"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList env;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.isEmpty() || line.startsWith("KORVANE_"))
            continue;
        env << (line.startsWith("HOME=") ? QStringLiteral("HOME=") + home
                                         : QString::fromLocal8Bit(line));
    }
    return env;
}

// Hands a folder of this (root) process to the desk's user.
bool giveToUser(const QString& path)
{
    QProcess chown;
    chown.start(QStringLiteral("chown"),
                {QStringLiteral("-R"),
                 qEnvironmentVariable("KORVANE_DESK_UID") + QLatin1Char(':') +
                     qEnvironmentVariable("KORVANE_DESK_GID"),
                 path});
    return chown.waitForFinished(30000) && chown.exitCode() == 0;
}

QString installedVersion(const QString& root)
{
    QProcess dpkg;
    korvane::test::endWithTest(dpkg);
    dpkg.start(QStringLiteral("chroot"),
               {root, QStringLiteral("dpkg-query"), QStringLiteral("-W"),
                QStringLiteral("-f=${Version}"), QStringLiteral("korvane")});
    if (!dpkg.waitForFinished(30000) || dpkg.exitCode() != 0)
        return {};
    return QString::fromUtf8(dpkg.readAllStandardOutput()).trimmed();
}
} // namespace

class TestInstalledE2E : public QObject
{
    Q_OBJECT

    QString root;

private slots:
    void initTestCase()
    {
        root = qEnvironmentVariable("KORVANE_INSTALLED_ROOT");
        if (root.isEmpty())
            QSKIP("needs the package installed into a root: scripts/package-check.sh");
        QVERIFY2(QFile::exists(root + QStringLiteral("/usr/bin/korvane")), qPrintable(root));
    }

    void desktopFilesInstalled()
    {
        const QString entry =
            root + QStringLiteral("/usr/share/applications/") + AppId + QStringLiteral(".desktop");
        QString firstLine;
        const QMap<QString, QString> keys = readDesktopEntry(entry, &firstLine);
        QCOMPARE(firstLine, QStringLiteral("[Desktop Entry]"));
        // A file manager opens a file with the program (%f), menus find its icon, and docks
        // tie its window to the entry.
        const std::pair<const char*, const char*> wanted[] = {
            {"Type", "Application"},         {"Name", "Korvane"},
            {"Exec", "korvane %f"},          {"TryExec", "korvane"},
            {"Icon", "org.korvane.Korvane"}, {"Categories", "AudioVideo;Audio;Player;"},
            {"StartupWMClass", "Korvane"},
        };
        for (const auto& [key, value] : wanted)
            QCOMPARE(keys.value(QLatin1String(key)), QLatin1String(value));
        // The types shared-mime-info gives .wav, .mid and .avi files, under their main names.
        const QStringList types = keys.value(QStringLiteral("MimeType")).split(QLatin1Char(';'));
        for (const char* type : {"audio/x-wav", "audio/midi", "video/x-msvideo"})
            QVERIFY2(types.contains(QLatin1String(type)), type);

        const QString icons = root + QStringLiteral("/usr/share/icons/hicolor/");
        QVERIFY(QFile::exists(icons + QStringLiteral("scalable/apps/") + AppId +
                              QStringLiteral(".svg")));
        for (int size : {16, 32, 48, 64, 128, 256}) {
            const QString png =
                icons + QStringLiteral("%1x%1/apps/").arg(size) + AppId + QStringLiteral(".png");
            const QImage image(png);
            QVERIFY2(!image.isNull(), qPrintable(png));
            QCOMPARE(image.size(), QSize(size, size));
            // Drawn, not blank: the icon's dark blue frame is there.
            QVERIFY(image.pixelColor(size / 2, qMax(1, size / 16)).alpha() > 200);
        }
        QVERIFY(QFile::exists(root + QStringLiteral("/usr/share/man/man1/korvane.1.gz")));
        // The media helper, where the program looks for it once installed.
        QVERIFY(
            QFileInfo(root + QStringLiteral("/usr/libexec/korvane/korvane-media")).isExecutable());
    }

    void metainfoMatchesThePackage()
    {
        const Metainfo info = readMetainfo(root + QStringLiteral("/usr/share/metainfo/") + AppId +
                                           QStringLiteral(".metainfo.xml"));
        QVERIFY2(info.error.isEmpty(), qPrintable(info.error));
        QCOMPARE(info.texts.value(QStringLiteral("id")), AppId);
        QCOMPARE(info.texts.value(QStringLiteral("launchable")),
                 AppId + QStringLiteral(".desktop"));
        QCOMPARE(info.texts.value(QStringLiteral("project_license")), QStringLiteral("MIT"));
        const QString version = installedVersion(root);
        QVERIFY(!version.isEmpty());
        QCOMPARE(info.releaseVersion, version);
    }

    void installedProgramPlays()
    {
        const QString missing = missingDesktop();
        if (!missing.isEmpty())
            QSKIP(qPrintable(missing));
        // The root sees the host's /tmp: the desktop's sockets, the program's home and the file.
        QTemporaryDir media(QStringLiteral("/tmp/korvane-installed-XXXXXX"));
        QVERIFY(media.isValid());
        const QString tone =
            fixtures::writeSineWav(media.filePath(QStringLiteral("tone.wav")), {{ToneHz, 8000}});
        QVERIFY(!tone.isEmpty());
        QVERIFY(giveToUser(media.path()));

        MonitorRecorder recorder;
        QVERIFY2(recorder.start(), qPrintable(recorder.error()));

        Program program;
        QVERIFY2(
            program.home().startsWith(QLatin1String("/tmp/")),
            qPrintable(QStringLiteral("the program's home must be under /tmp: ") + program.home()));
        QVERIFY(giveToUser(program.home()));
        // As the desk's user, with the session's environment and nothing of this test's.
        // chroot and env run the program in place of themselves, so the window's process is
        // this one.
        const QStringList session = sessionEnvironment(program.home());
        QVERIFY2(!session.isEmpty(),
                 "no session from the desk: run through scripts/package-check.sh");
        QVERIFY(
            program.start(QStringLiteral("chroot"),
                          QStringList{QStringLiteral("--userspec=%1:%2")
                                          .arg(qEnvironmentVariable("KORVANE_DESK_UID"),
                                               qEnvironmentVariable("KORVANE_DESK_GID")),
                                      root, QStringLiteral("/usr/bin/env"), QStringLiteral("-i")} +
                              session + QStringList{QStringLiteral("/usr/bin/korvane")}));
        const WindowId main = program.waitForWindow(QStringLiteral("Korvane"), 30000);
        QVERIFY2(main != 0, qPrintable(program.describe()));
        // The window's class is the desktop entry's StartupWMClass.
        const QString wmClass = windowProperty(main, QStringLiteral("WM_CLASS"));
        QVERIFY2(wmClass.endsWith(QLatin1String(", \"Korvane\"")), qPrintable(wmClass));
        screenshot(main, artifactsFolder(), QStringLiteral("installed-started"));

        loadThroughDialog(program, main, tone);
        QVERIFY2(program.waitForTitle(main, QStringLiteral("tone.wav")),
                 qPrintable(program.describe()));
        QVERIFY(clickAt(main, PlayButton));
        // A little more than elsewhere: the program runs from the package's fresh root.
        const SoundVerdict heard = listenForTone(recorder, ToneHz, FirstSoundMs + 2000);
        screenshot(main, artifactsFolder(), QStringLiteral("installed-playing"));
        QVERIFY2(hears(heard, ToneHz), qPrintable(heard.describe() + program.describe()));

        closePlayer(program, main);
    }
};

QTEST_MAIN(TestInstalledE2E)
#include "test_installed_e2e.moc"
