#pragma once

#include "shell/launch/BusHandover.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusObjectPath>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <cstdint>
#include <functional>
#include <thread>

class Tplayform;

// Lets desktop media controls (keyboard media keys, panel applets) drive the player window
// through the MPRIS 2 interfaces on a D-Bus bus. Without a bus, or with the name already owned
// by someone else, it stays off the bus and the player works as it always does.
//
// The adaptors are made at build time from the interfaces' XML (shell/dbus/); they read the
// properties and call the slots below by their D-Bus names.
class Mpris : public QObject, protected QDBusContext
{
    Q_OBJECT

    // org.mpris.MediaPlayer2
    Q_PROPERTY(bool CanQuit READ canQuit CONSTANT)
    Q_PROPERTY(bool CanRaise READ canRaise CONSTANT)
    Q_PROPERTY(bool HasTrackList READ hasTrackList CONSTANT)
    Q_PROPERTY(QString Identity READ identity CONSTANT)
    Q_PROPERTY(QString DesktopEntry READ desktopEntry CONSTANT)
    Q_PROPERTY(QStringList SupportedUriSchemes READ supportedUriSchemes CONSTANT)
    Q_PROPERTY(QStringList SupportedMimeTypes READ supportedMimeTypes CONSTANT)

    // org.mpris.MediaPlayer2.Player
    Q_PROPERTY(QString PlaybackStatus READ playbackStatus)
    Q_PROPERTY(QString LoopStatus READ loopStatus WRITE setLoopStatus)
    Q_PROPERTY(double Rate READ rate WRITE setRate)
    Q_PROPERTY(QVariantMap Metadata READ metadata)
    Q_PROPERTY(double Volume READ volume WRITE setVolume)
    Q_PROPERTY(qlonglong Position READ positionUs)
    Q_PROPERTY(double MinimumRate READ rate CONSTANT)
    Q_PROPERTY(double MaximumRate READ rate CONSTANT)
    Q_PROPERTY(bool CanGoNext READ canGoNext CONSTANT)
    Q_PROPERTY(bool CanGoPrevious READ deviceOpen)
    Q_PROPERTY(bool CanPlay READ deviceOpen)
    Q_PROPERTY(bool CanPause READ deviceOpen)
    Q_PROPERTY(bool CanSeek READ deviceOpen)
    Q_PROPERTY(bool CanControl READ canControl CONSTANT)

public:
    // As a second launch asks for them.
    static inline const QString Service = QString::fromLatin1(handover::Service);
    static inline const QString ObjectPath = QString::fromLatin1(handover::ObjectPath);
    static inline const QString RootInterface = QString::fromLatin1(handover::RootInterface);
    static inline const QString PlayerInterface = QString::fromLatin1(handover::PlayerInterface);
    static inline const QString IdentityName = QString::fromLatin1(handover::IdentityName);
    static inline const QString DesktopEntryName = QString::fromLatin1(handover::DesktopEntryName);

    explicit Mpris(Tplayform& form, QDBusConnection bus = QDBusConnection::sessionBus());
    ~Mpris() override;

    // True when the service name and the object are ours on the bus.
    bool published() const { return published_; }

    bool canQuit() const { return true; }
    bool canRaise() const { return true; }
    bool hasTrackList() const { return false; }
    QString identity() const { return IdentityName; }
    QString desktopEntry() const { return DesktopEntryName; }
    QStringList supportedUriSchemes() const { return {QStringLiteral("file")}; }
    QStringList supportedMimeTypes() const;

    QString playbackStatus() const;
    QString loopStatus() const;
    void setLoopStatus(const QString& status);
    // One speed: a client's 0 pauses, as the interface asks; any other value is ignored.
    double rate() const { return 1.0; }
    void setRate(double rate);
    QVariantMap metadata() const;
    double volume() const;
    void setVolume(double level);
    qlonglong positionUs() const;
    bool canGoNext() const { return false; }
    bool deviceOpen() const;
    bool canControl() const { return true; }

public slots:
    // org.mpris.MediaPlayer2
    void Raise();
    // Closes the window as its close box does.
    void Quit();

    // org.mpris.MediaPlayer2.Player
    void Next() {} // one file: there is no next one
    void Previous();
    void Pause();
    void PlayPause();
    void Stop();
    void Play();
    void Seek(qlonglong Offset);
    void SetPosition(const QDBusObjectPath& TrackId, qlonglong Position);
    void OpenUri(const QString& Uri);

signals:
    void Seeked(qlonglong Position);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct State
    {
        QString status;
        QString loop;
        QVariantMap metadata;
        double volume = 1.0;
        bool open = false;
        bool operator==(const State&) const = default;
    };

    // Runs a command after the caller's reply has gone out, so that an error report (a modal
    // box) never holds a caller waiting.
    void later(std::function<void()> work);
    // As later, but not before every modal box of the program has closed: the window takes no
    // input while one is up.
    void afterBoxes(std::function<void()> work);
    QDBusObjectPath trackId() const;
    void followTrack() const;
    State state() const;
    void announceSoon();
    void announce();
    void seekedSoon();

    QPointer<Tplayform> form_;
    QDBusConnection bus_;
    bool published_ = false;
    bool announcing_ = false;
    bool seeking_ = false;
    State told_;
    // The track's number changes whenever a file is opened after another one or after none.
    mutable QString trackFile_;
    mutable bool trackOpen_ = false;
    mutable std::uint64_t trackNumber_ = 0;
};
