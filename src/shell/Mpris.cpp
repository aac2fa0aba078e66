#include "shell/Mpris.h"

#include "playback/LoadAction.h"
#include "playback/TransportBar.h"
#include "shell/ErrorReport.h"
#include "shell/Tplayform.h"

#include <QCheckBox>
#include <QDBusAbstractAdaptor>
#include <QDBusMessage>
#include <QEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QUrl>
#include <limits>

namespace {
const QString kTrackPrefix = QStringLiteral("/org/korvane/Korvane/Track/");
const QString kLoopNone = QStringLiteral("None");
const QString kLoopTrack = QStringLiteral("Track");
} // namespace

// org.mpris.MediaPlayer2: the application as a whole.
class MprisRootAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2")
    Q_PROPERTY(bool CanQuit READ canQuit)
    Q_PROPERTY(bool CanRaise READ canRaise)
    Q_PROPERTY(bool HasTrackList READ hasTrackList)
    Q_PROPERTY(QString Identity READ identity)
    Q_PROPERTY(QString DesktopEntry READ desktopEntry)
    Q_PROPERTY(QStringList SupportedUriSchemes READ supportedUriSchemes)
    Q_PROPERTY(QStringList SupportedMimeTypes READ supportedMimeTypes)

public:
    explicit MprisRootAdaptor(Mpris* owner) : QDBusAbstractAdaptor(owner), owner_(owner) {}

    bool canQuit() const { return false; }
    bool canRaise() const { return true; }
    bool hasTrackList() const { return false; }
    QString identity() const { return QStringLiteral("Korvane"); }
    QString desktopEntry() const { return QStringLiteral("org.korvane.Korvane"); }
    // Nothing is opened from outside: the player loads only what its own dialog picks.
    QStringList supportedUriSchemes() const { return {}; }
    QStringList supportedMimeTypes() const { return {}; }

public slots:
    void Raise() { owner_->raise(); }
    void Quit() {} // CanQuit is false: closing stays the user's

private:
    Mpris* owner_;
};

// org.mpris.MediaPlayer2.Player: the transport bar, the slider and the repeat box.
class MprisPlayerAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
    Q_PROPERTY(QString PlaybackStatus READ playbackStatus)
    Q_PROPERTY(QString LoopStatus READ loopStatus WRITE setLoopStatus)
    Q_PROPERTY(double Rate READ rate WRITE setRate)
    Q_PROPERTY(bool Shuffle READ shuffle WRITE setShuffle)
    Q_PROPERTY(QVariantMap Metadata READ metadata)
    Q_PROPERTY(double Volume READ volume WRITE setVolume)
    Q_PROPERTY(qlonglong Position READ position)
    Q_PROPERTY(double MinimumRate READ rate)
    Q_PROPERTY(double MaximumRate READ rate)
    Q_PROPERTY(bool CanGoNext READ canGoNext)
    Q_PROPERTY(bool CanGoPrevious READ deviceOpen)
    Q_PROPERTY(bool CanPlay READ deviceOpen)
    Q_PROPERTY(bool CanPause READ deviceOpen)
    Q_PROPERTY(bool CanSeek READ deviceOpen)
    Q_PROPERTY(bool CanControl READ canControl)

public:
    explicit MprisPlayerAdaptor(Mpris* owner) : QDBusAbstractAdaptor(owner), owner_(owner) {}

    QString playbackStatus() const { return owner_->playbackStatus(); }
    QString loopStatus() const { return owner_->loopStatus(); }
    void setLoopStatus(const QString& status) { owner_->setLoopStatus(status); }
    // One speed, one volume, one file: what a client sets here is ignored.
    double rate() const { return 1.0; }
    void setRate(double) {}
    bool shuffle() const { return false; }
    void setShuffle(bool) {}
    double volume() const { return 1.0; }
    void setVolume(double) {}
    QVariantMap metadata() const { return owner_->metadata(); }
    qlonglong position() const { return owner_->positionUs(); }
    bool canGoNext() const { return false; }
    bool deviceOpen() const { return owner_->deviceOpen(); }
    // Constant by the protocol; with nothing open the commands still answer as the bar does.
    bool canControl() const { return true; }

