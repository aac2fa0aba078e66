#pragma once

// A sound server of a test's own, of the desktop's kind (PulseAudio, or PipeWire with
// WirePlumber and pipewire-pulse), laid out as a user's session has it: its runtime folder
// holds PipeWire's socket (on PipeWire) and the sound server's own folder `pulse/` with the
// socket `native`, where clients find it with PULSE_SERVER unset. Its only sink is a null sink,
// which the test's recorder listens to. The desktop's server stays as other tests expect it.

#include <QProcess>
#include <QString>

namespace korvane::e2e {

class PrivateSoundServer
{
public:
    // folder: an empty folder of the test's; sink: the null sink's name.
    PrivateSoundServer(const QString& folder, const QString& sink);
    ~PrivateSoundServer();
    PrivateSoundServer(const PrivateSoundServer&) = delete;
    PrivateSoundServer& operator=(const PrivateSoundServer&) = delete;

    // Starts it and waits until its sink is there and the default one (bounded).
    bool start();
    void stop();
    bool running() const;

    QString runtimeFolder() const; // the session's XDG_RUNTIME_DIR
    QString socket() const;        // runtimeFolder()/pulse/native
    QString address() const { return QStringLiteral("unix:") + socket(); }
    // Listens on TCP as well, on 127.0.0.1 at port; false when the server refused.
    bool listenOnTcp(int port);
    QString log() const; // what the servers printed, for failure messages

private:
    bool startPipeWire();
    void launch(QProcess& process, const QString& program, const QStringList& args);

    QString folder_;
    QString sink_;
    bool pipewire_;
    QProcess pulse_; // the server clients talk to: pulseaudio or pipewire-pulse
    QProcess graph_; // pipewire
    QProcess wireplumber_;
};

} // namespace korvane::e2e
