// The Debian package as installed into a clean Debian 12 root (scripts/package-check.sh makes
// the root and sets KORVANE_INSTALLED_ROOT): its desktop files are in place, and the installed
// program starts there, loads a wave file through its dialog and is heard playing it.

#include "support/Desktop.h"
#include "support/MediaFixtures.h"
#include "support/PlayerDriver.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

using namespace korvane::e2e;

namespace {
const QString AppId = QStringLiteral("org.korvane.Korvane");
constexpr double ToneHz = 660;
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
        QFile f(entry);
        QVERIFY2(f.open(QIODevice::ReadOnly), qPrintable(entry));
        const QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
        QCOMPARE(lines.first(), QStringLiteral("[Desktop Entry]"));
        for (const char* wanted : {"Type=Application", "Exec=korvane", "Icon=org.korvane.Korvane",
                                   "Categories=AudioVideo;Audio;Player;", "Name=Korvane"})
            QVERIFY2(lines.contains(QLatin1String(wanted)), wanted);
        for (const QString& line : lines)
            QVERIFY2(!line.startsWith(QLatin1String("MimeType")), qPrintable(line));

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

        MonitorRecorder recorder;
        QVERIFY2(recorder.start(), qPrintable(recorder.error()));

        Program program;
        QVERIFY2(
            program.home().startsWith(QLatin1String("/tmp/")),
            qPrintable(QStringLiteral("the program's home must be under /tmp: ") + program.home()));
        // chroot runs the program in place of itself, so the window's process is this one.
        QVERIFY(
            program.start(QStringLiteral("chroot"), {root, QStringLiteral("/usr/bin/korvane")}));
        const WindowId main = program.waitForWindow(QStringLiteral("Korvane"), 30000);
        QVERIFY2(main != 0, qPrintable(program.describe()));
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
