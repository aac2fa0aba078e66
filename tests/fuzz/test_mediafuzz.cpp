// The media fuzzer's own judgement: a crash blamed on the wrong side hides a fault of the
// program, and a mutator that reads chunks wrong edits nothing that matters.

#include "media/Mutator.h"
#include "media/Reports.h"
#include "media/SmfWriter.h"

#include <QStringList>
#include <QTest>

using namespace mediafuzz;

namespace {
// These strings are the whole notion of "own code" given to both report readers. The bracket in
// "fuzz_media(" matters: it matches a handler frame such as ./tests/fuzz_media(+0x162ae), which
// holds neither absolute path, yet not GStreamer's "(fuzz_media:12)" prefix or the quoted thread
// name in a hang report.
const QString kSource = QStringLiteral("/src/korvane");
const QStringList kOwn = {kSource, QStringLiteral("/build/tests/fuzz_media"),
                          QStringLiteral("fuzz_media("), QStringLiteral("korvane-media")};

// RIFF keeps its sizes low byte first, whatever the host's order: 40 becomes 28 00 00 00.
QByteArray le32(std::uint32_t v)
{
    QByteArray out;
    for (int i = 0; i < 4; ++i)
        out.append(static_cast<char>((v >> (8 * i)) & 0xff));
    return out;
}

// The id must have four characters, trailing space included, as four bytes are read from it
// whatever its length. The size field counts the body alone: chunk("data", "abc") says 3 but takes
// 12 bytes, 8 of header, 3 of body and 1 of padding.
QByteArray chunk(const char* id, const QByteArray& body)
{
    QByteArray out = QByteArray(id, 4) + le32(std::uint32_t(body.size())) + body;
    // Chunks start at even offsets, so an odd body gets a zero byte that its own size leaves out
    // but its parent's size must count.
    if (body.size() % 2)
        out.append('\0');
    return out;
}
} // namespace

// Qt Test runs each slot once per row of the slot of the same name ending in _data, so a new
// report or file layout needs only a new row.
class TestMediaFuzz : public QObject
{
    Q_OBJECT

private slots:
    void crashReports_data()
    {
        QTest::addColumn<QString>("log");
        QTest::addColumn<bool>("found");
        QTest::addColumn<bool>("ownCode");

        // The library's frame 0 decides, though it has no symbol and own source stands at frame 2:
        // having called into the library is not enough to take the blame.
        QTest::newRow("over-read in a library, unsymbolised")
            << QStringLiteral(
                   "==1==ERROR: AddressSanitizer: heap-buffer-overflow on address 0x6\n"
                   "READ of size 1 at 0x6 thread T3\n"
                   "    #0 0x7f01 (/usr/lib/x86_64-linux-gnu/gstreamer-1.0/libgstmidi.so+0x7b1c)\n"
                   "    #1 0x7f02 (/usr/lib/x86_64-linux-gnu/libgstreamer-1.0.so.0+0x8a1)\n"
                   "    #2 0x55 in GstMediaDevice::open(QString const&) "
                   "/src/korvane/src/device/GstMediaDevice.cpp:360\n")
            << true << false;
        // AddressSanitizer replaces memcpy, so frame 0 is its own runtime and says nothing about
        // the fault. The caller in frame 1 must decide.
        QTest::newRow("copy by the runtime for a library")
            << QStringLiteral("ERROR: AddressSanitizer: heap-buffer-overflow on address 0x6\n"
                              "    #0 0x7f in __interceptor_memcpy "
                              "../../../../src/libsanitizer/sanitizer_common/x.inc:827\n"
                              "    #1 0x7f in gst_midi_parse_chain "
                              "(/usr/lib/x86_64-linux-gnu/gstreamer-1.0/libgstmidi.so+0x1)\n")
            << true << false;
        // Frame 0 is the same as in the row before; only the caller differs, and the answer turns
        // with it.
        QTest::newRow("copy by the runtime for own code")
            << QStringLiteral("ERROR: AddressSanitizer: stack-use-after-scope on address 0x7\n"
                              "    #0 0x7f in __interceptor_memcpy "
                              "../../../../src/libsanitizer/sanitizer_common/x.inc:827\n"
                              "    #1 0x55 in GstMediaDevice::deliverFrame() "
                              "/src/korvane/src/device/GstMediaDevice.cpp:800\n")
            << true << true;
        // Qt's frame is passed over like the runtime's. The own frame has no source path here and
        // is known by its binary alone.
        QTest::newRow("own code through Qt")
            << QStringLiteral("ERROR: AddressSanitizer: SEGV on unknown address 0x000000000000\n"
                              "    #0 0x7f in QString::append(QString const&) "
                              "(/lib/x86_64-linux-gnu/libQt6Core.so.6+0x1)\n"
                              "    #1 0x55 in onError (/build/tests/fuzz_media+0x4242)\n")
            << true << true;
        // Such a message has neither an "ERROR:" line nor a stack, so the path it starts with is
        // all there is to judge by.
        QTest::newRow("undefined behaviour in own code")
            << QStringLiteral("/src/korvane/src/device/GstMediaDevice.cpp:88:20: runtime error: "
                              "signed integer overflow\n")
            << true << true;
        // GLib only dispatches and is passed over; libgstavi.so comes next and takes the blame
        // before the walk gets to fuzz_media.
        QTest::newRow("crash handler, library below GLib")
            << QStringLiteral(
                   "fatal signal 11\n"
                   "/lib/x86_64-linux-gnu/libglib-2.0.so.0(g_main_context_dispatch+0x2)[0x7f1]\n"
                   "/usr/lib/x86_64-linux-gnu/gstreamer-1.0/libgstavi.so(+0x1c2)[0x7f2]\n"
                   "./tests/fuzz_media(+0x132c8)[0x555]\n")
            << true << false;
        // Both libc frames belong to the abort itself. The own frame after them matches only
        // through "fuzz_media(".
        QTest::newRow("crash handler, own code by a relative path")
            << QStringLiteral("fatal signal 6\n"
                              "/lib/x86_64-linux-gnu/libc.so.6(+0x3c050)[0x7f6]\n"
                              "/lib/x86_64-linux-gnu/libc.so.6(abort+0xd3)[0x7f6]\n"
                              "./tests/fuzz_media(+0x162ae)[0x555a]\n")
            << true << true;
        // An error message and a failed assertion that did not end the program are no crash;
        // ownCode must stay false too.
        QTest::newRow("warnings only")
            << QStringLiteral(
                   "korvane.media: the pipeline failed: Internal data stream error.\n"
                   "(fuzz_media:12): GStreamer-CRITICAL **: gst_object_unref: assertion failed\n")
            << false << false;
    }

