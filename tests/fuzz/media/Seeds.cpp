/*
 * Makes the media files that fuzzing starts from: WAVE through sox, AVI through a GStreamer
 * pipeline, and MIDI from bytes put together here. makeSeeds empties the folder, works through the
 * three groups in turn, and records each file either as a Seed or as a line in skipped, so a
 * missing tool costs its own seeds and nothing more. Both outside tools go through runTool, which
 * forks, polls for the exit and kills on timeout. A tool's exit code is not enough by itself: the
 * file must also exceed a minimum size.
 */
#include "Seeds.h"

#include "SmfWriter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace mediafuzz {

// argv[0] is the program, looked up on PATH; no shell is involved, so arguments need no quoting.
// The call blocks until the child has ended or been killed.
bool runTool(const QStringList& argv, int timeoutMs, const QString& outputLog)
{
    const QByteArray logPath = QFile::encodeName(outputLog);
    // args owns the bytes that raw points into, so it must be complete before the pointers are
    // taken and must not change until the exec. Both are built before the fork, because in a child
    // of a threaded process another thread's allocator lock may stay held for good.
    std::vector<QByteArray> args;
    for (const QString& arg : argv)
        args.push_back(QFile::encodeName(arg));
    std::vector<char*> raw;
    for (QByteArray& arg : args)
        raw.push_back(arg.data());
    // execvp finds the end of the arguments by this null pointer.
    raw.push_back(nullptr);

    const pid_t pid = fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        // O_APPEND keeps what earlier runs wrote to the same log. If the log can't be opened, the
        // output goes to /dev/null and the tool still runs.
        const int out = logPath.isEmpty()
                            ? null
                            : open(logPath.constData(), O_WRONLY | O_APPEND | O_CREAT, 0644);
        dup2(null, STDIN_FILENO);
        dup2(out < 0 ? null : out, STDOUT_FILENO);
        dup2(out < 0 ? null : out, STDERR_FILENO);
        execvp(raw[0], raw.data());
        // Reached only when the exec failed. _exit leaves the parent's exit handlers and buffered
        // output alone, which exit would run and flush a second time; 127 makes the parent return
        // false.
        _exit(127);
    }
    int status = 0;
    // Time is counted in sleeps of 10 ms, not read from a clock. With a timeout of 25 the child is
    // polled at 0, 10, 20 and 30, and killed at 30.
    for (int waited = 0;; waited += 10) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
            break;
        // An interrupted wait is simply tried again on the next round; any other error means there
        // is no child to wait for.
        if (done < 0 && errno != EINTR)
            return false;
        if (waited >= timeoutMs) {
            kill(pid, SIGKILL);
            // SIGKILL can't be caught, so this wait is short; it reaps the child, which would
            // otherwise remain as a zombie.
            waitpid(pid, &status, 0);
            return false;
        }
        const timespec tick{0, 10'000'000};
        nanosleep(&tick, nullptr);
    }
    // Death by a signal counts as failure too, as WIFEXITED is then false.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

