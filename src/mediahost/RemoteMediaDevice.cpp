#include "mediahost/RemoteMediaDevice.h"

#include "device/VideoOutput.h"
#include "mediahost/CodecSniff.h"
#include "mediahost/Protocol.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSocketNotifier>
#include <QThread>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

using namespace mediahost;

Q_LOGGING_CATEGORY(lcRemote, "korvane.media.remote", QtInfoMsg)

namespace {

// The helper's descriptor for its end of the socket pair.
constexpr int kHelperSocket = 3;
// A call this quick waits without running the event loop, as the device in the window's own
// process did: queued calls (a media key from the session bus, a dropped file) come after it.
// Opens and seeks take this long only when something is wrong; the window paints from then on.
constexpr int kQuietWaitMs = 1000;
// How long a close waits for the helper to go by itself before it is killed.
constexpr int kExitGraceMs = 500;

} // namespace

RemoteMediaDevice::RemoteMediaDevice(RemoteDeviceOptions options, VideoOutput* video,
                                     QObject* parent)
    : MediaDevice(parent), options_(std::move(options)), video_(video)
{
    options_.device.timeoutMs = std::max(options_.device.timeoutMs, 1);
    if (options_.helperPath.isEmpty())
        options_.helperPath = defaultHelperPath();
    openLimit_.setSingleShot(true);
    connect(&openLimit_, &QTimer::timeout, this, [this] { openTimedOut(); });
}

RemoteMediaDevice::~RemoteMediaDevice()
{
    ending_ = true;
    if (open_ && !busy_) {
        Message request;
        request.op = Op::Close;
        call(request, activity("closing %1"));
    }
    if (pid_ > 0) {
        // Its end of the socket closes: an idle helper leaves by itself.
        notifier_.reset();
        ::close(std::exchange(socket_, -1));
        QElapsedTimer waited;
        waited.start();
        int status = 0;
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (waited.elapsed() >= kExitGraceMs) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
                break;
            }
            QThread::msleep(5);
        }
        pid_ = 0;
    }
    reap(true);
}

QString RemoteMediaDevice::defaultHelperPath()
{
    QString beside = QCoreApplication::applicationDirPath() + QStringLiteral("/korvane-media");
    if (QFileInfo(beside).isExecutable())
        return beside;
    return QStringLiteral(KORVANE_MEDIA_HELPER_INSTALLED);
}

// ---- the helper process ---------------------------------------------------------------------

void RemoteMediaDevice::start(const QString& firstFile)
{
    if (pid_ > 0)
        return;
    int file = -1;
    if (!firstFile.isEmpty()) {
        try {
            file = GstMediaDevice::openMediaFile(firstFile);
        } catch (const EMCIDeviceError&) {
            // Its open says why; the helper starts all the same.
        }
    }
    try {
        spawn(file);
    } catch (const EMCIDeviceError& e) {
        qCWarning(lcRemote) << e.message();
    }
    if (file >= 0)
        ::close(file);
}

