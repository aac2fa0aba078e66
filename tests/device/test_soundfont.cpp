// The MIDI decoder's sound font is the user's: Debian's default-GM.sf2 alternative, then
// default-GM.sf3, then the first installed font by name; links followed to the font itself, a
// dangling one or something else of the name passed over. Each case is a folder laid out as a
// system's /usr/share and /etc/alternatives, searched as the system is.

#include "device/KeptSynth.h"

#include <QTemporaryDir>
#include <QtTest>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Link
{
    const char* path;   // in the folder
    const char* target; // in the folder too
};

struct Layout
{
    std::vector<const char*> files; // "usr/share/sounds/sf2/x.sf2"; a trailing '/': a folder
    std::vector<Link> links;
    const char* expected; // in the folder; empty: none found
};

void lay(const fs::path& root, const Layout& layout)
{
    for (const std::string file : layout.files) {
        fs::create_directories((root / file).parent_path());
        if (file.back() == '/')
            fs::create_directories(root / file);
        else
            std::ofstream(root / file) << "sfbk";
    }
    for (const auto& [path, target] : layout.links) {
        fs::create_directories((root / path).parent_path());
        fs::create_symlink(root / target, root / path);
    }
}

const char* const kSf2 = "usr/share/sounds/sf2/";
const char* const kGmSf2 = "usr/share/sounds/sf2/default-GM.sf2";
const char* const kGmSf3 = "usr/share/sounds/sf3/default-GM.sf3";

} // namespace

Q_DECLARE_METATYPE(Layout)

class TestSoundFont : public QObject
{
    Q_OBJECT

private slots:
    void theUsersFont_data()
    {
        QTest::addColumn<Layout>("layout");
        // Debian's alternatives: the link in sounds/, the choice in /etc/alternatives.
        QTest::newRow("the sf2 alternative before every other font")
            << Layout{{"usr/share/sounds/sf2/Aaa.sf2", "usr/share/sounds/sf2/TimGM6mb.sf2"},
                      {{kGmSf2, "etc/alternatives/default-GM.sf2"},
                       {"etc/alternatives/default-GM.sf2", "usr/share/sounds/sf2/TimGM6mb.sf2"},
                       {kGmSf3, "usr/share/sounds/sf2/Aaa.sf2"}},
                      "usr/share/sounds/sf2/TimGM6mb.sf2"};
        QTest::newRow("the sf3 alternative when there is no sf2 one")
            << Layout{{"usr/share/sounds/sf2/Aaa.sf2", "usr/share/sounds/sf3/General.sf3"},
                      {{kGmSf3, "usr/share/sounds/sf3/General.sf3"}},
                      "usr/share/sounds/sf3/General.sf3"};
        QTest::newRow("a dangling alternative is passed over")
            << Layout{{"usr/share/sounds/sf2/TimGM6mb.sf2", "usr/share/sounds/sf2/FluidR3_GM.sf2"},
                      {{kGmSf2, "etc/alternatives/default-GM.sf2"},
                       {kGmSf3, "usr/share/sounds/sf3/gone.sf3"}},
                      "usr/share/sounds/sf2/FluidR3_GM.sf2"};
        QTest::newRow("no alternative: the first by name, sf2 fonts before sf3 ones")
            << Layout{{"usr/share/sounds/sf3/Aaa.sf3", "usr/share/sounds/sf2/Zzz.sf2",
                       "usr/share/sounds/sf2/Bbb.sf2"},
                      {},
                      "usr/share/sounds/sf2/Bbb.sf2"};
        QTest::newRow("what is no font is passed over")
            << Layout{{"usr/share/sounds/sf2/README", "usr/share/sounds/sf2/Aaa.sf2/",
                       "usr/share/soundfonts/Music.sf2"},
                      {{kGmSf2, "usr/share/sounds/sf2/Aaa.sf2"}},
                      "usr/share/soundfonts/Music.sf2"};
        QTest::newRow("a font linked into the folder is the file it names")
            << Layout{{"opt/fonts/Big.sf2"},
                      {{"usr/share/sounds/sf2/Big.sf2", "opt/fonts/Big.sf2"}},
                      "opt/fonts/Big.sf2"};
        QTest::newRow("none installed") << Layout{{kSf2}, {}, ""};
        QTest::newRow("no folders at all") << Layout{{}, {}, ""};
    }

    void theUsersFont()
    {
        QFETCH(Layout, layout);
        const QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const fs::path root = fs::canonical(dir.path().toStdString());
        lay(root, layout);
        const std::string expected =
            *layout.expected != '\0' ? (root / layout.expected).string() : std::string();
        QCOMPARE(keptsynth::findSoundFont(root), expected);
    }
};

QTEST_GUILESS_MAIN(TestSoundFont)
#include "test_soundfont.moc"