namespace {

// One sox run. The name becomes the file name and marks the line in skipped; the length stays text
// because it goes straight onto the command line.
struct Wave
{
    const char* name;
    QStringList format; // sox's output options
    const char* seconds;
};

// Every encoding sox writes into a WAVE, at the sizes, channel counts and rates seen in the
// wild and some odd ones.
const std::vector<Wave> kWaves = {
    {"u8-mono-8000", {"-e", "unsigned-integer", "-b", "8", "-c", "1", "-r", "8000"}, "1"},
    {"u8-mono-11025", {"-e", "unsigned-integer", "-b", "8", "-c", "1", "-r", "11025"}, "1"},
    {"u8-stereo-22050", {"-e", "unsigned-integer", "-b", "8", "-c", "2", "-r", "22050"}, "1"},
    {"s16-mono-22050", {"-e", "signed-integer", "-b", "16", "-c", "1", "-r", "22050"}, "1"},
    {"s16-stereo-44100", {"-e", "signed-integer", "-b", "16", "-c", "2", "-r", "44100"}, "1"},
    {"s16-quad-44100", {"-e", "signed-integer", "-b", "16", "-c", "4", "-r", "44100"}, "0.5"},
    {"s16-6ch-48000", {"-e", "signed-integer", "-b", "16", "-c", "6", "-r", "48000"}, "0.5"},
    {"s16-mono-7349", {"-e", "signed-integer", "-b", "16", "-c", "1", "-r", "7349"}, "1"},
    {"s16-mono-1000", {"-e", "signed-integer", "-b", "16", "-c", "1", "-r", "1000"}, "2"},
    {"s16-stereo-192000", {"-e", "signed-integer", "-b", "16", "-c", "2", "-r", "192000"}, "0.3"},
    {"s24-stereo-48000", {"-e", "signed-integer", "-b", "24", "-c", "2", "-r", "48000"}, "1"},
    {"s24-mono-96000-plain",
     {"-t", "wavpcm", "-e", "signed-integer", "-b", "24", "-c", "1", "-r", "96000"},
     "0.5"},
    {"s32-mono-44100", {"-e", "signed-integer", "-b", "32", "-c", "1", "-r", "44100"}, "1"},
    {"s32-stereo-88200", {"-e", "signed-integer", "-b", "32", "-c", "2", "-r", "88200"}, "0.5"},
    {"f32-stereo-44100", {"-e", "floating-point", "-b", "32", "-c", "2", "-r", "44100"}, "1"},
    {"f64-mono-32000", {"-e", "floating-point", "-b", "64", "-c", "1", "-r", "32000"}, "1"},
    {"alaw-mono-8000", {"-e", "a-law", "-c", "1", "-r", "8000"}, "1"},
    {"alaw-stereo-22050", {"-e", "a-law", "-c", "2", "-r", "22050"}, "1"},
    {"ulaw-mono-8000", {"-e", "mu-law", "-c", "1", "-r", "8000"}, "1"},
    {"ulaw-stereo-16000", {"-e", "mu-law", "-c", "2", "-r", "16000"}, "1"},
    {"ima-mono-22050", {"-e", "ima-adpcm", "-c", "1", "-r", "22050"}, "1"},
    {"ima-stereo-44100", {"-e", "ima-adpcm", "-c", "2", "-r", "44100"}, "1"},
    {"ms-mono-11025", {"-e", "ms-adpcm", "-c", "1", "-r", "11025"}, "1"},
    {"ms-stereo-44100", {"-e", "ms-adpcm", "-c", "2", "-r", "44100"}, "1"},
    {"gsm-mono-8000", {"-e", "gsm-full-rate", "-c", "1", "-r", "8000"}, "1"},
};

// One GStreamer pipeline. The chains are pasted into its description as they are, so they use
// gst-launch syntax, with spaces around each "!".
struct Avi
{
    const char* name;
    const char* video; // encoder chain after the test picture; empty: no picture
    const char* audio; // encoder chain after the test tone; empty: no sound
};

// The picture and sound encoders Debian 12's GStreamer (base, good, ugly, libav) has that
// avimux takes. 128x96 is a size every one of them accepts (H.263 has a fixed few).
const std::vector<Avi> kAvis = {
    {"jpeg-pcm", "jpegenc", "audioconvert ! audio/x-raw,format=S16LE"},
    {"raw-i420", "videoconvert ! video/x-raw,format=I420", ""},
    {"mpeg4-mp3", "avenc_mpeg4", "audioconvert ! lamemp3enc"},
    {"msmpeg4-alaw", "avenc_msmpeg4", "audioconvert ! alawenc"},
    {"msmpeg4v2-mulaw", "avenc_msmpeg4v2", "audioconvert ! mulawenc"},
    {"huffyuv", "avenc_huffyuv", ""},
    {"wmv1-wma", "avenc_wmv1", "audioconvert ! avenc_wmav2"},
    {"wmv2-ac3", "avenc_wmv2", "audioconvert ! avenc_ac3"},
    {"h263-mp2", "avenc_h263", "audioconvert ! avenc_mp2"},
    {"mjpeg-u8", "avenc_mjpeg", "audioconvert ! audio/x-raw,format=U8"},
    {"pcm-only", "", "audioconvert ! audio/x-raw,format=S16LE"},
    {"jpeg-mp3-stereo", "jpegenc", "audioconvert ! audio/x-raw,channels=2 ! lamemp3enc"},
};

// A short write counts as failure, so a truncated file does not become a seed.
bool writeFile(const QString& path, const QByteArray& data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

// About a second or two of music in each; 480 ticks per quarter at 120 bpm unless said.
std::vector<std::pair<const char*, QByteArray>> midiSeeds()
{
    using smf::Track;
    // The names are string literals, so the bare pointers stay valid after the return.
    std::vector<std::pair<const char*, QByteArray>> out;

    // 500000 microseconds per quarter is 120 bpm, so 240 ticks of 480 last 0.25 s and the four
    // notes one second. Each note-on has delta 0 because the note-off before it has already moved
    // the time on.
    Track plain;
    plain.tempo(0, 500000).program(0, 0, 0);
    for (int key : {60, 64, 67, 72})
        plain.noteOn(0, 0, key, 100).noteOff(240, 0, key);
    out.emplace_back("f0-plain", smf::file(0, 480, {plain.end()}));

    // Running status, with note-on at velocity 0 for the note-offs.
    Track running;
    // This note-on sets the status byte that the running() calls below rely on; an event of
    // another kind between them would break the chain.
    running.program(0, 0, 40).noteOn(0, 0, 60, 90);
    for (int key : {62, 64, 65, 67, 69})
        running.running(120, key - 2, 0).running(0, key, 90);
    running.running(240, 69, 0);
    out.emplace_back("f0-running-status", smf::file(0, 480, {running.end()}));

    // The lengths are given because a body may hold zero bytes, at which a plain C string would
    // end. The second message has no closing F7: the escape packet after it delivers that byte,
    // which makes one message split over two events.
    Track sysex;
    sysex
        .sysex(0, QByteArray("\x7e\x7f\x09\x01\xf7", 5)) // General MIDI on
        .sysex(0, QByteArray("\x41\x10\x42\x12\x40\x00\x7f\x00\x41", 9))
        .sysex(0, QByteArray("\xf7", 1), true)
        .text(0, 0x01, "korvane fuzz seed")
        .text(0, 0x02, "(c) nobody")
        .text(0, 0x03, "sysex track")
        .text(0, 0x05, "la")
        .text(0, 0x06, "marker")
        .noteOn(0, 0, 60, 100)
        .noteOff(480, 0, 60)
        .noteOn(0, 0, 67, 100)
        .noteOff(480, 0, 67);
    out.emplace_back("f0-sysex-text", smf::file(0, 480, {sysex.end()}));

    // The denominator is a power of two: (4, 2) is 4/4 and (3, 3) is 3/8. Minus three sharps means
    // three flats, here C minor.
    Track tempi;
    tempi.timeSignature(0, 4, 2).keySignature(0, -3, true).tempo(0, 600000);
    const std::uint32_t speeds[] = {300000, 900000, 250000, 1000000};
    // Each tempo change falls in the middle of a sounding note, 120 ticks after its start and 120
    // before its end.
    for (std::uint32_t speed : speeds)
        tempi.noteOn(0, 0, 57, 80).tempo(120, speed).noteOff(120, 0, 57).timeSignature(0, 3, 3);
    out.emplace_back("f0-tempo-changes", smf::file(0, 480, {tempi.end()}));

    // Deltas of four bytes: at 32767 ticks per quarter and 1 ms per quarter a tick is 30 ns.
    Track longDelta;
    // 0x200000 is 2^21, the smallest delta that needs four bytes. All the deltas add up to 7340031
    // ticks, about 224 quarters, so the file still plays for only 0.22 s.
    longDelta.tempo(0, 1000)
        .noteOn(0, 0, 64, 100)
        .noteOff(0x0200000, 0, 64)
        .noteOn(0x0100000, 0, 67, 100)
        .noteOff(0x0FFFFFF & 0x03fffff, 0, 67);
    out.emplace_back("f0-long-deltas", smf::file(0, 0x7fff, {longDelta.end()}));

    // With the top bit set, the division counts frames: 0xE7 is -25 as a signed byte, for 25
    // frames a second, and 0x28 is 40 ticks a frame. A tick is thus 1 ms whatever the tempo, and
    // each note lasts 0.4 s.
    Track smpte;
    smpte.program(0, 0, 19);
    for (int key : {48, 55, 60})
        smpte.noteOn(0, 0, key, 100).noteOff(400, 0, key);
    out.emplace_back("f0-smpte-25fps", smf::file(0, 0xE728, {smpte.end()}));

    // The pedal (controller 64) goes down before the note and up again while it sounds. The bends
    // go to either side of the centre, 0x2000.
    Track expressive;
    expressive.program(0, 1, 48)
        .controller(0, 1, 7, 100)
        .controller(0, 1, 10, 20)
        .controller(0, 1, 64, 127)
        .noteOn(0, 1, 60, 100)
        .pitchBend(60, 1, 0x3000)
        .pitchBend(60, 1, 0x1000)
        .pressure(60, 1, 90)
        .polyPressure(60, 1, 60, 40)
        .controller(0, 1, 64, 0)
        .noteOff(240, 1, 60)
        .controller(0, 1, 121, 0);
    out.emplace_back("f0-controllers", smf::file(0, 480, {expressive.end()}));

    // Format 1: a tempo map and three parts, the drums on channel 10.
    Track map;
    // Each track counts its deltas from its own start. The change at tick 960, two quarters in,
    // holds for all the tracks, since format 1 plays them together.
    map.text(0, 0x03, "tempo map").timeSignature(0, 4, 2).tempo(0, 500000).tempo(960, 400000);
    Track melody;
    melody.text(0, 0x03, "melody").program(0, 0, 73);
    for (int key : {72, 74, 76, 77, 79, 77, 76, 74})
        melody.noteOn(0, 0, key, 90).noteOff(240, 0, key);
    Track bass;
    bass.program(0, 1, 33)
        .noteOn(0, 1, 36, 110)
        .running(960, 36, 0)
        .running(0, 43, 110)
        .running(960, 43, 0);
    // Channels count from 0 here, so 9 is the drum channel.
    Track drums;
    // A hit lasts 40 ticks and the next follows 200 later, so hits start 240 apart, in step with
    // the melody's notes.
    for (int beat = 0; beat < 8; ++beat)
        drums.noteOn(beat == 0 ? 0 : 200, 9, beat % 2 ? 38 : 36, 120)
            .noteOff(40, 9, beat % 2 ? 38 : 36);
    out.emplace_back("f1-four-tracks",
                     smf::file(1, 480, {map.end(), melody.end(), bass.end(), drums.end()}));

    // Format 1 with one short track per channel.
    std::vector<Track> channels;
    // The tempo has a track of its own, so the file holds seventeen tracks.
    Track head;
    channels.push_back(head.tempo(0, 500000).end());
    // The entries are staggered by 30 ticks: channel 15 starts at 450, before channel 0 ends at
    // 480, so at that point all sixteen notes sound together.
    for (int channel = 0; channel < 16; ++channel) {
        Track part;
        part.program(0, channel, channel * 8)
            .noteOn(std::uint32_t(channel) * 30, channel, 48 + channel, 70)
            .noteOff(480, channel, 48 + channel);
        channels.push_back(part.end());
    }
    out.emplace_back("f1-sixteen-channels", smf::file(1, 480, channels));

    // A track with nothing in it but its end, beside one with a single note.
    Track empty;
    // At 96 ticks per quarter, 960 ticks are ten quarters: five seconds at the 120 bpm that holds
    // when a file sets no tempo.
    Track lone;
    lone.noteOn(0, 0, 60, 100).noteOff(960, 0, 60);
    out.emplace_back("f1-empty-track", smf::file(1, 96, {empty.end(), lone.end()}));
    return out;
}

} // namespace

std::vector<Seed> makeSeeds(const QString& dir, QStringList& skipped)
{
    // Everything already in dir is deleted, so it must be a folder kept for the seeds alone.
    QDir(dir).removeRecursively();
    QDir().mkpath(dir);
    const QDir out(dir);
    std::vector<Seed> seeds;

    for (const Wave& wave : kWaves) {
        const QString path = out.filePath(QStringLiteral("%1.wav").arg(QLatin1String(wave.name)));
        // "-n" stands for no input file; the synth effect makes the sound. sox applies format
        // options to the file named after them, so wave.format must come before path.
        QStringList argv = {QStringLiteral("sox"), QStringLiteral("-q"), QStringLiteral("-n")};
        argv << wave.format << path << QStringLiteral("synth") << QLatin1String(wave.seconds)
             << QStringLiteral("sine") << QStringLiteral("300-900") << QStringLiteral("vol")
             << QStringLiteral("0.5");
        // 44 bytes is the size of a plain PCM WAVE header, so a file with a header and no samples
        // is skipped.
        if (runTool(argv) && QFileInfo(path).size() > 44)
            seeds.push_back({path, QStringLiteral("wave")});
        else
            skipped << QStringLiteral("wave %1 (sox)").arg(QLatin1String(wave.name));
    }

    for (const auto& [name, bytes] : midiSeeds()) {
        const QString path = out.filePath(QStringLiteral("%1.mid").arg(QLatin1String(name)));
        if (writeFile(path, bytes))
            seeds.push_back({path, QStringLiteral("midi")});
        else
            skipped << QStringLiteral("midi %1").arg(QLatin1String(name));
    }

    for (const Avi& avi : kAvis) {
        const QString path = out.filePath(QStringLiteral("%1.avi").arg(QLatin1String(avi.name)));
        // gst-launch joins its arguments into one description: the path must hold no space,
        // which the folders this program makes do not.
        QString launch = QStringLiteral("avimux name=mux ! filesink location=%1").arg(path);
        // The muxer is named in the first part so that each branch can end in "mux.". 25 frames at
        // 25 a second give one second of picture.
        if (*avi.video != '\0')
            launch += QStringLiteral(" videotestsrc num-buffers=25 pattern=ball ! "
                                     "video/x-raw,width=128,height=96,framerate=25/1 ! %1 ! "
                                     "queue ! mux.")
                          .arg(QLatin1String(avi.video));
        // 1764 samples are one picture frame's time at 44100 Hz, so 25 buffers also make one
        // second, as long as the picture.
        if (*avi.audio != '\0')
            launch +=
                QStringLiteral(" audiotestsrc num-buffers=25 samplesperbuffer=1764 wave=ticks ! "
                               "audio/x-raw,rate=44100,channels=1 ! %1 ! queue ! mux.")
                    .arg(QLatin1String(avi.audio));
        QStringList argv = {QStringLiteral("gst-launch-1.0"), QStringLiteral("-q")};
        // Each word becomes an argument of its own, as a shell would have split it.
        argv << launch.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        // The skipped line carries both chains, so a missing encoder can be told from the log.
        if (runTool(argv) && QFileInfo(path).size() > 1024)
            seeds.push_back({path, QStringLiteral("avi")});
        else
            skipped << QStringLiteral("avi %1 (%2 %3)")
                           .arg(QLatin1String(avi.name), QLatin1String(avi.video),
                                QLatin1String(avi.audio));
    }
    return seeds;
}

} // namespace mediafuzz
