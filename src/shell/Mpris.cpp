#include "shell/Mpris.h"

#include "mpris_player_adaptor.h"
#include "mpris_root_adaptor.h"
#include "playback/ErrorReport.h"
#include "playback/LoadAction.h"
#include "playback/MediaControl.h"
#include "playback/TransportBar.h"
#include "shell/CommandLine.h"
#include "shell/Tplayform.h"

#include <QApplication>
#include <QCheckBox>
#include <QDBusError>
#include <QDBusMessage>
#include <QEvent>
#include <QFileInfo>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QUrl>
#include <limits>
#include <utility>

namespace {
const QString kTrackPrefix = QStringLiteral("/org/korvane/Korvane/Track/");
const QString kLoopNone = QStringLiteral("None");
const QString kLoopTrack = QStringLiteral("Track");
const QString kNotOpen = QStringLiteral("org.mpris.MediaPlayer2.korvane.Error.NothingOpen");
const QString kFileNotFound = QStringLiteral("org.freedesktop.DBus.Error.FileNotFound");
const QString kInvalidArgs = QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs");

// Calls back, on the event loop's next turn, once a modal box has been hidden or destroyed.
class BoxWatch : public QObject
{
public:
    BoxWatch(QWidget* box, QObject* context, std::function<void()> then)
        : QObject(box), context_(context), then_(std::move(then))
    {
        box->installEventFilter(this);
    }
    ~BoxWatch() override { fire(); }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Hide) {
            fire();
            deleteLater();
        }
        return false;
    }

private:
    void fire()
    {
        if (then_ && context_)
            QTimer::singleShot(0, context_, std::exchange(then_, nullptr));
    }

    QPointer<QObject> context_;
    std::function<void()> then_;
};
} // namespace

