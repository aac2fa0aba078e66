#pragma once

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <cstdint>
#include <functional>

class Tplayform;
class MprisRootAdaptor;
class MprisPlayerAdaptor;

// Lets desktop media controls (keyboard media keys, panel applets) drive the player window
// through the MPRIS 2 interfaces on a D-Bus bus. Without a bus, or with the name already owned
// by someone else, it stays off the bus and the player works as it always does.
class Mpris : public QObject
{
    Q_OBJECT

public:
    static inline const QString Service = QStringLiteral("org.mpris.MediaPlayer2.korvane");
    static inline const QString ObjectPath = QStringLiteral("/org/mpris/MediaPlayer2");
    static inline const QString PlayerInterface = QStringLiteral("org.mpris.MediaPlayer2.Player");

    explicit Mpris(Tplayform& form, QDBusConnection bus = QDBusConnection::sessionBus());
    ~Mpris() override;

    // True when the service name and the object are ours on the bus.
    bool published() const { return published_; }

    // What the adaptors ask and do; all of it on the UI thread.
    void raise();
    void play();
    void pause();
    void playPause();
    void previous();
    void stop();
    void seek(qlonglong offsetUs);
    void setPosition(const QDBusObjectPath& track, qlonglong positionUs);

    QString playbackStatus() const;
    QString loopStatus() const;
    void setLoopStatus(const QString& status);
    QVariantMap metadata() const;
    qlonglong positionUs() const;
    bool deviceOpen() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct State
    {
        QString status;
        QString loop;
        QVariantMap metadata;
        bool open = false;
        bool operator==(const State&) const = default;
    };

    // Runs a command after the caller's reply has gone out, so that an error report (a modal
    // box) never holds a media key's caller waiting.
    void later(std::function<void()> work);
    void slideTo(std::int64_t ms);
    QDBusObjectPath trackId() const;
    void followTrack() const;
    State state() const;
    void announceSoon();
    void announce();

    QPointer<Tplayform> form_;
    QDBusConnection bus_;
    MprisRootAdaptor* root_ = nullptr;
    MprisPlayerAdaptor* player_ = nullptr;
    bool published_ = false;
    bool announcing_ = false;
    State told_;
    // The track's number changes whenever a file is opened after another one or after none.
    mutable QString trackFile_;
    mutable bool trackOpen_ = false;
    mutable std::uint64_t trackNumber_ = 0;
};
