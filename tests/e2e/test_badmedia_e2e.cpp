// Bad input through the real load action: a damaged file gives the error box and the player
// goes on; an awkward name typed into the dialog plays.

#include "support/DamagedMedia.h"
#include "support/MediaFixtures.h"
#include "support/PlayerDriver.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace korvane::e2e;

namespace {
constexpr double ToneHz = 440;
} // namespace

class TestBadMediaE2E : public QObject
{
    Q_OBJECT

    QTemporaryDir media;
    QString tone;
    MonitorRecorder recorder;

private slots:
    void initTestCase()
    {
        KORVANE_REQUIRE_DESKTOP();
        QVERIFY(media.isValid());
        tone =
            fixtures::writeSineWav(media.filePath(QStringLiteral("tone440.wav")), {{ToneHz, 6000}});
        QVERIFY(!tone.isEmpty());
        QVERIFY2(recorder.start(), qPrintable(recorder.error()));
    }

    void damagedFileThenAGoodOne()
    {
        const QString bad = media.filePath(QStringLiteral("shopping.wav"));
        QVERIFY(damaged::writeText(bad));

        Program program;
        const WindowId main = startPlayer(program);
        QVERIFY2(main, qPrintable(program.describe()));
        loadThroughDialog(program, main, bad);
        if (QTest::currentTestFailed())
            return;

        answerErrorBox(program, main, {"shopping.wav", "not a media file"},
                       QStringLiteral("damaged-file-box"));
        if (QTest::currentTestFailed())
            return;

        loadAndWait(program, main, tone);
        if (QTest::currentTestFailed())
            return;
        playAndHear(program, main, recorder, ToneHz, FirstSoundMs);
        if (QTest::currentTestFailed())
            return;
        closePlayer(program, main);
    }

    void awkwardNameTypedIntoDialog()
    {
        // No double quote: the file dialog reads those as marks around several names. No
        // letters outside the keyboard map either: typed through XTEST they can be lost.
        const QString folder = QStringLiteral("-a #b %41 ?c 'd");
        const QString name = QStringLiteral("-x #1 %20 ?'q.wav");
        QVERIFY(QDir(media.path()).mkpath(folder));
        const QString file = QDir(media.filePath(folder)).filePath(name);
        QVERIFY(QFile::copy(tone, file));

        Program program;
        const WindowId main = startPlayer(program);
        QVERIFY2(main, qPrintable(program.describe()));
        loadAndWait(program, main, file);
        if (QTest::currentTestFailed())
            return;
        playAndHear(program, main, recorder, ToneHz, FirstSoundMs);
        if (QTest::currentTestFailed())
            return;
        closePlayer(program, main);
    }

    void cleanupTestCase() { recorder.stop(); }
};

QTEST_GUILESS_MAIN(TestBadMediaE2E)
#include "test_badmedia_e2e.moc"