    void crashReports()
    {
        QFETCH(QString, log);
        QFETCH(bool, found);
        QFETCH(bool, ownCode);
        // The line put in front makes sure a report is found when it does not begin the log.
        const CrashReport report = readCrashReport(QStringLiteral("warming up\n") + log, kOwn);
        QCOMPARE(report.found, found);
        QCOMPARE(report.inOwnCode, ownCode);
    }

    void hangReports_data()
    {
        QTest::addColumn<QString>("log");
        QTest::addColumn<bool>("ownCode");
        // Both rows carry this busy thread ahead of Thread 1, so their different answers can come
        // only from Thread 1.
        const QString other =
            QStringLiteral("Thread 2 (Thread 0x7f2 (LWP 11) \"midiparse0:sink\"):\n"
                           "#0  0x00007f1 in fluid_synth_write_float () at "
                           "/lib/x86_64-linux-gnu/libfluidsynth.so.3\n\n");
        // The lock frames are passed over and gst_pad_stop_task decides. Frame 30 lies in the own
        // range and names own source, but it is further out.
        QTest::newRow("teardown waits on a streaming thread")
            << QStringLiteral("own code: 555500000000-555500100000\n") + other +
                   QStringLiteral(
                       "Thread 1 (Thread 0x7f1 (LWP 10) \"fuzz_media\"):\n"
                       "#0  futex_wait (private=0) at ../sysdeps/nptl/futex-internal.h:146\n"
                       "#1  __GI___lll_lock_wait (futex=0x7f) at ./nptl/lowlevellock.c:49\n"
                       "#4  0x00007f0000001000 in gst_pad_stop_task () at "
                       "/lib/x86_64-linux-gnu/libgstreamer-1.0.so.0\n"
                       "#30 0x0000555500001234 in GstMediaDevice::release() () at "
                       "/src/korvane/src/device/GstMediaDevice.cpp:850\n")
            << false;
        // Inlining leaves a Qt header as the location, so the path misleads. The address tells:
        // 0x555500004321 lies between 555500000000 and 555500100000 of the "own code" line.
        QTest::newRow("own loop, inlined from a header")
            << QStringLiteral("own code: 555500000000-555500100000\n") + other +
                   QStringLiteral("Thread 1 (Thread 0x7f1 (LWP 10) \"fuzz_media\"):\n"
                                  "#0  0x00007f0000000001 in __GI___poll (nfds=3) at "
                                  "../sysdeps/unix/sysv/linux/poll.c:29\n"
                                  "#1  0x00007f0000000002 in g_main_context_iterate () at "
                                  "/lib/x86_64-linux-gnu/libglib-2.0.so.0\n"
                                  "#3  0x00007f0000000003 in QEventLoop::exec() () at "
                                  "/lib/x86_64-linux-gnu/libQt6Core.so.6\n"
                                  "#4  0x0000555500004321 in wait(int) (ms=1000) at "
                                  "/usr/include/x86_64-linux-gnu/qt6/QtCore/qflags.h:74\n")
            << true;
    }