void RemoteMediaDevice::spawn(int file)
{
    reap(false);
    int pair[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0)
        throw EMCIDeviceError(tr("The media device cannot start: %1")
                                  .arg(QString::fromLocal8Bit(std::strerror(errno))));
    // Above the helper's number, so that the move to it always clears close-on-exec.
    const int theirs = ::fcntl(pair[1], F_DUPFD_CLOEXEC, kHelperSocket + 1);
    ::close(pair[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, theirs, kHelperSocket);
    const QByteArray path = QFile::encodeName(options_.helperPath);
    // A first file that wants libav: the helper brings it in while GStreamer starts.
    char* argv[] = {const_cast<char*>(path.constData()),
                    file >= 0 && mediahost::sniff::wantsLibav(file)
                        ? const_cast<char*>(mediahost::sniff::kLibavOption)
                        : nullptr,
                    nullptr};
    pid_t pid = 0;
    const int error = theirs < 0
                          ? errno
                          : ::posix_spawn(&pid, path.constData(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (theirs >= 0)
        ::close(theirs);
    if (error != 0) {
        ::close(pair[0]);
        throw EMCIDeviceError(
            tr("The media device cannot start: %1 (%2)")
                .arg(options_.helperPath, QString::fromLocal8Bit(std::strerror(error))));
    }
    pid_ = pid;
    socket_ = pair[0];
    answered_ = false;
    notifier_ = std::make_unique<QSocketNotifier>(socket_, QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { readEvents(); });

    Message configure;
    configure.op = Op::Configure;
    configure.serial = ++serial_;
    configure.audioSink = options_.device.audioSink;
    configure.videoSink = options_.device.videoSink;
    configure.value = options_.device.timeoutMs;
    configure.applicationName = options_.device.applicationName;
    configure.iconName = options_.device.iconName;
    configure.hasVideoOutput = video_ != nullptr;
    send(socket_, configure); // its reply is read with the first call's
}

void RemoteMediaDevice::reap(bool wait)
{
    for (auto it = unreaped_.begin(); it != unreaped_.end();) {
        int status = 0;
        if (::waitpid(*it, &status, wait ? 0 : WNOHANG) != 0)
            it = unreaped_.erase(it);
        else
            ++it;
    }
}

void RemoteMediaDevice::lose(const QString& message, bool report)
{
    qCWarning(lcRemote) << message;
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        // Killed, it goes at once, unless the kernel holds it in a read of a storage that does
        // not answer: then it is reaped later.
        QElapsedTimer waited;
        waited.start();
        int status = 0;
        pid_t gone = 0;
        while ((gone = ::waitpid(pid_, &status, WNOHANG)) == 0 && waited.elapsed() < 1000)
            QThread::msleep(1);
        if (gone == 0)
            unreaped_.push_back(pid_);
        pid_ = 0;
    }
    notifier_.reset();
    if (socket_ >= 0)
        ::close(std::exchange(socket_, -1));
    frames_.reset();
    const bool wasShowing = showing_;
    const bool wasPlaying = open_ && mode_ == MediaMode::Playing;
    const bool hadAnswered = answered_;
    open_ = canPlay_ = hasVideo_ = showing_ = false;
    length_ = position_ = 0;
    mode_ = MediaMode::NotReady;
    if (wasShowing && video_ != nullptr)
        video_->hideVideo();
    if (wasPlaying)
        notices_.push_back(MediaNotice::Failure);
    if (!notices_.empty())
        deliverNotices();
    if (report) {
        QMetaObject::invokeMethod(
            this, [this, message] { emit lost(message); }, Qt::QueuedConnection);
    }
    // The next file finds a helper ready; one that died before it ever answered is left to
    // the next call, so that a helper that cannot start is not started again and again.
    if (hadAnswered && !ending_)
        start();
}

// ---- calls ----------------------------------------------------------------------------------

RemoteMediaDevice::Wait RemoteMediaDevice::readReply(std::uint32_t serial, Message& reply)
{
    for (;;) {
        Message message;
        int passed = -1;
        switch (receive(socket_, message, &passed)) {
        case Received::Nothing:
            return Wait::Waiting;
        case Received::Closed:
            return Wait::Died;
        case Received::Message:
            break;
        }
        answered_ = true;
        if (message.op != Op::Reply) {
            if (!handleEvent(message, passed))
                return Wait::Died;
            continue;
        }
        if (passed >= 0)
            ::close(passed);
        if (message.serial == serial) {
            reply = std::move(message);
            return Wait::Answered;
        }
        // The helper's setup, or an older call's.
    }
}

RemoteMediaDevice::Wait RemoteMediaDevice::awaitReply(std::uint32_t serial,
                                                      const QElapsedTimer& since, Message& reply)
{
    const qint64 limit = options_.device.timeoutMs;
    for (;;) {
        const Wait state = readReply(serial, reply);
        if (state != Wait::Waiting)
            return state;
        const qint64 elapsed = since.elapsed();
        if (elapsed >= limit)
            return Wait::Silent;
        const bool quiet = elapsed < kQuietWaitMs;
        const qint64 slice = std::min<qint64>(limit - elapsed, quiet ? kQuietWaitMs - elapsed : 10);
        pollfd watched{socket_, POLLIN, 0};
        ::poll(&watched, 1, static_cast<int>(std::max<qint64>(slice, 1)));
        if (!quiet) {
            // The window paints meanwhile; no click and no timer reaches it.
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents |
                                            QEventLoop::X11ExcludeTimers);
        }
    }
}

RemoteMediaDevice::Outcome RemoteMediaDevice::call(Message& request, const QString& activity,
                                                   int fd)
{
    if (busy_)
        return Outcome::Busy;
    settleOpen();
    if (pid_ <= 0)
        spawn(request.op == Op::Open ? fd : -1); // throws when it cannot start
    request.serial = ++serial_;
    busy_ = true;
    notifier_->setEnabled(false);
    Message reply;
    QElapsedTimer waited;
    waited.start();
    const Wait state =
        send(socket_, request, fd) ? awaitReply(request.serial, waited, reply) : Wait::Died;
    busy_ = false;
    if (state == Wait::Answered) {
        notifier_->setEnabled(true);
        takeState(reply);
        if (!notices_.empty())
            deliverNotices();
        request = std::move(reply);
        // Events that came after the reply wait in the socket for the notifier.
        return Outcome::Answered;
    }
    failure_ = state == Wait::Silent
                   ? tr("The media device stopped responding while %1.").arg(activity)
                   : tr("The media device crashed while %1.").arg(activity);
    lose(failure_, false);
    return Outcome::Lost;
}

bool RemoteMediaDevice::command(Message request, const QString& activity)
{
    settleOpen();
    if (!open_)
        return false;
    switch (call(request, activity)) {
    case Outcome::Answered:
        if (request.failed)
            throw EMCIDeviceError(request.text);
        return request.ok;
    case Outcome::Busy:
        return false;
    case Outcome::Lost:
        break;
    }
    throw EMCIDeviceError(failure_);
}

void RemoteMediaDevice::takeState(const Message& reply)
{
    open_ = reply.isOpen;
    canPlay_ = reply.canPlay;
    hasVideo_ = reply.hasVideo;
    length_ = reply.length;
    mode_ = static_cast<MediaMode>(reply.mode);
    taggedTitle_ = reply.title;
    if (!open_)
        showing_ = false;
}

QString RemoteMediaDevice::activity(const char* verb) const
{
    return tr(verb).arg(name_);
}

QString RemoteMediaDevice::ongoing() const
{
    if (mode_ == MediaMode::Playing)
        return tr("playing %1").arg(name_);
    return tr("%1 was open").arg(name_);
}

// ---- the device -----------------------------------------------------------------------------

void RemoteMediaDevice::open(const QString& path)
{
    if (busy_)
        throw EMCIDeviceError(
            tr("The media device is busy, so %1 cannot be opened now.").arg(path));
    settleOpen();
    close();
    // The window makes the checks, so that their texts name the file as the user gave it;
    // the helper gets the file itself and never needs to find it.
    const int fd = GstMediaDevice::openMediaFile(path);
    name_ = QFileInfo(path).fileName();
    Message request;
    request.op = Op::Open;
    request.text = path;
    request.value = static_cast<std::int32_t>(std::lround(volume_ * 1000));
    Outcome outcome = Outcome::Lost;
    try {
        outcome = call(request, tr("opening %1").arg(name_), fd);
    } catch (...) {
        ::close(fd);
        throw;
    }
    ::close(fd); // the helper has its own
    if (outcome == Outcome::Lost)
        throw EMCIDeviceError(failure_);
    if (request.failed)
        throw EMCIDeviceError(request.text);
    if (!open_)
        throw EMCIDeviceError(tr("The media device could not open %1.").arg(path));
}

bool RemoteMediaDevice::beginOpen(const QString& path)
{
    if (busy_)
        throw EMCIDeviceError(
            tr("The media device is busy, so %1 cannot be opened now.").arg(path));
    settleOpen(); // an earlier open ends first, and says so
    int fd = -1;
    try {
        fd = GstMediaDevice::openMediaFile(path);
    } catch (const EMCIDeviceError&) {
        close(); // as open() leaves it: nothing open
        throw;
    }
    // The helper closes what it has open before it opens the next file: no round trip for the
    // close, and nothing of the old file counts from here on.
    open_ = canPlay_ = hasVideo_ = false;
    length_ = position_ = 0;
    mode_ = MediaMode::NotReady;
    name_ = QFileInfo(path).fileName();
    openPath_ = path;
    Message request;
    request.op = Op::Open;
    request.text = path;
    request.value = static_cast<std::int32_t>(std::lround(volume_ * 1000));
    try {
        if (pid_ <= 0)
            spawn(fd);
    } catch (...) {
        ::close(fd);
        throw;
    }
    request.serial = ++serial_;
    const bool sent = send(socket_, request, fd);
    ::close(fd); // the helper has its own
    opening_ = true;
    openSerial_ = request.serial;
    openClock_.start();
    openLimit_.start(options_.device.timeoutMs);
    if (!sent)
        loseOpen(false);
    return true;
}

void RemoteMediaDevice::settleOpen()
{
    if (!opening_ || busy_)
        return;
    busy_ = true;
    notifier_->setEnabled(false);
    Message reply;
    const Wait state = awaitReply(openSerial_, openClock_, reply);
    busy_ = false;
    if (state == Wait::Answered) {
        notifier_->setEnabled(true);
        endOpen(&reply, {});
        return;
    }
    loseOpen(state == Wait::Silent);
}

void RemoteMediaDevice::openTimedOut()
{
    if (opening_ && !busy_) // else a wait under way ends it
        loseOpen(true);
}

void RemoteMediaDevice::loseOpen(bool silent)
{
    const QString doing = tr("opening %1").arg(name_);
    failure_ = silent ? tr("The media device stopped responding while %1.").arg(doing)
                      : tr("The media device crashed while %1.").arg(doing);
    opening_ = false;
    lose(failure_, false);
    endOpen(nullptr, failure_);
}

void RemoteMediaDevice::endOpen(const Message* reply, const QString& failure)
{
    opening_ = false;
    openLimit_.stop();
    QString text = failure;
    if (reply != nullptr) {
        takeState(*reply);
        if (reply->failed)
            text = reply->text;
        else if (!open_)
            text = tr("The media device could not open %1.").arg(openPath_);
        if (!notices_.empty())
            deliverNotices();
    }
    if (lcRemote().isDebugEnabled()) {
        // When the window learnt of it, on the clock the benchmarks read.
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        qCDebug(lcRemote, "open ended at %.3f ms (monotonic)",
                static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6);
    }
    emit opened(text);
}

void RemoteMediaDevice::close()
{
    settleOpen();
    if (!open_)
        return;
    Message request;
    request.op = Op::Close;
    const Outcome outcome = call(request, activity("closing %1"));
    if (outcome == Outcome::Lost)
        QMetaObject::invokeMethod(
            this, [this, message = failure_] { emit lost(message); }, Qt::QueuedConnection);
    else if (outcome == Outcome::Busy)
        lose(tr("The media device was closed while it was busy with %1.").arg(name_), false);
}

std::int32_t RemoteMediaDevice::position()
{
    settleOpen();
    if (!open_ || busy_)
        return open_ ? position_ : 0;
    Message request;
    request.op = Op::Position;
    const QString doing = ongoing();
    try {
        if (call(request, doing) == Outcome::Answered) {
            position_ = request.value;
            return position_;
        }
    } catch (const EMCIDeviceError& e) {
        failure_ = e.message();
    }
    QMetaObject::invokeMethod(
        this, [this, message = failure_] { emit lost(message); }, Qt::QueuedConnection);
    return 0;
}

MediaMode RemoteMediaDevice::mode()
{
    settleOpen();
    if (!open_ || busy_)
        return open_ ? mode_ : MediaMode::NotReady;
    Message request;
    request.op = Op::State;
    const QString doing = ongoing();
    try {
        if (call(request, doing) == Outcome::Answered)
            return open_ ? mode_ : MediaMode::NotReady;
    } catch (const EMCIDeviceError& e) {
        failure_ = e.message();
    }
    QMetaObject::invokeMethod(
        this, [this, message = failure_] { emit lost(message); }, Qt::QueuedConnection);
    return MediaMode::NotReady;
}

bool RemoteMediaDevice::play()
{
    Message request;
    request.op = Op::Play;
    return command(request, activity("playing %1"));
}

bool RemoteMediaDevice::stop()
{
    Message request;
    request.op = Op::Stop;
    return command(request, activity("stopping %1"));
}

bool RemoteMediaDevice::pause()
{
    Message request;
    request.op = Op::Pause;
    return command(request, activity("pausing %1"));
}

bool RemoteMediaDevice::resume()
{
    Message request;
    request.op = Op::Resume;
    return command(request, activity("playing %1"));
}

bool RemoteMediaDevice::seek(std::int32_t position)
{
    Message request;
    request.op = Op::Seek;
    request.value = position;
    return command(request, activity("seeking in %1"));
}

bool RemoteMediaDevice::rewind()
{
    Message request;
    request.op = Op::Rewind;
    return command(request, activity("rewinding %1"));
}

bool RemoteMediaDevice::setVolume(double level)
{
    settleOpen(); // the open under way took the old level along
    volume_ = std::clamp(level, 0.0, 1.0);
    if (!open_ || busy_)
        return true; // the next open takes it along
    Message request;
    request.op = Op::Volume;
    request.value = static_cast<std::int32_t>(std::lround(volume_ * 1000));
    try {
        command(request, activity("changing the volume of %1"));
    } catch (const EMCIDeviceError&) {
        // A helper that is gone is told of by its lost signal; the level holds for the next.
    }
    return true;
}

// ---- the helper's own messages --------------------------------------------------------------

void RemoteMediaDevice::readEvents()
{
    if (busy_ || socket_ < 0)
        return;
    for (;;) {
        Message message;
        int fd = -1;
        const Received received = receive(socket_, message, &fd);
        if (received == Received::Nothing)
            return;
        // A helper that speaks nonsense is lost as one that died.
        if (received == Received::Closed ||
            (message.op != Op::Reply && !handleEvent(message, std::exchange(fd, -1)))) {
            loseHelperBetweenCalls();
            return;
        }
        answered_ = true;
        if (socket_ < 0)
            return;
        if (fd >= 0)
            ::close(fd);
        if (message.op == Op::Reply && opening_ && message.serial == openSerial_) {
            // What is left in the socket comes with the notifier's next turn.
            endOpen(&message, {});
            return;
        }
    }
}

void RemoteMediaDevice::loseHelperBetweenCalls()
{
    if (opening_)
        loseOpen(false);
    else if (open_)
        lose(tr("The media device crashed while %1.").arg(ongoing()), true);
    else
        lose(QStringLiteral("the media helper ended"), false);
}

bool RemoteMediaDevice::handleEvent(const Message& event, int fd)
{
    bool wellFormed = true;
    switch (event.op) {
    case Op::Notice:
        notices_.push_back(static_cast<MediaNotice>(event.value)); // a notice's value is checked
        if (!busy_)
            deliverNotices();
        break;
    case Op::ShowVideo:
        showing_ = true;
        if (video_ != nullptr)
            video_->showVideo(event.text);
        break;
    case Op::HideVideo:
        showing_ = false;
        if (video_ != nullptr)
            video_->hideVideo();
        break;
    case Op::Frame: {
        const VideoFrame frame = frames_.frame(event.generation, event.slot, event.width,
                                               event.height, event.stride, std::exchange(fd, -1));
        wellFormed = !frame.isNull();
        if (wellFormed && video_ != nullptr && open_)
            video_->present(frame);
        break;
    }
    case Op::Failed:
        // The helper closed the file by itself, and says why.
        if (open_ && showing_ && video_ != nullptr)
            video_->hideVideo();
        open_ = canPlay_ = hasVideo_ = showing_ = false;
        length_ = position_ = 0;
        mode_ = MediaMode::NotReady;
        QMetaObject::invokeMethod(
            this, [this, message = event.text] { emit lost(message); }, Qt::QueuedConnection);
        break;
    case Op::Configure:
    case Op::Open:
    case Op::Close:
    case Op::Position:
    case Op::State:
    case Op::Play:
    case Op::Stop:
    case Op::Pause:
    case Op::Resume:
    case Op::Seek:
    case Op::Rewind:
    case Op::Volume:
        wellFormed = false; // a request: the window's to send, never the helper's
        break;
    default:
        break;
    }
    if (fd >= 0)
        ::close(fd);
    return wellFormed;
}

void RemoteMediaDevice::deliverNotices()
{
    // Queued, as the device's own notices are: after the call that caused them has returned.
    if (std::exchange(deliveryPosted_, true))
        return;
    QMetaObject::invokeMethod(
        this,
        [this] {
            deliveryPosted_ = false;
            if (busy_)
                return; // the call under way delivers them when it ends
            for (const MediaNotice notice : std::exchange(notices_, {}))
                emit notify(notice);
        },
        Qt::QueuedConnection);
}