Mpris::Mpris(Tplayform& form, QDBusConnection bus) : form_(&form), bus_(std::move(bus))
{
    new MediaPlayer2Adaptor(this);
    new PlayerAdaptor(this);

    connect(&form.media(), &MediaControl::notified, this, [this] { announceSoon(); });
    connect(&form.media(), &MediaControl::loaded, this, [this] { announceSoon(); });
    // Seeks, Previous and the repeat's restart: every jump of the position but the play's own.
    connect(&form.media(), &MediaControl::jumped, this, [this] { seekedSoon(); });
    // Presses on the bar by mouse or keyboard change what it does without a notice.
    form.MediaPlayer1->installEventFilter(this);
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

void Mpris::afterBoxes(std::function<void()> work)
{
    later([this, work = std::move(work)]() mutable {
        if (QWidget* box = QApplication::activeModalWidget()) {
            // Asked again once this box has gone: another may have come up in its place.
            new BoxWatch(box, this,
                         [this, work = std::move(work)]() mutable { afterBoxes(std::move(work)); });
            return;
        }
        work();
    });
}

void Mpris::Raise()
{
    later([this] {
        form_->setWindowState(form_->windowState() & ~Qt::WindowMinimized);
        form_->show();
        form_->raise();
        form_->activateWindow();
    });
}

void Mpris::Quit()
{
    // As the close box: a failed write of the settings keeps the window, and says why.
    afterBoxes([this] { form_->close(); });
}

// Calls whose Can* property is false have no effect and no error (PlayPause excepted, whose
// error the interface asks for).
void Mpris::Play()
{
    if (deviceOpen())
        later([this] { form_->media().click(MediaControl::btPlay, true); });
}

void Mpris::Pause()
{
    if (!deviceOpen())
        return;
    later([this] {
        MediaControl& media = form_->media();
        // The bar's Pause also resumes; a client's Pause never does.
        if (media.mode() == MediaMode::Playing)
            media.click(MediaControl::btPause, true);
    });
}

void Mpris::PlayPause()
{
    if (!deviceOpen()) {
        if (calledFromDBus())
            sendErrorReply(kNotOpen, tr("No file is loaded."));
        return;
    }
    later([this] {
        MediaControl& media = form_->media();
        const bool playing = media.mode() == MediaMode::Playing;
        media.click(playing ? MediaControl::btPause : MediaControl::btPlay, true);
    });
}

void Mpris::Previous()
{
    if (deviceOpen())
        later([this] { form_->media().click(MediaControl::btPrev, true); });
}

void Mpris::Stop()
{
    later([this] {
        // With nothing open playback is already stopped; that is no error.
        if (form_->media().isOpen())
            form_->stopPlayback();
    });
}

void Mpris::setRate(double rate)
{
    if (rate == 0.0)
        Pause();
}

// The slider's gestures end in play, as the window's own rule for the slider; a client's seek
// keeps playback as it was, as the interface asks.
void Mpris::Seek(qlonglong offsetUs)
{
    if (!deviceOpen())
        return;
    later([this, offsetUs] {
        if (!deviceOpen())
            return;
        const std::int64_t from = form_->media().position();
        form_->seekKeepingPlayback(std::max<std::int64_t>(0, from + offsetUs / 1000));
    });
}

void Mpris::SetPosition(const QDBusObjectPath& track, qlonglong positionUs)
{
    if (!deviceOpen())
        return;
    later([this, track, positionUs] {
        // A position meant for another track, or outside this one, is ignored.
        if (!deviceOpen() || track != trackId() || positionUs < 0)
            return;
        if (positionUs > std::int64_t(form_->media().length()) * 1000)
            return;
        form_->seekKeepingPlayback(positionUs / 1000);
    });
}

void Mpris::OpenUri(const QString& uri)
{
    const LocalFile file = localFileFromUri(uri);
    if (!file.refusal.isEmpty()) {
        if (calledFromDBus())
            sendErrorReply(file.missing ? kFileNotFound : kInvalidArgs, file.refusal);
        return;
    }
    // A file the device cannot open is the user's to hear of, as from "Load file".
    afterBoxes([this, path = file.path] { form_->openAndPlay(path); });
}

QStringList Mpris::supportedMimeTypes() const
{
    // What the dialog offers, under the names desktops give them.
    return {QStringLiteral("audio/x-wav"),    QStringLiteral("audio/wav"),
            QStringLiteral("audio/vnd.wave"), QStringLiteral("audio/midi"),
            QStringLiteral("audio/x-midi"),   QStringLiteral("video/x-msvideo"),
            QStringLiteral("video/avi"),      QStringLiteral("video/x-avi"),
            QStringLiteral("video/msvideo")};
}

double Mpris::volume() const
{
    return form_ ? form_->media().volume() : 1.0;
}

void Mpris::setVolume(double level)
{
    if (!form_)
        return;
    // Below silence is silence; above the recording's own level would only distort it.
    form_->media().setVolume(std::clamp(level, 0.0, 1.0));
    announce();
}

bool Mpris::deviceOpen() const
{
    return form_ && form_->media().isOpen();
}

QString Mpris::playbackStatus() const
{
    if (!deviceOpen())
        return QStringLiteral("Stopped");
    switch (form_->media().mode()) {
    case MediaMode::Playing:
        return QStringLiteral("Playing");
    case MediaMode::Stopped:
        if (form_->pausedBySeek())
            return QStringLiteral("Paused");
        // With repeat on, the monitor's next tick starts a stopped file again: between the end
        // and that start the loop goes on.
        if (form_->Repeatbox->isChecked() && form_->Timer1->isActive() &&
            form_->ScrollBar2->maximum() != 0)
            return QStringLiteral("Playing");
        return QStringLiteral("Stopped");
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
    if (open && (!trackOpen_ || trackFile_ != form_->media().fileName())) {
        ++trackNumber_;
        trackFile_ = form_->media().fileName();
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
    MediaControl& media = form_->media();
    const std::int32_t length = media.length();
    if (length >= 0)
        map.insert(QStringLiteral("mpris:length"), qlonglong(length) * 1000);
    const QDBusObjectPath id = trackId();
    map.insert(QStringLiteral("mpris:trackid"), QVariant::fromValue(id));
    // The media device read the tags while it opened the file, in its own process.
    const QString tagged = media.taggedTitle();
    map.insert(QStringLiteral("xesam:title"),
               tagged.isEmpty() ? captionFor(media.fileName()) : tagged);
    map.insert(QStringLiteral("xesam:url"),
               QUrl::fromLocalFile(media.fileName()).toString(QUrl::FullyEncoded));
    return map;
}

qlonglong Mpris::positionUs() const
{
    return deviceOpen() ? qlonglong(form_->media().position()) * 1000 : 0;
}

Mpris::State Mpris::state() const
{
    return {playbackStatus(), loopStatus(), metadata(), volume(), deviceOpen()};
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

void Mpris::seekedSoon()
{
    // A seek past the end rewinds too: one jump, one signal, with where it ended.
    if (seeking_)
        return;
    seeking_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            seeking_ = false;
            if (published_ && form_)
                emit Seeked(positionUs());
        },
        Qt::QueuedConnection);
}

void Mpris::announce()
{
    // During an open the state is told once it has ended (loaded), not waited for here.
    if (!published_ || !form_ || form_->media().opening())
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
    if (now.volume != told_.volume)
        changed.insert(QStringLiteral("Volume"), now.volume);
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