    void hangReports()
    {
        QFETCH(QString, log);
        QFETCH(bool, ownCode);
        const CrashReport report = readHangReport(log, kOwn);
        QVERIFY(report.found);
        QCOMPARE(report.inOwnCode, ownCode);
    }

    void chunks_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QStringList>("ids"); // id:depth:size, in file order

        const QByteArray fmt = chunk("fmt ", QByteArray(16, '\1'));
        // The sum is 40: "WAVE" 4, the fmt chunk 8 + 16 = 24, the data header 8, its body 3 and
        // the padding 1.
        const QByteArray wave =
            QByteArray("RIFF") + le32(4 + 24 + 8 + 3 + 1) + "WAVE" + fmt + chunk("data", "abc");
        QTest::newRow("wave, odd chunk padded")
            << wave << QStringList{"RIFF:0:40", "fmt :1:16", "data:1:3"};

        // The list's size is 14: "hdrl" 4 and avih 8 + 2. With its header it takes 22 bytes, so
        // the RIFF size below is 4 + 22 + 12 = 38. idx1 after it must come back to depth 1.
        const QByteArray list = QByteArray("LIST") + le32(4 + 10) + "hdrl" + chunk("avih", "xx");
        const QByteArray avi = QByteArray("RIFF") + le32(quint32(4 + list.size() + 12)) + "AVI " +
                               list + chunk("idx1", "0123");
        QTest::newRow("avi, LIST nests")
            << avi << QStringList{"RIFF:0:38", "LIST:1:14", "avih:2:2", "idx1:1:4"};

        // The claimed size is reported as it stands, and the chunk inside is still found. Added to
        // an offset in 32 bits it would wrap: 8 + 0xffffffff gives 7.
        QTest::newRow("size past the end stops the walk")
            << QByteArray("RIFF") + le32(0xffffffff) + "WAVE" + chunk("fmt ", "1234")
            << QStringList{"RIFF:0:4294967295", "fmt :1:4"};

        smf::Track one;
        // 0x0fffffff is the longest delta time a MIDI file can hold: four bytes of seven bits
        // each.
        one.noteOn(0, 0, 60, 100).running(0x0fffffff, 60, 0).end();
        smf::Track two;
        two.sysex(0, "\x7e\x7f\x09\x01\xf7").end();
        // MThd's 6 bytes are three 16-bit numbers: format 1, 2 tracks, division 480. The tracks
        // follow it at depth 0, not inside it.
        QTest::newRow("midi, two tracks")
            << smf::file(1, 480, {one, two})
            << QStringList{"MThd:0:6", QStringLiteral("MTrk:0:%1").arg(one.bytes().size()),
                           QStringLiteral("MTrk:0:%1").arg(two.bytes().size())};
    }

    void chunks()
    {
        QFETCH(QByteArray, file);
        QFETCH(QStringList, ids);
        QStringList got;
        // Joined into strings, the chunks are compared in one go, so a missing, extra or misplaced
        // one fails as well as a wrong size.
        for (const Chunk& c : chunksOf(file, containerOf(file)))
            got << QStringLiteral("%1:%2:%3")
                       .arg(QString::fromLatin1(c.id))
                       .arg(c.depth)
                       .arg(c.size);
        QCOMPARE(got, ids);
    }

    // A kept input is made again from the seed and its index alone.
    void mutantsRepeat()
    {
        smf::Track track;
        track.tempo(0, 500000).noteOn(0, 0, 60, 100).noteOff(480, 0, 60).end();
        const QByteArray seed = smf::file(0, 480, {track});
        int differing = 0;
        for (std::uint64_t s = 1; s <= 40; ++s) {
            // Two generators from one seed: if mutate drew on anything else that changes between
            // calls, the second mutant or its log could differ from the first.
            Random a(s);
            Random b(s);
            QStringList logA;
            QStringList logB;
            const QByteArray first = mutate(seed, a, logA);
            QCOMPARE(mutate(seed, b, logB), first);
            QCOMPARE(logB, logA);
            // The log must name an edit even when the mutant comes out equal to its seed.
            QVERIFY(!logA.isEmpty());
            differing += first != seed;
        }
        // An edit may write back what was there, so up to 10 of the 40 mutants may equal the seed.
        QVERIFY2(differing >= 30, "most mutants must differ from their seed");
    }
};

QTEST_GUILESS_MAIN(TestMediaFuzz)
#include "test_mediafuzz.moc"
