/*
 * Drives the player's MPRIS object as a D-Bus client would, and checks both what the client sees
 * and what the test device was told to do. Each row gets a fresh player window, a published Mpris
 * object and a signal listener, taken down again in reverse order. Client calls run on a thread of
 * their own while the test thread spins an event loop, since the player answers from that thread.
 * The usual path is to reach a state, mark the device's call log, act, and then compare the calls
 * since the mark, the errors shown, the properties and the signals.
 */
#include "shell/AboutBox.h"
#include "shell/Mpris.h"
#include "support/ChildProcess.h"
#include "support/FormFixture.h"
#include "support/MediaFixtures.h"
#include "support/SessionBus.h"

#include <QApplication>
#include <QCheckBox>
#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusMetaType>
#include <QDBusReply>
#include <QDBusVariant>
#include <QEventLoop>
#include <QMessageBox>
#include <QProcess>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QThread>
#include <QXmlStreamReader>
#include <QtTest>
#include <memory>

namespace {
const QString kRoot = QStringLiteral("org.mpris.MediaPlayer2");
const QString kPlayer = QStringLiteral("org.mpris.MediaPlayer2.Player");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kNothingLoaded = QStringLiteral("No file is loaded.");
// The player's own error name, which comes with kNothingLoaded as its message when PlayPause finds
// nothing open.
const QString kNothingOpen = QStringLiteral("org.mpris.MediaPlayer2.korvane.Error.NothingOpen");
const QString kInvalidArgs = QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs");

// Points at the bus that main holds on its stack; not owned here. main sets it before the tests
// run.
PrivateSessionBus* theBus = nullptr;

// Maps inside variants arrive still marshalled.
QVariant plain(const QVariant& v)
{
    // A property's value comes wrapped in a D-Bus variant. The call to itself takes off one
    // wrapping after another until the value is reached.
    if (v.metaType() == QMetaType::fromType<QDBusVariant>())
        return plain(v.value<QDBusVariant>().variant());
    // Two signatures are unpacked, a map of variants such as Metadata and a list of strings. A
    // container of another type is returned still marshalled, so a test that reads one needs a
    // branch for it here.
    if (v.metaType() == QMetaType::fromType<QDBusArgument>()) {
        const auto arg = v.value<QDBusArgument>();
        if (arg.currentSignature() == QLatin1String("a{sv}"))
            return qdbus_cast<QVariantMap>(arg);
        if (arg.currentSignature() == QLatin1String("as"))
            return qdbus_cast<QStringList>(arg);
    }
    // Basic types such as bool, double and string are already plain values.
    return v;
}

// What a client connected to the player's bus receives.
class Listener : public QObject
{
    Q_OBJECT

public:
    // One map for each PropertiesChanged signal of the player interface, in the order they
    // arrived, with the values already unpacked.
    QList<QVariantMap> changes;
    // Positions in microseconds, the unit of the Seeked signal; the device and the slider count in
    // milliseconds.
    QList<qlonglong> seeked;

public slots:
    // The parameter types must match the SLOT strings in init and cleanup, which are looked up by
    // text at run time. The third list, names of properties sent without a value, is ignored.
    void propertiesChanged(const QString& interface, const QVariantMap& changed, const QStringList&)
    {
        // The Properties interface reports for both MPRIS interfaces through one signal, so
        // changes of the root interface are dropped here.
        if (interface != kPlayer)
            return;
        QVariantMap unpacked;
        // Unpacking on arrival lets the tests compare a nested map such as Metadata directly with
        // the one read through property().
        for (auto it = changed.begin(); it != changed.end(); ++it)
            unpacked.insert(it.key(), plain(it.value()));
        changes << unpacked;
    }
    void seekedTo(qlonglong position) { seeked << position; }
};

// One method call as a test column: the method's name and its arguments in order.
struct Command
{
    QString method;
    QVariantList args;
};
} // namespace

// Lets QTest carry a Command in a data column. The macro must stand at global scope, so it comes
// after the unnamed namespace.
Q_DECLARE_METATYPE(Command)

class MprisTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<FormFixture> fx;
    // Built on the form inside fx, so it has to go before fx does. cleanup resets them in that
    // order, and the order of the members gives the same if cleanup is not reached.
    std::unique_ptr<Mpris> mpris;
    std::unique_ptr<Listener> listener;
    // A placeholder that is not connected until initTestCase; from then on the one connection
    // serves all rows.
    QDBusConnection client{QString()};

    // Runs f on a client thread of its own, as another program would call in, while this
    // thread serves the player; then lets what the calls queued here run.
    template <typename F> auto asClient(F f) -> decltype(f())
    {
        // Needs a result type with a default value. The client thread writes it and this thread
        // reads it after wait(), so no lock is needed.
        decltype(f()) result{};
        QEventLoop loop;
        std::unique_ptr<QThread> thread(QThread::create([&] { result = f(); }));
        // Connected before the thread starts. If f ends before exec() is reached nothing is lost:
        // the signal comes from the other thread, so quit is queued here and runs once the loop
        // does.
        connect(thread.get(), &QThread::finished, &loop, &QEventLoop::quit);
        thread->start();
        loop.exec();
        // finished is emitted slightly before the thread has really ended; wait() closes that gap
        // before the QThread object is destroyed.
        thread->wait();
        settle();
        return result;
    }

    // Several passes, because handling one event may post another: a queued slot may change a
    // property, whose announcement is then queued in turn.
    static void settle()
    {
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }

    QDBusMessage call(const QString& interface, const QString& method,
                      const QVariantList& args = {})
    {
        // The blocking call holds up just the client thread. Made from the test thread it would
        // wait for an answer that this same thread has to give, until it timed out.
        return asClient([&] {
            // Created on the client thread as well, since QDBusInterface may ask the player for
            // its introspection while it is being built, and that needs this thread free to
            // answer.
            QDBusInterface iface(Mpris::Service, Mpris::ObjectPath, interface, client);
            return iface.callWithArgumentList(QDBus::Block, method, args);
        });
    }

    QVariant property(const QString& interface, const QString& name)
    {
        // Goes through the standard Get method, so the value makes the full trip over the bus.
        // That also makes each read a point by which earlier signals have arrived.
        const QDBusMessage reply = call(kProperties, QStringLiteral("Get"), {interface, name});
        // A failed read becomes a string starting with "error: ". A comparison then fails with the
        // reason in its output, and noShuffle looks for that very prefix.
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return QStringLiteral("error: ") + reply.errorMessage();
        return plain(reply.arguments().constFirst());
    }

    // Sets a property of the player interface. The value is wrapped in a variant, as Set requires,
    // and the raw reply is returned so that a test can tell acceptance from an error.
    QDBusMessage setProperty(const QString& name, const QVariant& value)
    {
        return call(kProperties, QStringLiteral("Set"),
                    {kPlayer, name, QVariant::fromValue(QDBusVariant(value))});
    }

    // If the read fails this gives the "error: " text, which matches none of the three playback
    // states.
    QString status() { return property(kPlayer, QStringLiteral("PlaybackStatus")).toString(); }

    // Runs one command-line client to its end while this thread keeps serving.
    QString commandLine(const QString& program, const QStringList& args)
    {
        QProcess p;
        QEventLoop loop;
        // Both signals end the loop, because a program that cannot be started reports
        // errorOccurred and never finished.
        connect(&p, &QProcess::finished, &loop, &QEventLoop::quit);
        connect(&p, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
        korvane::test::endWithTest(p);
        p.start(program, args);
        // A start that fails at once has already sent its signal, and quitting a loop that is not
        // running yet has no effect. Without this test exec() could then wait for ever.
        if (p.state() != QProcess::NotRunning)
            loop.exec();
        settle();
        if (p.error() == QProcess::FailedToStart)
            return QStringLiteral("failed to start ") + program;
        // gdbus prints replies on standard output and errors on standard error. Joined, they let
        // one helper serve both the accepted and the refused calls.
        return QString::fromLocal8Bit(p.readAllStandardOutput() + p.readAllStandardError())
            .trimmed();
    }

    // The bus is named by its address, so the tool does not depend on what its environment calls
    // the session bus. method is the full name, interface and member joined by a dot.
    QStringList gdbusCall(const QString& method, const QStringList& args = {})
    {
        QStringList all{QStringLiteral("call"),
                        QStringLiteral("--address"),
                        theBus->address,
                        QStringLiteral("--dest"),
                        Mpris::Service,
                        QStringLiteral("--object-path"),
                        Mpris::ObjectPath,
                        QStringLiteral("--method"),
                        method};
        return all + args;
    }

    QStringList responding() const
    {
        QStringList names;
        // Indexed by the button's number, so the labels must follow the order of
        // TMediaPlayer::Button and there must be at least ButtonCount of them.
        const char* labels[] = {"Play", "Pause", "Previous"};
        for (int b = 0; b < TMediaPlayer::ButtonCount; ++b) {
            if (fx->form->MediaPlayer1->responds(TMediaPlayer::Button(b)))
                names << QString::fromLatin1(labels[b]);
        }
        return names;
    }

    // Each state is built on the one before: "stopped" is just the load, "playing" adds Play, and
    // "paused" adds Play and then Pause. Callers take their mark afterwards, so these calls are
    // not counted as the command's.
    void reachState(const QString& state)
    {
        if (state == QLatin1String("nothing"))
            return;
        fx->load(QStringLiteral("/music/song.wav"));
        if (state == QLatin1String("playing") || state == QLatin1String("paused"))
            guarded([this] { fx->form->media().click(TMediaPlayer::btPlay, true); });
        if (state == QLatin1String("paused"))
            guarded([this] { fx->form->media().click(TMediaPlayer::btPause, true); });
        // Lets the announcements of these steps go out before the row acts.
        settle();
    }

    // Only the changes from the next action on. Signals sent before a later reply from the
    // player arrive before it, so any read of a property afterwards has them in.
    void listenFromNow()
    {
        // A round trip on the client's connection: its subscriptions are in place by then.
        property(kRoot, QStringLiteral("Identity"));
        // Cleared after the round trip, not before it, so that signals still on their way from the
        // preparation are thrown away too.
        listener->changes.clear();
        listener->seeked.clear();
    }

private slots:
    void initTestCase()
    {
        // The message checks theBus once more, because the arguments of QVERIFY2 are worked out in
        // their own right and must not follow a null pointer.
        QVERIFY2(theBus && theBus->failure.isEmpty(), theBus ? qPrintable(theBus->failure) : "");
        // A named connection of its own, apart from the shared session bus connection, so that
        // calls and signals go through the bus as they would for another program.
        client = QDBusConnection::connectToBus(theBus->address, QStringLiteral("mpris-client"));
        QVERIFY2(client.isConnected(), qPrintable(client.lastError().message()));
    }

    void init()
    {
        // The order matters: the form comes first, Mpris is built on it, and the subscriptions
        // come last, on a service that is already published.
        fx = std::make_unique<FormFixture>();
        QVERIFY(QTest::qWaitForWindowExposed(fx->form.get()));
        // The way the program publishes itself: on the session bus.
        mpris = std::make_unique<Mpris>(*fx->form);
        // Holds only if the name is free, so it also shows that the row before gave it back.
        QVERIFY(mpris->published());
        listener = std::make_unique<Listener>();
        QVERIFY(client.connect(Mpris::Service, Mpris::ObjectPath, kProperties,
                               QStringLiteral("PropertiesChanged"), listener.get(),
                               SLOT(propertiesChanged(QString, QVariantMap, QStringList))));
        // Seeked carries one 64-bit integer, hence qlonglong; a slot with another type would not
        // be connected.
        QVERIFY(client.connect(Mpris::Service, Mpris::ObjectPath, kPlayer, QStringLiteral("Seeked"),
                               listener.get(), SLOT(seekedTo(qlonglong))));
    }

    void cleanup()
    {
        // The client connection outlives the row, so its two subscriptions are withdrawn while the
        // listener they name still exists.
        client.disconnect(Mpris::Service, Mpris::ObjectPath, kProperties,
                          QStringLiteral("PropertiesChanged"), listener.get(),
                          SLOT(propertiesChanged(QString, QVariantMap, QStringList)));
        client.disconnect(Mpris::Service, Mpris::ObjectPath, kPlayer, QStringLiteral("Seeked"),
                          listener.get(), SLOT(seekedTo(qlonglong)));
        listener.reset();
        // Mpris goes before the form it refers to.
        mpris.reset();
        fx.reset();
    }

    // Through gdbus, as a desktop's own tools see the application.
    void applicationThroughGdbus_data()
    {
        QTest::addColumn<QString>("name");
        // The text as gdbus prints it: parentheses for the reply, angle brackets for the variant
        // inside, and a trailing comma that marks a tuple of one.
        QTest::addColumn<QString>("printed");
        QTest::newRow("Identity") << "Identity"
                                  << "(<'Korvane'>,)";
        QTest::newRow("DesktopEntry") << "DesktopEntry"
                                      << "(<'org.korvane.Korvane'>,)";
        QTest::newRow("CanRaise") << "CanRaise"
                                  << "(<true>,)";
        QTest::newRow("CanQuit") << "CanQuit"
                                 << "(<true>,)";
        QTest::newRow("HasTrackList") << "HasTrackList"
                                      << "(<false>,)";
        QTest::newRow("SupportedUriSchemes") << "SupportedUriSchemes"
                                             << "(<['file']>,)";
        // Compared as text, so a change in the order of the types fails this row as well as a
        // missing one.
        QTest::newRow("SupportedMimeTypes")
            << "SupportedMimeTypes"
            << "(<['audio/x-wav', 'audio/wav', 'audio/vnd.wave', 'audio/midi', 'audio/x-midi', "
               "'video/x-msvideo', 'video/avi', 'video/x-avi', 'video/msvideo']>,)";
    }
    void applicationThroughGdbus()
    {
        QFETCH(QString, name);
        QFETCH(QString, printed);
        // Needs the gdbus tool. Without it commandLine returns "failed to start gdbus", which then
        // shows up in the failed comparison.
        QCOMPARE(commandLine(QStringLiteral("gdbus"),
                             gdbusCall(kProperties + QStringLiteral(".Get"), {kRoot, name})),
                 printed);
    }

    void fixedPlayerProperties_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QVariant>("value");
        QTest::newRow("Rate") << "Rate" << QVariant(1.0);
        QTest::newRow("MinimumRate") << "MinimumRate" << QVariant(1.0);
        QTest::newRow("MaximumRate") << "MaximumRate" << QVariant(1.0);
        QTest::newRow("CanGoNext") << "CanGoNext" << QVariant(false);
        QTest::newRow("CanControl") << "CanControl" << QVariant(true);
    }
    void fixedPlayerProperties()
    {
        QFETCH(QString, name);
        QFETCH(QVariant, value);
        QCOMPARE(property(kPlayer, name), value);
        // A client may try to change them; they stay, and the client is not told off.
        fx->load(QStringLiteral("/music/song.wav"));
        // A value sure to differ from the fixed one: a bool is turned round, so CanControl is set
        // to false, and a number becomes 0.5 in place of 1.0.
        const QVariant other =
            value.typeId() == QMetaType::Bool ? QVariant(!value.toBool()) : QVariant(0.5);
        const QDBusMessage reply = setProperty(name, other);
        // The Set itself has to succeed just for Rate. For the other properties the answer is not
        // checked, only that the value has stayed.
        if (name == QLatin1String("Rate"))
            QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
        QCOMPARE(property(kPlayer, name), value);
        QVERIFY(fx->errors->shown.isEmpty());
    }

    // The commands act as the bar's buttons pressed from the keyboard, and fail as they do.
    void commands_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("method");
        // What the device is told from the command on, in order; work done to reach the state is
        // left out.
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<QString>("playback");
        // What the user is shown, as against refusal, which goes to the caller alone.
        QTest::addColumn<QStringList>("errors");
        QTest::addColumn<QStringList>("responds");
        // The D-Bus error name the caller gets; empty means an ordinary reply.
        QTest::addColumn<QString>("refusal");

        const QStringList none;
        // The buttons that respond with a file loaded and stopped: there is nothing to pause.
        const QStringList afterPlay{"Play", "Previous"};
        // While playing, Pause takes the place of Play among the responding buttons.
        const QStringList playing{"Pause", "Previous"};
        // Paused, the three buttons all respond.
        const QStringList all{"Play", "Pause", "Previous"};
        struct Row
        {
            const char* state;
            const char* method;
            QStringList calls;
            const char* status;
            QStringList errors;
            QStringList responds;
            // Last and with a default, so that just the row that is refused has to name an error.
            QString refusal = {};
        };
        // PlayPause depends on the state: it pauses what plays and plays what is stopped or
        // paused. Pause acts on a playing file only, so on a paused one it sends nothing and does
        // not resume. Previous rewinds and leaves the file stopped even if it was playing. Play
        // during playback is still passed on to the device as "play".
        const Row rows[] = {
            // With nothing open a command whose Can* is false does nothing, with no error; only
            // PlayPause tells the caller, as the interface asks. The user hears of neither.
            {"nothing", "Play", none, "Stopped", none, none},
            {"nothing", "Pause", none, "Stopped", none, none},
            {"nothing", "PlayPause", none, "Stopped", none, none, kNothingOpen},
            {"nothing", "Previous", none, "Stopped", none, none},
            {"nothing", "Stop", none, "Stopped", none, none},
            {"nothing", "Next", none, "Stopped", none, none},
            {"stopped", "Play", {"play"}, "Playing", none, playing},
            {"stopped", "Pause", none, "Stopped", none, afterPlay},
            {"stopped", "PlayPause", {"play"}, "Playing", none, playing},
            {"stopped", "Previous", {"rewind"}, "Stopped", none, afterPlay},
            {"stopped", "Stop", {"stop"}, "Stopped", none, afterPlay},
            {"playing", "Play", {"play"}, "Playing", none, playing},
            {"playing", "Pause", {"pause"}, "Paused", none, all},
            {"playing", "PlayPause", {"pause"}, "Paused", none, all},
            {"playing", "Previous", {"rewind"}, "Stopped", none, afterPlay},
            {"playing", "Stop", {"stop"}, "Stopped", none, afterPlay},
            {"playing", "Next", none, "Playing", none, playing},
            {"paused", "Play", {"play"}, "Playing", none, playing},
            {"paused", "Pause", none, "Paused", none, all},
            {"paused", "PlayPause", {"play"}, "Playing", none, playing},
        };
        // The row's name is made of state and method, such as "playing Pause", so a single case
        // can be picked on the command line.
        for (const Row& r : rows)
            QTest::addRow("%s %s", r.state, r.method)
                << QString::fromLatin1(r.state) << QString::fromLatin1(r.method) << r.calls
                << QString::fromLatin1(r.status) << r.errors << r.responds << r.refusal;
    }
    void commands()
    {
        QFETCH(QString, state);
        QFETCH(QString, method);
        QFETCH(QStringList, calls);
        QFETCH(QString, playback);
        QFETCH(QStringList, errors);
        QFETCH(QStringList, responds);
        QFETCH(QString, refusal);

        reachState(state);
        // Marked after reachState, so the open, play and pause that led there are not in the
        // comparison.
        const qsizetype m = fx->mark();
        const QDBusMessage reply = call(kPlayer, method);
        // errorName() is empty for an ordinary reply, so this one line checks success and refusal
        // alike.
        QCOMPARE(reply.errorName(), refusal);
        if (!refusal.isEmpty())
            QCOMPARE(reply.errorMessage(), kNothingLoaded);
        QCOMPARE(fx->since(m), calls);
        QCOMPARE(fx->errors->shown, errors);
        // The buttons must follow a client's command just as they follow a click.
        QCOMPARE(responding(), responds);
        QCOMPARE(status(), playback);
    }

    void commandThroughGdbus()
    {
        // "()" is how gdbus prints a reply without values: Play with nothing open succeeds and
        // does nothing.
        QCOMPARE(commandLine(QStringLiteral("gdbus"), gdbusCall(kPlayer + QStringLiteral(".Play"))),
                 QStringLiteral("()"));
        const QString refused =
            commandLine(QStringLiteral("gdbus"), gdbusCall(kPlayer + QStringLiteral(".PlayPause")));
        // The text around the error is gdbus's own, so the test looks for the name and the message
        // within it.
        QVERIFY2(refused.contains(kNothingOpen) && refused.contains(kNothingLoaded),
                 qPrintable(refused));
        QVERIFY(fx->errors->shown.isEmpty());

        fx->load(QStringLiteral("/music/song.wav"));
        // The load's own "open" lies before the mark, which leaves "play" as the one call
        // expected.
        const qsizetype m = fx->mark();
        QCOMPARE(
            commandLine(QStringLiteral("gdbus"), gdbusCall(kPlayer + QStringLiteral(".PlayPause"))),
            QStringLiteral("()"));
        QCOMPARE(fx->since(m), QStringList{"play"});
        QCOMPARE(commandLine(QStringLiteral("gdbus"),
                             gdbusCall(kProperties + QStringLiteral(".Get"),
                                       {kPlayer, QStringLiteral("PlaybackStatus")})),
                 QStringLiteral("(<'Playing'>,)"));
    }

    // These four go together: false with nothing open, true once a file is loaded, and false again
    // after a load that fails.
    void capabilitiesFollowTheDevice_data()
    {
        QTest::addColumn<QString>("name");
        for (const char* n : {"CanPlay", "CanPause", "CanSeek", "CanGoPrevious"})
            QTest::newRow(n) << QString::fromLatin1(n);
    }
    void capabilitiesFollowTheDevice()
    {
        QFETCH(QString, name);
        QCOMPARE(property(kPlayer, name), QVariant(false));
        listenFromNow();
        fx->load(QStringLiteral("/music/song.wav"));
        // Read before the signals are looked at, because this round trip is what makes sure they
        // have arrived.
        QCOMPARE(property(kPlayer, name), QVariant(true));
        QVERIFY(!listener->changes.isEmpty());
        // The last signal must carry this property. If it were missing, value() would give an
        // invalid variant and the comparison would fail.
        QCOMPARE(listener->changes.constLast().value(name), QVariant(true));

        listener->changes.clear();
        // The failed load takes the place of the file that was open, so what the client could do a
        // moment ago has to be withdrawn and announced.
        fx->load(QStringLiteral("/music/broken.wav"), 10000, QStringLiteral("cannot open"));
        QCOMPARE(property(kPlayer, name), QVariant(false));
        QVERIFY(!listener->changes.isEmpty());
        QCOMPARE(listener->changes.constLast().value(name), QVariant(false));
    }

    void metadataFollowsLoads()
    {
        // Asks the player anew at each call, so the comparisons below see its current state and
        // not a stored map.
        const auto metadata = [this] {
            return property(kPlayer, QStringLiteral("Metadata")).toMap();
        };
        QVERIFY(metadata().isEmpty());

        fx->load(QStringLiteral("/music/first song.wav"), 61500);
        const QVariantMap first = metadata();
        QCOMPARE(first.value("xesam:title"), QVariant(QStringLiteral("first song.wav")));
        // The device gives milliseconds and MPRIS wants microseconds: 61500 becomes 61500000. The
        // 64-bit type matters too, since the variants are compared with their types.
        QCOMPARE(first.value("mpris:length"), QVariant(qlonglong(61500) * 1000));
        QCOMPARE(first.value("xesam:url"),
                 QVariant(QStringLiteral("file:///music/first%20song.wav")));
        const QVariant id = first.value("mpris:trackid");
        // The track id has to travel as an object path and not as a string, because SetPosition
        // takes it back as one.
        QCOMPARE(id.metaType(), QMetaType::fromType<QDBusObjectPath>());
        QVERIFY(id.value<QDBusObjectPath>().path().startsWith(QLatin1String("/org/korvane/")));

        // The same track while it stays open; another file is another track.
        QCOMPARE(metadata(), first);
        listenFromNow();
        fx->load(QStringLiteral("/music/second.mid"), 2000);
        const QVariantMap second = metadata();
        QCOMPARE(second.value("xesam:title"), QVariant(QStringLiteral("second.mid")));
        QCOMPARE(second.value("mpris:length"), QVariant(qlonglong(2000) * 1000));
        // A new id for each file lets the player tell a SetPosition meant for the file before from
        // one for the present file.
        QVERIFY(second.value("mpris:trackid") != id);
        QVERIFY(!listener->changes.isEmpty());
        // The signal must carry the same map as a read does, so a client that just listens is not
        // behind.
        QCOMPARE(listener->changes.constLast().value("Metadata").toMap(), second);

        fx->load(QStringLiteral("/music/broken.wav"), 10000, QStringLiteral("cannot open"));
        // After a failed load nothing of the second file may linger in the metadata.
        QVERIFY(metadata().isEmpty());
    }

    // The repeat box knows two states while LoopStatus has three values. Playlist therefore checks
    // the box and reads back as Track, and an unknown word leaves the box as it was.
    void loopStatusFromTheClient_data()
    {
        QTest::addColumn<bool>("checkedBefore");
        QTest::addColumn<QString>("set");
        QTest::addColumn<bool>("checked");
        QTest::addColumn<QString>("reads");
        QTest::newRow("Track") << false << "Track" << true << "Track";
        QTest::newRow("None") << true << "None" << false << "None";
        QTest::newRow("Playlist is the one file") << false << "Playlist" << true << "Track";
        QTest::newRow("unknown value, unchecked") << false << "Sometimes" << false << "None";
        QTest::newRow("unknown value, checked") << true << "Sometimes" << true << "Track";
    }
    void loopStatusFromTheClient()
    {
        QFETCH(bool, checkedBefore);
        QFETCH(QString, set);
        QFETCH(bool, checked);
        QFETCH(QString, reads);
        // Set before listening starts, so that this change is not taken for the client's.
        fx->form->Repeatbox->setChecked(checkedBefore);
        settle();
        listenFromNow();
        // An unknown value gets an ordinary reply as well: it is ignored, not refused.
        QCOMPARE(setProperty(QStringLiteral("LoopStatus"), set).type(), QDBusMessage::ReplyMessage);
        QCOMPARE(fx->form->Repeatbox->isChecked(), checked);
        QCOMPARE(property(kPlayer, QStringLiteral("LoopStatus")), QVariant(reads));
        // A signal is demanded just where the box really changed; in the rows where it did not,
        // the test makes no claim.
        if (checked != checkedBefore) {
            QVERIFY(!listener->changes.isEmpty());
            QCOMPARE(listener->changes.constLast().value("LoopStatus"), QVariant(reads));
        }
    }

    void loopStatusFromTheBox()
    {
        listenFromNow();
        QTest::mouseClick(fx->form->Repeatbox, Qt::LeftButton);
        QVERIFY(fx->form->Repeatbox->isChecked());
        QCOMPARE(property(kPlayer, QStringLiteral("LoopStatus")), QVariant("Track"));
        QVERIFY(!listener->changes.isEmpty());
        // Compares the whole map: ticking the box must announce LoopStatus and nothing else. The
        // extra parentheses keep the macro from splitting the list at its commas.
        QCOMPARE(listener->changes.constLast(), (QVariantMap{{"LoopStatus", "Track"}}));
    }

    // Every change a client should see, whatever made it.
    void changesAreAnnounced_data()
    {
        // action picks the branch in the test below; name and value are the property that must be
        // announced and its new value.
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QVariant>("value");
        QTest::newRow("mouse Play") << "mouse play"
                                    << "PlaybackStatus" << QVariant("Playing");
        QTest::newRow("Space on Play") << "space play"
                                       << "PlaybackStatus" << QVariant("Playing");
        QTest::newRow("client Play") << "client play"
                                     << "PlaybackStatus" << QVariant("Playing");
        QTest::newRow("mouse Pause") << "mouse pause"
                                     << "PlaybackStatus" << QVariant("Paused");
        // The file stops here because the row leaves the repeat box unchecked.
        QTest::newRow("end of media") << "end"
                                      << "PlaybackStatus" << QVariant("Stopped");
        // Starts from a stopped file: a step of the slider ends in play.
        QTest::newRow("slider") << "slider"
                                << "PlaybackStatus" << QVariant("Playing");
    }
    void changesAreAnnounced()
    {
        QFETCH(QString, action);
        QFETCH(QString, name);
        QFETCH(QVariant, value);
        fx->load(QStringLiteral("/music/song.wav"));
        // These two need a file that is already playing. The others start from a loaded, stopped
        // one.
        if (action == QLatin1String("mouse pause") || action == QLatin1String("end"))
            fx->clickBar(TMediaPlayer::btPlay);
        // Signals alone must carry the change; the monitor's tick is not waited for.
        fx->form->Timer1->stop();
        // Lets the preparation's own announcements out first, so that listenFromNow can clear away
        // a Playing that belongs to it.
        settle();
        listenFromNow();

        if (action == QLatin1String("mouse play")) {
            fx->clickBar(TMediaPlayer::btPlay);
        } else if (action == QLatin1String("space play")) {
            fx->form->MediaPlayer1->setFocus();
            QTest::keyClick(fx->form->MediaPlayer1, Qt::Key_Space);
        } else if (action == QLatin1String("client play")) {
            call(kPlayer, QStringLiteral("Play"));
        } else if (action == QLatin1String("mouse pause")) {
            fx->clickBar(TMediaPlayer::btPause);
        } else if (action == QLatin1String("end")) {
            fx->dev->reachEnd();
        } else if (action == QLatin1String("slider")) {
            // A page step made in code takes the path of a click beside the slider's handle, with
            // no need for pixel positions.
            fx->form->ScrollBar2->triggerAction(QAbstractSlider::SliderPageStepAdd);
        }
        settle();
        // The status is read after the signal was sent: it has arrived by then.
        QCOMPARE(status(), value.toString());
        QVERIFY(!listener->changes.isEmpty());
        // Looks at the last signal, so if an action announces more than once, the final word
        // counts.
        QCOMPARE(listener->changes.constLast().value(name), value);
        QVERIFY(fx->errors->shown.isEmpty());
    }

    // Seek and SetPosition move the slider and the media and keep playback as it was: the
    // slider's own gestures end in play, a client's seek does not. Past the end there is no next
    // file, so playback stops there.
    void positionKeepsPlayback_data()
    {
        // from and slider are in milliseconds, the media's unit; seeked and the command's
        // arguments are in microseconds.
        QTest::addColumn<Command>("command");
        QTest::addColumn<QString>("state");
        QTest::addColumn<int>("from");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<int>("slider");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QList<qlonglong>>("seeked");

        // Seek takes an offset from the present position, and a negative one goes back.
        const auto seek = [](qlonglong us) { return Command{QStringLiteral("Seek"), {us}}; };
        // SetPosition takes an absolute position and a track id. The word "current" stands for the
        // id of the loaded file, which is not known until the file is open.
        const auto setPos = [](const char* track, qlonglong us) {
            return Command{QStringLiteral("SetPosition"), {QString::fromLatin1(track), us}};
        };
        using Seeked = QList<qlonglong>;
        struct Row
        {
            const char* name;
            Command command;
            const char* state;
            int from;
            QStringList calls;
            // Where the slider must end. It is not used in rows without calls, where the slider
            // has to stay as it was.
            int slider;
            const char* status;
            Seeked seeked;
        };
        // Seek adds its offset: 2000 ms and 3000000 µs make 5000 ms. Going back 1500900 µs from
        // 6000 drops the 900 µs and lands on 4500. A result outside the file is held to its ends,
        // so 9000 plus 5000 gives 10000. SetPosition does no such thing: -1 or 10000001 µs is
        // ignored altogether. "play" follows the seek just where the file was playing and has not
        // been moved to its end.
        const Row rows[] = {
            {"Seek forward, playing",
             seek(3'000'000),
             "playing",
             2000,
             {"seek 5000", "play"},
             5000,
             "Playing",
             {5'000'000}},
            {"Seek forward, paused",
             seek(3'000'000),
             "paused",
             2000,
             {"seek 5000"},
             5000,
             "Paused",
             {5'000'000}},
            {"Seek forward, stopped",
             seek(3'000'000),
             "stopped",
             2000,
             {"seek 5000"},
             5000,
             "Stopped",
             {5'000'000}},
            {"Seek back, part of a millisecond dropped",
             seek(-1'500'900),
             "playing",
             6000,
             {"seek 4500", "play"},
             4500,
             "Playing",
             {4'500'000}},
            {"Seek before the start",
             seek(-5'000'000),
             "playing",
             1000,
             {"seek 0", "play"},
             0,
             "Playing",
             {0}},
            {"Seek past the end stops at the end",
             seek(5'000'000),
             "playing",
             9000,
             {"seek 10000"},
             10000,
             "Stopped",
             {10'000'000}},
            {"Seek past the end, paused",
             seek(5'000'000),
             "paused",
             9000,
             {"seek 10000"},
             10000,
             "Stopped",
             {10'000'000}},
            {"Seek with nothing open", seek(1'000'000), "nothing", 0, {}, 0, "Stopped", {}},
            {"SetPosition, playing",
             setPos("current", 4'000'000),
             "playing",
             7000,
             {"seek 4000", "play"},
             4000,
             "Playing",
             {4'000'000}},
            {"SetPosition, paused",
             setPos("current", 4'000'000),
             "paused",
             7000,
             {"seek 4000"},
             4000,
             "Paused",
             {4'000'000}},
            {"SetPosition at the end",
             setPos("current", 10'000'000),
             "playing",
             0,
             {"seek 10000"},
             10000,
             "Stopped",
             {10'000'000}},
            {"SetPosition with nothing open",
             setPos("/org/korvane/Korvane/Track/1", 1'000'000),
             "nothing",
             0,
             {},
             0,
             "Stopped",
             {}},
            {"SetPosition for another track",
             setPos("/org/korvane/Korvane/Track/other", 4'000'000),
             "playing",
             7000,
             {},
             0,
             "Playing",
             {}},
            {"SetPosition before the start",
             setPos("current", -1),
             "playing",
             7000,
             {},
             0,
             "Playing",
             {}},
            {"SetPosition past the end",
             setPos("current", 10'000'001),
             "playing",
             7000,
             {},
             0,
             "Playing",
             {}},
        };
        for (const Row& r : rows)
            QTest::newRow(r.name) << r.command << QString::fromLatin1(r.state) << r.from << r.calls
                                  << r.slider << QString::fromLatin1(r.status) << r.seeked;
    }
    void positionKeepsPlayback()
    {
        QFETCH(Command, command);
        QFETCH(QString, state);
        QFETCH(int, from);
        QFETCH(QStringList, calls);
        QFETCH(int, slider);
        QFETCH(QString, status);
        QFETCH(QList<qlonglong>, seeked);
        const QString after = status;

        // With nothing open there is neither a position to place nor a button to press.
        if (state != QLatin1String("nothing")) {
            fx->load(QStringLiteral("/music/song.wav"), 10000);
            // The monitor's tick is kept out, so that the calls counted come from the command
            // alone.
            fx->form->Timer1->stop();
            fx->dev->forcePosition(from);
            if (state != QLatin1String("stopped"))
                fx->clickBar(TMediaPlayer::btPlay);
            // Pause comes on top of the Play just clicked, since a stopped file cannot be paused.
            if (state == QLatin1String("paused"))
                fx->clickBar(TMediaPlayer::btPause);
            settle();
        }
        // A copy, because the track argument may have to be replaced while the fetched command is
        // constant in purpose for the row.
        QVariantList args = command.args;
        if (command.method == QLatin1String("SetPosition")) {
            QString track = args[0].toString();
            if (track == QLatin1String("current"))
                track = property(kPlayer, QStringLiteral("Metadata"))
                            .toMap()
                            .value("mpris:trackid")
                            .value<QDBusObjectPath>()
                            .path();
            // Turned into an object path, as SetPosition's signature has type o for the track; a
            // plain string would go out as type s.
            args[0] = QVariant::fromValue(QDBusObjectPath(track));
        }
        // Taken before the command, for the rows in which the slider must not move.
        const int sliderBefore = fx->form->ScrollBar2->value();
        listenFromNow();
        const qsizetype m = fx->mark();
        // A call whose CanSeek is false does nothing, and says nothing either.
        QCOMPARE(call(kPlayer, command.method, args).errorName(), QString());
        QCOMPARE(fx->since(m), calls);
        // No calls means the command was ignored, so the slider is compared with its old value and
        // the row's 0 is not used.
        QCOMPARE(fx->form->ScrollBar2->value(), calls.isEmpty() ? sliderBefore : slider);
        // The column named status hides the method of that name, hence this-> to reach the method.
        QCOMPARE(this->status(), after);
        QVERIFY(fx->errors->shown.isEmpty());
        // A round trip after the command: its signal has arrived by then.
        const qlonglong position = property(kPlayer, QStringLiteral("Position")).toLongLong();
        QCOMPARE(listener->seeked, seeked);
        // Position and the last Seeked must agree to the microsecond, or a client's own clock
        // would start off wrong.
        if (!seeked.isEmpty())
            QCOMPARE(position, seeked.constLast());
    }

    // A paused file a client moved stays paused for the repeat's tick too, and plays from there
    // when asked; any other command ends that pause as it would end a pause.
    void pauseKeptBySeek_data()
    {
        // then is what happens after the seek, calls what that step alone tells the device, and
        // status what the client reads in the end.
        QTest::addColumn<QString>("then");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<QString>("status");
        // Runs with the repeat box checked. A tick that took the moved file for a stopped one
        // would start it again, which would show as an extra call.
        QTest::newRow("the repeat's tick") << "tick" << QStringList{} << "Paused";
        QTest::newRow("Play from the client") << "client play" << QStringList{"play"} << "Playing";
        QTest::newRow("PlayPause from the client")
            << "client playpause" << QStringList{"play"} << "Playing";
        // The file is paused already, so a second Pause sends nothing and must not let it play.
        QTest::newRow("Pause from the client") << "client pause" << QStringList{} << "Paused";
        // Stop is still passed to the device, and the pause that the seek had kept is over.
        QTest::newRow("Stop from the client") << "client stop" << QStringList{"stop"} << "Stopped";
        QTest::newRow("Play on the bar") << "bar play" << QStringList{"play"} << "Playing";
        QTest::newRow("Previous on the bar")
            << "bar previous" << QStringList{"rewind"} << "Stopped";
    }
    void pauseKeptBySeek()
    {
        QFETCH(QString, then);
        QFETCH(QStringList, calls);
        QFETCH(QString, status);
        fx->load(QStringLiteral("/music/song.wav"), 10000);
        fx->form->Timer1->stop();
        // The repeat restarts a stopped file at the tick; with it off, a stop reads as one.
        fx->form->Repeatbox->setChecked(then == QLatin1String("tick"));
        // From 2000 ms, the seek of 3000000 µs below takes the file to 5000 ms.
        fx->dev->forcePosition(2000);
        fx->clickBar(TMediaPlayer::btPlay);
        fx->clickBar(TMediaPlayer::btPause);
        settle();
        QCOMPARE(call(kPlayer, QStringLiteral("Seek"), {qlonglong(3'000'000)}).errorName(),
                 QString());
        // Checks the starting point: the seek alone must not have ended the pause.
        QCOMPARE(this->status(), QStringLiteral("Paused"));

        // Taken after the seek, so that its "seek 5000" is not counted with the step that follows.
        const qsizetype m = fx->mark();
        // The timer is stopped, so its handler is called directly and runs exactly once.
        if (then == QLatin1String("tick"))
            fx->form->Timer1Timer();
        else if (then == QLatin1String("client play"))
            call(kPlayer, QStringLiteral("Play"));
        else if (then == QLatin1String("client playpause"))
            call(kPlayer, QStringLiteral("PlayPause"));
        else if (then == QLatin1String("client pause"))
            call(kPlayer, QStringLiteral("Pause"));
        else if (then == QLatin1String("client stop"))
            call(kPlayer, QStringLiteral("Stop"));
        else if (then == QLatin1String("bar play"))
            fx->clickBar(TMediaPlayer::btPlay);
        else if (then == QLatin1String("bar previous"))
            fx->clickBar(TMediaPlayer::btPrev);
        settle();
        QCOMPARE(fx->since(m), calls);
        QCOMPARE(this->status(), status);
        QVERIFY(fx->errors->shown.isEmpty());
    }

    // Rate 0 is Pause; the one rate there is stays.
    void rateZeroPauses_data()
    {
        // Setting the rate to 0 acts like Pause: one call for a playing file, nothing for one that
        // is paused, stopped or not there.
        QTest::addColumn<QString>("state");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<QString>("status");
        QTest::newRow("playing") << "playing" << QStringList{"pause"} << "Paused";
        QTest::newRow("paused") << "paused" << QStringList{} << "Paused";
        QTest::newRow("stopped") << "stopped" << QStringList{} << "Stopped";
        QTest::newRow("nothing open") << "nothing" << QStringList{} << "Stopped";
    }
    void rateZeroPauses()
    {
        QFETCH(QString, state);
        QFETCH(QStringList, calls);
        QFETCH(QString, status);
        reachState(state);
        const qsizetype m = fx->mark();
        // The Set succeeds in each state, even with nothing open.
        QCOMPARE(setProperty(QStringLiteral("Rate"), 0.0).type(), QDBusMessage::ReplyMessage);
        settle();
        QCOMPARE(fx->since(m), calls);
        QCOMPARE(this->status(), status);
        // The zero is taken as a command and not stored, so the rate still reads 1.0.
        QCOMPARE(property(kPlayer, QStringLiteral("Rate")), QVariant(1.0));
        QVERIFY(fx->errors->shown.isEmpty());
    }

    // The interface as clients read it: the names of arguments, and no Shuffle at all.
    static QStringList introspected(const QString& xml)
    {
        // Turns the introspection XML into flat lines that can be searched for, such as "method
        // Seek", "method Seek: in x Offset" and "property Volume d readwrite".
        QStringList seen;
        QXmlStreamReader r(xml);
        // Remembers the method or signal being read, since its arguments come as nested elements
        // that do not repeat its name.
        QString member;
        while (!r.atEnd()) {
            if (r.readNext() != QXmlStreamReader::StartElement)
                continue;
            const auto a = r.attributes();
            const QString kind = r.name().toString();
            if (kind == QLatin1String("method") || kind == QLatin1String("signal")) {
                member = kind + QLatin1Char(' ') + a.value(QLatin1String("name")).toString();
                seen << member;
            } else if (kind == QLatin1String("arg")) {
                // A signal's argument may have no direction. The join then starts with a space,
                // which trimmed() takes off: " x Position" becomes "signal Seeked: x Position".
                seen << member + QStringLiteral(": ") +
                            QStringList{a.value(QLatin1String("direction")).toString(),
                                        a.value(QLatin1String("type")).toString(),
                                        a.value(QLatin1String("name")).toString()}
                                .join(QLatin1Char(' '))
                                .trimmed();
            } else if (kind == QLatin1String("property")) {
                // Type and access are part of the line, so a property that turned read-only would
                // no longer match its row.
                seen << QStringLiteral("property ") + a.value(QLatin1String("name")).toString() +
                            QLatin1Char(' ') + a.value(QLatin1String("type")).toString() +
                            QLatin1Char(' ') + a.value(QLatin1String("access")).toString();
            }
        }
        return seen;
    }
    void interfaceAsPublished_data()
    {
        // entry is a line in the form introspected() makes, and must be matched in full; present
        // tells whether it should be there.
        QTest::addColumn<QString>("entry");
        QTest::addColumn<bool>("present");
        QTest::newRow("OpenUri's argument") << "method OpenUri: in s Uri" << true;
        QTest::newRow("Seek's argument") << "method Seek: in x Offset" << true;
        QTest::newRow("SetPosition's track") << "method SetPosition: in o TrackId" << true;
        QTest::newRow("SetPosition's position") << "method SetPosition: in x Position" << true;
        QTest::newRow("Seeked's argument") << "signal Seeked: x Position" << true;
        QTest::newRow("Volume writable") << "property Volume d readwrite" << true;
        QTest::newRow("Metadata") << "property Metadata a{sv} read" << true;
        QTest::newRow("no Shuffle") << "property Shuffle b readwrite" << false;
        // Guards the argument's name from the other side: the generated name must not appear in
        // place of Uri.
        QTest::newRow("no unnamed argument") << "method OpenUri: in s arg_0" << false;
    }
    void interfaceAsPublished()
    {
        QFETCH(QString, entry);
        QFETCH(bool, present);
        // Asks the player's object itself, so the test sees the description that clients get and
        // not a file kept beside the code.
        const QDBusMessage reply = call(QStringLiteral("org.freedesktop.DBus.Introspectable"),
                                        QStringLiteral("Introspect"));
        QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
        const QStringList seen = introspected(reply.arguments().value(0).toString());
        // On failure the whole list is printed, which shows what the entry turned into.
        QVERIFY2(seen.contains(entry) == present, qPrintable(seen.join(QLatin1Char('\n'))));
    }

    void noShuffle()
    {
        // Relies on property() turning an error reply into text with this prefix.
        QVERIFY(property(kPlayer, QStringLiteral("Shuffle")).toString().startsWith("error: "));
        // Unlike Rate, where a value that cannot be had is passed over, a property that does not
        // exist is an error to the caller.
        QCOMPARE(setProperty(QStringLiteral("Shuffle"), true).type(), QDBusMessage::ErrorMessage);
        const QDBusMessage all = call(kProperties, QStringLiteral("GetAll"), {kPlayer});
        QCOMPARE(all.type(), QDBusMessage::ReplyMessage);
        const QVariantMap properties = plain(all.arguments().value(0)).toMap();
        // Shows that GetAll really gave a filled map. Without it an empty one would pass the check
        // for Shuffle below.
        QVERIFY(properties.contains(QStringLiteral("Volume")));
        QVERIFY(!properties.contains(QStringLiteral("Shuffle")));
    }

    // Volume is the device's own level; what a client sets is heard and told to the others.
    void volumeIsTheDevices_data()
    {
        // set is what the client sends and reads what it gets back. Values outside 0 to 1 are held
        // to the nearer end: -0.3 reads 0.0 and 1.7 reads 1.0.
        QTest::addColumn<bool>("open");
        QTest::addColumn<double>("set");
        QTest::addColumn<double>("reads");
        QTest::newRow("half") << true << 0.5 << 0.5;
        QTest::newRow("silence") << true << 0.0 << 0.0;
        QTest::newRow("below silence is silence") << true << -0.3 << 0.0;
        QTest::newRow("above the recording's level") << true << 1.7 << 1.0;
        // The level can be set before a file is open, and the device has it from then on.
        QTest::newRow("with nothing open, kept for the next file") << false << 0.25 << 0.25;
    }
    void volumeIsTheDevices()
    {
        QFETCH(bool, open);
        QFETCH(double, set);
        QFETCH(double, reads);
        if (open)
            fx->load(QStringLiteral("/music/song.wav"));
        // Full level is the starting point, which the test for a signal below depends on.
        QCOMPARE(property(kPlayer, QStringLiteral("Volume")), QVariant(1.0));
        listenFromNow();
        QCOMPARE(setProperty(QStringLiteral("Volume"), set).type(), QDBusMessage::ReplyMessage);
        QCOMPARE(property(kPlayer, QStringLiteral("Volume")), QVariant(reads));
        // Reading the property back would not show that the sound changes, so the device's own
        // level is checked too.
        QCOMPARE(fx->dev->level, reads);
        // The row that ends at 1.0 has not moved from the start, so no signal is demanded of it.
        if (reads != 1.0) {
            QVERIFY(!listener->changes.isEmpty());
            QCOMPARE(listener->changes.constLast().value("Volume"), QVariant(reads));
        }
        QVERIFY(fx->errors->shown.isEmpty());
    }

    // Every jump of the position that the user or the repeat makes, and only those.
    void seekedOnEveryJump_data()
    {
        // seeked lists the positions announced from the action on, in microseconds; an empty list
        // means there must be no signal.
        QTest::addColumn<QString>("action");
        QTest::addColumn<QList<qlonglong>>("seeked");
        using Seeked = QList<qlonglong>;
        // The step plays from where the slider stood when it was pressed.
        QTest::newRow("slider step") << "slider step" << Seeked{4'000'000};
        QTest::newRow("Previous on the bar") << "bar previous" << Seeked{0};
        QTest::newRow("Previous from a client") << "client previous" << Seeked{0};
        // Reaching the end is not a jump. The one signal is for the restart at 0.
        QTest::newRow("repeat restart") << "repeat" << Seeked{0};
        QTest::newRow("Play at the end starts over") << "play at end" << Seeked{0};
        // Starting and pausing leave the position where it is, so a client can go on counting by
        // itself.
        QTest::newRow("Play from where it is") << "play" << Seeked{};
        QTest::newRow("Pause") << "pause" << Seeked{};
    }
    void seekedOnEveryJump()
    {
        QFETCH(QString, action);
        QFETCH(QList<qlonglong>, seeked);
        fx->load(QStringLiteral("/music/song.wav"), 10000);
        fx->form->Timer1->stop();
        // The device and the slider are both put at 4000 ms, which is why the step's row expects
        // 4000000 µs.
        fx->dev->forcePosition(4000);
        fx->form->ScrollBar2->setValue(4000);
        // Both need a file that plays: one to have something to pause, the other to run to its
        // end.
        if (action == QLatin1String("pause") || action == QLatin1String("repeat"))
            fx->clickBar(TMediaPlayer::btPlay);
        settle();
        listenFromNow();

        if (action == QLatin1String("slider step")) {
            fx->form->ScrollBar2->triggerAction(QAbstractSlider::SliderPageStepAdd);
        } else if (action == QLatin1String("bar previous")) {
            fx->clickBar(TMediaPlayer::btPrev);
        } else if (action == QLatin1String("client previous")) {
            QCOMPARE(call(kPlayer, QStringLiteral("Previous")).type(), QDBusMessage::ReplyMessage);
        } else if (action == QLatin1String("repeat")) {
            // The box is checked before the end comes, and settle lets the player take note of the
            // end before the tick that restarts the file.
            fx->form->Repeatbox->setChecked(true);
            fx->dev->reachEnd();
            settle();
            fx->form->Timer1Timer();
        } else if (action == QLatin1String("play at end")) {
            // Moves just the device to the end; the Play that follows must start from 0 and say
            // so.
            fx->dev->forcePosition(10000);
            fx->clickBar(TMediaPlayer::btPlay);
        } else if (action == QLatin1String("play")) {
            fx->clickBar(TMediaPlayer::btPlay);
        } else if (action == QLatin1String("pause")) {
            fx->clickBar(TMediaPlayer::btPause);
        }
        settle();
        // Read before the list is compared, as the reply comes after the signals sent ahead of it.
        const qlonglong position = property(kPlayer, QStringLiteral("Position")).toLongLong();
        QCOMPARE(listener->seeked, seeked);
        if (!seeked.isEmpty())
            QCOMPARE(position, seeked.constLast());
        QVERIFY(fx->errors->shown.isEmpty());
    }

    // A file that ends with repeat on plays on for the listener: the monitor's next tick
    // starts it again, and no Stopped comes in between.
    void repeatLoopStaysPlaying_data()
    {
        // atEnd is the status both between the end and the next tick and after that tick.
        QTest::addColumn<bool>("repeat");
        QTest::addColumn<QString>("atEnd");
        QTest::newRow("repeat on") << true << "Playing";
        QTest::newRow("repeat off") << false << "Stopped";
    }
    void repeatLoopStaysPlaying()
    {
        QFETCH(bool, repeat);
        QFETCH(QString, atEnd);
        fx->load(QStringLiteral("/music/song.wav"), 10000);
        fx->form->Repeatbox->setChecked(repeat);
        fx->clickBar(TMediaPlayer::btPlay);
        settle();
        QCOMPARE(status(), QStringLiteral("Playing"));
        // The Playing that the click announced is left out, so the list holds what came with the
        // end and after it.
        listenFromNow();
        fx->dev->reachEnd();
        settle();
        // With repeat on the device has ended here and the tick has not come, yet the client must
        // still read Playing.
        QCOMPARE(status(), atEnd);
        fx->form->Timer1Timer(); // the monitor's tick
        settle();
        QCOMPARE(status(), atEnd);
        // Checks each announced status and not just the last: a Stopped followed quickly by
        // Playing would make a client flicker, and a look at the end result would miss it.
        for (const QVariantMap& change : std::as_const(listener->changes)) {
            if (change.contains(QStringLiteral("PlaybackStatus")))
                QCOMPARE(change.value(QStringLiteral("PlaybackStatus")), QVariant(atEnd));
        }
    }

    // OpenUri loads a local file as "Load file" does and plays it; anything else is refused to
    // the caller, and the user sees no box for it. {} stands for a folder with the files.
    void openUri_data()
    {
        // refusal is the error name sent to the caller, while errors is what the user is shown.
        QTest::addColumn<QString>("uri");
        QTest::addColumn<QString>("openFails");
        QTest::addColumn<QString>("refusal");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QStringList>("errors");
        const QStringList none;
        const QString fileNotFound = QStringLiteral("org.freedesktop.DBus.Error.FileNotFound");
        // The URI has %20 and the device gets a space: the address is decoded before the file is
        // opened.
        QTest::newRow("a local file")
            << "file://{}/new%20song.wav" << QString() << QString()
            << QStringList{"open {}/new song.wav", "play"} << "new song.wav" << none;
        // The file exists, so the caller gets no refusal. The device fails to open it, and the
        // user is told as with a failed load from the dialog, in a message with a full stop added.
        QTest::newRow("a file that cannot be opened, told as a failed load")
            << "file://{}/broken.wav"
            << "cannot open" << QString() << QStringList{"open {}/broken.wav"} << "broken.wav"
            << QStringList{"cannot open."};
        // Refused before the device is touched: there are no calls and the title keeps the
        // program's name.
        QTest::newRow("a missing file")
            << "file://{}/missing.wav" << QString() << fileNotFound << none << "Korvane" << none;
        QTest::newRow("a web address") << "http://example.org/song.wav" << QString() << kInvalidArgs
                                       << none << "Korvane" << none;
        QTest::newRow("not a URI")
            << "song.wav" << QString() << kInvalidArgs << none << "Korvane" << none;
        QTest::newRow("empty") << "" << QString() << kInvalidArgs << none << "Korvane" << none;
        // The folder exists, so this is a wrong argument and not a file that was not found.
        QTest::newRow("a folder") << "file://{}" << QString() << kInvalidArgs << none << "Korvane"
                                  << none;
    }
    void openUri()
    {
        QFETCH(QString, uri);
        QFETCH(QString, openFails);
        QFETCH(QString, refusal);
        QFETCH(QStringList, calls);
        QFETCH(QString, caption);
        QFETCH(QStringList, errors);
        QTemporaryDir dir;
        // Both files are really written, broken.wav too: its failure comes from the device's
        // script. missing.wav is left out on purpose.
        for (const char* name : {"new song.wav", "broken.wav"})
            QVERIFY(!fixtures::writeSineWav(dir.filePath(QString::fromLatin1(name)), {{440, 300}})
                         .isEmpty());
        uri.replace(QStringLiteral("{}"), dir.path());
        for (QString& c : calls)
            c.replace(QStringLiteral("{}"), dir.path());
        fx->dev->failOpenWith = openFails;
        const qsizetype m = fx->mark();
        const QDBusMessage reply = call(kPlayer, QStringLiteral("OpenUri"), {uri});
        QCOMPARE(reply.errorName(), refusal);
        // The caller must be able to see from the message which address was refused.
        if (!refusal.isEmpty())
            QVERIFY2(reply.errorMessage().contains(uri), qPrintable(reply.errorMessage()));
        QCOMPARE(fx->since(m), calls);
        QCOMPARE(fx->form->windowTitle(), caption);
        QCOMPARE(fx->errors->shown, errors);
        if (!openFails.isEmpty()) {
            // As after a failed pick in the dialog: the label and the name box keep it.
            QCOMPARE(fx->form->Label1->text(), QStringLiteral("Loading......"));
            QCOMPARE(fx->form->OpenDialog1->FileName, dir.filePath(QStringLiteral("broken.wav")));
        } else if (refusal.isEmpty()) {
            QCOMPARE(status(), QStringLiteral("Playing"));
            // A file opened for a client leaves the dialog's name box empty when it loads.
            QVERIFY(fx->form->OpenDialog1->FileName.isEmpty());
        }
    }

    // A file handed over while a modal box is up waits for the box, then loads and plays; so
    // does Quit. The window takes no input until the box has closed.
    void waitsForTheBox_data()
    {
        // box picks which modal box is up, and method what the client calls meanwhile.
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("method");
        QTest::newRow("About box, OpenUri") << "about"
                                            << "OpenUri";
        QTest::newRow("a message box, OpenUri") << "message"
                                                << "OpenUri";
        QTest::newRow("About box, Quit") << "about"
                                         << "Quit";
    }
    void waitsForTheBox()
    {
        QFETCH(QString, box);
        QFETCH(QString, method);
        QTemporaryDir dir;
        const QString song =
            fixtures::writeSineWav(dir.filePath(QStringLiteral("song.wav")), {{440, 300}});
        QVERIFY(!song.isEmpty());
        // Taken before the box opens, so the same mark serves for the look during the box and the
        // one after it.
        const qsizetype m = fx->mark();
        QStringList whileUp;
        bool visibleWhileUp = false;
        // Built for each row but run only in the message row; the About row uses the program's own
        // box.
        QMessageBox message(QMessageBox::Information, QStringLiteral("Korvane"),
                            QStringLiteral("A box"), QMessageBox::Ok, fx->form.get());
        // Points at whichever box the row opens, so that the timer's code can close either.
        QDialog* shown = &message;
        if (box == QLatin1String("about")) {
            createAboutbox(fx->form.get());
            shown = Aboutbox;
        }
        // Queued before the box opens, because opening it blocks this function. The code then runs
        // inside the box's own event loop, while the locals it refers to are still in place.
        QTimer::singleShot(0, this, [&] {
            const QDBusMessage reply =
                method == QLatin1String("Quit")
                    ? call(kRoot, method)
                    : call(kPlayer, method, {QUrl::fromLocalFile(song).toString()});
            // The reply comes while the box is still up: the caller is answered at once and only
            // the work waits.
            QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
            // Gives the player time to act too early, if it were going to. The findings are kept
            // and compared after the box has closed.
            QTest::qWait(200);
            whileUp = fx->since(m);
            visibleWhileUp = fx->form->isVisible();
            shown->reject();
        });
        if (box == QLatin1String("about"))
            fx->form->About1Click();
        else
            message.exec();
        // The work put off by the box runs once its loop has ended; this gives it the chance.
        settle();
        // Nothing was opened or played while the box was up.
        QCOMPARE(whileUp, QStringList{});
        QVERIFY(visibleWhileUp);
        if (method == QLatin1String("Quit")) {
            // Closed as by its close box: the settings are written.
            QTRY_VERIFY(!fx->form->isVisible());
            QVERIFY(QFileInfo::exists(fx->config.iniPath()));
        } else {
            // The waiting file is opened and played once, with no sign of a second load.
            QCOMPARE(fx->since(m), (QStringList{QStringLiteral("open ") + song, "play"}));
            QCOMPARE(fx->form->windowTitle(), QStringLiteral("song.wav"));
        }
        QVERIFY(fx->errors->shown.isEmpty());
    }

    // The title the device read from the file's tags; without one, the file's name.
    void titleFromTheTags_data()
    {
        // title is what the device reports from the tags and shown is what the client must read.
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("shown");
        QTest::newRow("tagged") << "Morning Tune"
                                << "Morning Tune";
        QTest::newRow("untagged") << QString() << "plain.wav";
    }
    void titleFromTheTags()
    {
        QFETCH(QString, title);
        QFETCH(QString, shown);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("plain.wav"));
        QVERIFY(!fixtures::writeSineWav(path, {{440, 300}}).isEmpty());
        // Set before the load, so that the device has it ready whenever the player asks.
        fx->dev->title = title;
        listenFromNow();
        fx->load(path, 300);
        const auto titleNow = [this] {
            return property(kPlayer, QStringLiteral("Metadata")).toMap().value("xesam:title");
        };
        // Tried again until it matches, as the title may come after the load itself. Each try is a
        // round trip, so signals are taken in meanwhile.
        QTRY_COMPARE_WITH_TIMEOUT(titleNow(), QVariant(shown), 10000);
        QVERIFY(!listener->changes.isEmpty());
        // A title that comes late must be announced, or clients would go on showing the file's
        // name.
        QCOMPARE(listener->changes.constLast().value("Metadata").toMap().value("xesam:title"),
                 QVariant(shown));
    }

    void raiseBringsTheWindowBack()
    {
        fx->form->showMinimized();
        // Waits until the window is really minimized; otherwise the check after Raise could pass
        // without Raise having done a thing.
        QTRY_VERIFY(fx->form->isMinimized());
        QCOMPARE(call(kRoot, QStringLiteral("Raise")).type(), QDBusMessage::ReplyMessage);
        QTRY_VERIFY(!fx->form->isMinimized());
        QVERIFY(fx->form->isVisible());
        QVERIFY(fx->errors->shown.isEmpty());
    }

    // Quit closes the window as its close box does: back to the start, the settings written.
    void quitClosesAsTheCloseBox()
    {
        fx->load(QStringLiteral("/music/song.wav"));
        fx->clickBar(TMediaPlayer::btPlay);
        // No settings file yet, so the one found below must have been written by Quit.
        QVERIFY(!QFileInfo::exists(fx->config.iniPath()));
        const qsizetype m = fx->mark();
        QCOMPARE(call(kRoot, QStringLiteral("Quit")).type(), QDBusMessage::ReplyMessage);
        // The caller may have its reply before the window has closed, so this waits.
        QTRY_VERIFY(!fx->form->isVisible());
        // A single "rewind" and no separate "stop": closing takes the playing file back to its
        // start.
        QCOMPARE(fx->since(m), QStringList{"rewind"});
        QVERIFY(QFileInfo::exists(fx->config.iniPath()));
        QVERIFY(fx->errors->shown.isEmpty());
    }

    // Without a bus, or with another owner of the name, the player works as ever and says nothing.
    void offTheBus_data()
    {
        QTest::addColumn<bool>("busThere");
        QTest::newRow("no bus") << false;
        QTest::newRow("name taken") << true;
    }
    void offTheBus()
    {
        QFETCH(bool, busThere);
        // Gives up the name that init published, so that the squatter can take it.
        mpris.reset();
        // Both start unconnected and are filled in by the branch for the row.
        QDBusConnection squatter(QString{});
        QDBusConnection bus(QString{});
        if (busThere) {
            // A connection of its own makes the squatter a different owner from the player,
            // although both live in this process.
            squatter = QDBusConnection::connectToBus(theBus->address, QStringLiteral("squatter"));
            QVERIFY(squatter.registerService(Mpris::Service));
            bus = QDBusConnection::sessionBus();
        } else {
            // An empty directory: the path below names a socket that does not exist, so the
            // connection fails without touching a bus that runs.
            QTemporaryDir nowhere;
            bus = QDBusConnection::connectToBus(QStringLiteral("unix:path=") +
                                                    nowhere.filePath(QStringLiteral("no-bus")),
                                                QStringLiteral("no-bus"));
            QVERIFY(!bus.isConnected());
        }

        {
            // The block ends this object's life before the check of the owner, so that its
            // destructor is tested as well.
            Mpris offBus(*fx->form, bus);
            QVERIFY(!offBus.published());
            fx->load(QStringLiteral("/music/song.wav"));
            // The two clicks after this change the playback and loop status, the changes that
            // would be announced if there were a bus.
            const qsizetype m = fx->mark();
            fx->clickBar(TMediaPlayer::btPlay);
            QTest::mouseClick(fx->form->Repeatbox, Qt::LeftButton);
            settle();
            QCOMPARE(fx->since(m), QStringList{"play"});
            QVERIFY(fx->errors->shown.isEmpty());
        }
        if (busThere) {
            // Leaving did not take the name from its owner.
            const QString owner = client.interface()->serviceOwner(Mpris::Service).value();
            // baseService() is the squatter's unique name on the bus. The owner is asked for
            // through the client's connection, which has no part in the dispute.
            QCOMPARE(owner, squatter.baseService());
            // The name is given back and the named connections are dropped, so that a later init
            // can publish again.
            squatter.unregisterService(Mpris::Service);
            QDBusConnection::disconnectFromBus(QStringLiteral("squatter"));
        } else {
            QDBusConnection::disconnectFromBus(QStringLiteral("no-bus"));
        }
    }
};

// Written out in place of a QTest main macro, because the private bus has to be there before
// QApplication and before the first use of the session bus. Declared first, it is also destroyed
// last, after the test object with its client connection.
int main(int argc, char** argv)
{
    PrivateSessionBus bus;
    theBus = &bus;
    QApplication app(argc, argv);
    MprisTest t;
    return QTest::qExec(&t, argc, argv);
}

#include "test_mpris.moc"