public slots:
    void Next() {}
    void Previous() { owner_->previous(); }
    void Pause() { owner_->pause(); }
    void PlayPause() { owner_->playPause(); }
    void Stop() { owner_->stop(); }
    void Play() { owner_->play(); }
    void Seek(qlonglong Offset) { owner_->seek(Offset); }
    void SetPosition(const QDBusObjectPath& TrackId, qlonglong Position)
    {
        owner_->setPosition(TrackId, Position);
    }
    void OpenUri(const QString&) {}

signals:
    void Seeked(qlonglong Position);

private:
    Mpris* owner_;
};

Mpris::Mpris(Tplayform& form, QDBusConnection bus) : form_(&form), bus_(std::move(bus))
{
    root_ = new MprisRootAdaptor(this);
    player_ = new MprisPlayerAdaptor(this);

    TMediaPlayer* bar = form.MediaPlayer1;
    connect(bar, &TMediaPlayer::notified, this, [this] { announceSoon(); });
    // Presses on the bar by mouse or keyboard change what it does without a notice.
    bar->installEventFilter(this);
    connect(form.Button1, &QPushButton::clicked, this, [this] { announceSoon(); });
    // Loads that do not come through the button still rename the window and size the slider.
    connect(&form, &QWidget::windowTitleChanged, this, [this] { announceSoon(); });
    connect(form.ScrollBar2, &QScrollBar::rangeChanged, this, [this] { announceSoon(); });
    // Slider steps and drags seek and play without a notice either.
    connect(form.ScrollBar2, &QScrollBar::actionTriggered, this, [this] { announceSoon(); });
    connect(form.ScrollBar2, &QScrollBar::sliderReleased, this, [this] { announceSoon(); });
    connect(form.Repeatbox, &QCheckBox::toggled, this, [this] { announceSoon(); });
    // The repeat restarts play from the monitor's tick; follow it there, not with a timer of our
    // own.
    connect(form.Timer1, &QTimer::timeout, this, [this] { announce(); });

    if (!bus_.isConnected())
        return;
    if (!bus_.registerObject(ObjectPath, this, QDBusConnection::ExportAdaptors))
        return;
    // The object is in place before the name appears: clients ask as soon as they see it.
    if (!bus_.registerService(Service)) {
        bus_.unregisterObject(ObjectPath);
        return;
    }
    published_ = true;
    told_ = state();
}

Mpris::~Mpris()
{
    if (!published_)
        return;
    bus_.unregisterService(Service);
    bus_.unregisterObject(ObjectPath);
}

bool Mpris::eventFilter(QObject*, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonRelease || event->type() == QEvent::KeyPress)
        announceSoon();
    return false;
}

void Mpris::later(std::function<void()> work)
{
    QMetaObject::invokeMethod(
        this,
        [this, work = std::move(work)] {
            if (!form_)
                return;
            guarded(work);
            announce();
        },
        Qt::QueuedConnection);
}

void Mpris::raise()
{
    later([this] {
        form_->setWindowState(form_->windowState() & ~Qt::WindowMinimized);
        form_->show();
        form_->raise();
        form_->activateWindow();
    });
}

void Mpris::play()
{
    later([this] { form_->MediaPlayer1->click(TMediaPlayer::btPlay, true); });
}

void Mpris::pause()
{
    later([this] {
        TMediaPlayer* bar = form_->MediaPlayer1;
        // The bar's Pause also resumes; a client's Pause never does.
        if (bar->mode() == MediaMode::Playing)
            bar->click(TMediaPlayer::btPause, true);
    });
}

void Mpris::playPause()
{
    later([this] {
        TMediaPlayer* bar = form_->MediaPlayer1;
        const bool playing = bar->mode() == MediaMode::Playing;
        bar->click(playing ? TMediaPlayer::btPause : TMediaPlayer::btPlay, true);
    });
}

void Mpris::previous()
{
    later([this] { form_->MediaPlayer1->click(TMediaPlayer::btPrev, true); });
}

void Mpris::stop()
{
    later([this] {
        // With nothing open playback is already stopped; that is no error.
        if (form_->MediaPlayer1->isOpen())
            form_->MediaPlayer1->stop();
    });
}

void Mpris::slideTo(std::int64_t ms)
{
    // As the slider's own gestures: it takes (and bounds) the value, then seeks there and plays.
    constexpr std::int64_t lo = std::numeric_limits<int>::min();
    constexpr std::int64_t hi = std::numeric_limits<int>::max();
    form_->ScrollBar2->setValue(int(std::clamp(ms, lo, hi)));
    form_->ScrollBar2Scroll();
    emit player_->Seeked(positionUs());
}

void Mpris::seek(qlonglong offsetUs)
{
    later([this, offsetUs] {
        if (!deviceOpen())
            return;
        const std::int64_t from = form_->MediaPlayer1->position();
        slideTo(std::max<std::int64_t>(0, from + offsetUs / 1000));
    });
}

void Mpris::setPosition(const QDBusObjectPath& track, qlonglong positionUs)
{
    later([this, track, positionUs] {
        // A position meant for another track, or outside this one, is ignored.
        if (!deviceOpen() || track != trackId() || positionUs < 0)
            return;
        if (positionUs > std::int64_t(form_->MediaPlayer1->length()) * 1000)
            return;
        slideTo(positionUs / 1000);
    });
}

bool Mpris::deviceOpen() const
{
    return form_ && form_->MediaPlayer1->isOpen();
}

QString Mpris::playbackStatus() const
{
    if (!deviceOpen())
        return QStringLiteral("Stopped");
    switch (form_->MediaPlayer1->mode()) {
    case MediaMode::Playing:
        return QStringLiteral("Playing");
    case MediaMode::Paused:
        return QStringLiteral("Paused");
    default:
        return QStringLiteral("Stopped");
    }
}

QString Mpris::loopStatus() const
{
    return form_ && form_->Repeatbox->isChecked() ? kLoopTrack : kLoopNone;
}

void Mpris::setLoopStatus(const QString& status)
{
    guarded([&] {
        if (!form_)
            return;
        // There is no list to loop over: the one file is the whole playlist.
        if (status == kLoopNone)
            form_->Repeatbox->setChecked(false);
        else if (status == kLoopTrack || status == QLatin1String("Playlist"))
            form_->Repeatbox->setChecked(true);
    });
}

void Mpris::followTrack() const
{
    const bool open = deviceOpen();
    if (open && (!trackOpen_ || trackFile_ != form_->MediaPlayer1->FileName)) {
        ++trackNumber_;
        trackFile_ = form_->MediaPlayer1->FileName;
    }
    trackOpen_ = open;
}

QDBusObjectPath Mpris::trackId() const
{
    followTrack();
    return QDBusObjectPath(kTrackPrefix + QString::number(trackNumber_));
}

QVariantMap Mpris::metadata() const
{
    QVariantMap map;
    if (!deviceOpen())
        return map;
    TMediaPlayer* bar = form_->MediaPlayer1;
    map.insert(QStringLiteral("mpris:trackid"), QVariant::fromValue(trackId()));
    const std::int32_t length = bar->length();
    if (length >= 0)
        map.insert(QStringLiteral("mpris:length"), qlonglong(length) * 1000);
    map.insert(QStringLiteral("xesam:title"), captionFor(bar->FileName));
    map.insert(QStringLiteral("xesam:url"),
               QUrl::fromLocalFile(bar->FileName).toString(QUrl::FullyEncoded));
    return map;
}

qlonglong Mpris::positionUs() const
{
    return deviceOpen() ? qlonglong(form_->MediaPlayer1->position()) * 1000 : 0;
}

Mpris::State Mpris::state() const
{
    return {playbackStatus(), loopStatus(), metadata(), deviceOpen()};
}

void Mpris::announceSoon()
{
    // Several triggers of one user action end in one signal, after the action is done.
    if (announcing_)
        return;
    announcing_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            announcing_ = false;
            announce();
        },
        Qt::QueuedConnection);
}

void Mpris::announce()
{
    if (!published_ || !form_)
        return;
    const State now = state();
    if (now == told_)
        return;
    QVariantMap changed;
    if (now.status != told_.status)
        changed.insert(QStringLiteral("PlaybackStatus"), now.status);
    if (now.loop != told_.loop)
        changed.insert(QStringLiteral("LoopStatus"), now.loop);
    if (now.metadata != told_.metadata)
        changed.insert(QStringLiteral("Metadata"), now.metadata);
    if (now.open != told_.open) {
        for (const char* name : {"CanPlay", "CanPause", "CanSeek", "CanGoPrevious"})
            changed.insert(QLatin1String(name), now.open);
    }
    told_ = now;
    QDBusMessage signal =
        QDBusMessage::createSignal(ObjectPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                   QStringLiteral("PropertiesChanged"));
    signal << PlayerInterface << changed << QStringList();
    bus_.send(signal);
}

#include "Mpris.moc"
