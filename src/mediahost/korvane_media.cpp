// korvane-media: the media helper. The window starts it with its end of a socket pair as
// descriptor 3; it runs GStreamer, the decoders and the sound output for the window, so that a
// file that hangs or crashes them takes down this process only.

#include "device/GstMediaDevice.h"
#include "device/KeptSynth.h"
#include "device/VideoFrame.h"
#include "device/VideoOutput.h"
#include "mediahost/CodecSniff.h"
#include "mediahost/FrameMemory.h"
#include "mediahost/HeapTuning.h"
#include "mediahost/PluginRegistry.h"
#include "mediahost/Protocol.h"
#include "sandbox/Sandbox.h"

#include <QCoreApplication>
#include <QLocale>
#include <QSocketNotifier>
#include <QTranslator>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <gst/gst.h>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#ifdef __linux__
#include <csignal>
#include <sys/prctl.h>
#endif

using namespace mediahost;

namespace {

constexpr int kSocket = 3;

// Pictures go to the window: each frame lies in a slot of the shared memory already.
class SharedVideoOutput : public VideoOutput
{
public:
    SharedVideoOutput(int socket, FrameWriter& writer) : socket_(socket), writer_(writer) {}

    void showVideo(const QString& title) override
    {
        Message event;
        event.op = Op::ShowVideo;
        event.text = title;
        send(socket_, event);
    }
    void present(const VideoFrame& frame) override
    {
        FrameWriter::Placed placed = writer_.handOver(frame);
        if (placed.slot < 0) {
            // Every slot was taken when the frame was copied: into one now, if one is free.
            const VideoFrame copy = writer_.take(frame.width(), frame.height());
            if (copy.isNull())
                return; // the window is behind; the next frame will do
            const auto row = static_cast<std::size_t>(std::ptrdiff_t{frame.width()} * 4);
            for (int y = 0; y < frame.height(); ++y)
                std::memcpy(copy.row(y), frame.row(y), row);
            placed = writer_.handOver(copy);
            if (placed.slot < 0)
                return;
        }
        Message event;
        event.op = Op::Frame;
        event.generation = placed.generation;
        event.slot = placed.slot;
        event.width = frame.width();
        event.height = frame.height();
        event.stride = frame.width() * 4;
        send(socket_, event, placed.fd);
    }
    void hideVideo() override
    {
        Message event;
        event.op = Op::HideVideo;
        send(socket_, event);
    }

private:
    int socket_;
    FrameWriter& writer_;
};

class Host : public QObject
{
public:
    Host(int socket, QString unreachableServer, QString unreachableWhy)
        : socket_(socket), notifier_(socket, QSocketNotifier::Read),
          unreachableServer_(std::move(unreachableServer)),
          unreachableWhy_(std::move(unreachableWhy))
    {
        connect(&notifier_, &QSocketNotifier::activated, this, [this] { readRequests(); });
    }

private:
    void readRequests()
    {
        for (;;) {
            Message request;
            int fd = -1;
            switch (receive(socket_, request, &fd)) {
            case Received::Nothing:
                return;
            case Received::Closed:
                // The window is gone: so is the reason to be.
                notifier_.setEnabled(false);
                QCoreApplication::exit(0);
                return;
            case Received::Message:
                answer(request, fd);
                break;
            }
        }
    }

    void answer(const Message& request, int fd)
    {
        Message reply;
        reply.op = Op::Reply;
        reply.serial = request.serial;
        try {
            if (request.op == Op::Configure) {
                configure(request);
                reply.ok = true;
            } else if (!device_) {
                throw EMCIDeviceError(QStringLiteral("The media device was not set up."));
            } else {
                reply.ok = perform(request, fd, reply);
            }
        } catch (const EMCIDeviceError& e) {
            reply.failed = true;
            reply.text = e.message();
        } catch (const std::exception& e) {
            reply.failed = true;
            reply.text = QString::fromUtf8(e.what());
        }
        if (fd >= 0)
            ::close(fd);
        // An open closes the file before it too: what they freed goes back once answered.
        if (request.op == Op::Open || request.op == Op::Close)
            QMetaObject::invokeMethod(
                this, [] { heap::giveBack(); }, Qt::QueuedConnection);
        if (device_) {
            reply.isOpen = device_->isOpen();
            reply.canPlay = device_->canPlay();
            reply.hasVideo = device_->hasVideo();
            reply.length = device_->length();
            reply.mode = static_cast<std::int32_t>(device_->mode());
            reply.title = device_->taggedTitle();
        }
        send(socket_, reply);
    }

    bool perform(const Message& request, int& fd, Message& reply)
    {
        switch (request.op) {
        case Op::Open:
            if (fd < 0)
                throw EMCIDeviceError(QStringLiteral("No file was given to open."));
            device_->setVolume(request.value / 1000.0);
            open(std::exchange(fd, -1), request.text);
            return true;
        case Op::Close:
            device_->close();
            return true;
        case Op::Position:
            reply.value = device_->position();
            return true;
        case Op::State:
            return true;
        case Op::Play:
            return device_->play();
        case Op::Stop:
            return device_->stop();
        case Op::Pause:
            return device_->pause();
        case Op::Resume:
            return device_->resume();
        case Op::Seek:
            return device_->seek(request.value);
        case Op::Rewind:
            return device_->rewind();
        case Op::Volume:
            return device_->setVolume(request.value / 1000.0);
        default:
            throw EMCIDeviceError(QStringLiteral("The media device was asked for something it "
                                                 "does not know."));
        }
    }

    // On the first registry a file can want a plug-in that is not in it yet: it is opened
    // again, from a copy of its descriptor, once more plug-ins are in. An AVI that says so in
    // its headers has libav brought in before its first open.
    void open(int fd, const QString& name)
    {
        if (registry::nextStep() == registry::Step::Libav && sniff::wantsLibav(fd))
            registry::bringInMore();
        keptsynth::prepareFor(fd);
        for (;;) {
            const int spare = registry::moreToBringIn() ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
            bool again = false;
            try {
                device_->openDescriptor(fd, name); // owns fd, open or not
                again = spare >= 0 && device_->missedPlugin() && registry::bringInMore();
            } catch (...) {
                again = spare >= 0 && device_->missedPlugin() && registry::bringInMore();
                if (!again) {
                    if (spare >= 0)
                        ::close(spare);
                    throw;
                }
            }
            if (!again) {
                if (spare >= 0)
                    ::close(spare);
                return;
            }
            fd = spare;
        }
    }

    void configure(const Message& request)
    {
        if (device_)
            return;
        GstDeviceOptions options;
        options.audioSink = request.audioSink;
        options.videoSink = request.videoSink;
        options.timeoutMs = request.value;
        options.applicationName = request.applicationName;
        options.iconName = request.iconName;
        VideoOutput* output = nullptr;
        if (request.hasVideoOutput) {
            output_ = std::make_unique<SharedVideoOutput>(socket_, writer_);
            output = output_.get();
            options.frameStore = [this](int width, int height) {
                return writer_.take(width, height);
            };
        }
        device_ = std::make_unique<GstMediaDevice>(std::move(options), output);
        device_->setUnreachableServer(unreachableServer_, unreachableWhy_);
        connect(device_.get(), &MediaDevice::notify, this, [this](MediaNotice notice) {
            Message event;
            event.op = Op::Notice;
            event.value = static_cast<std::int32_t>(notice);
            send(socket_, event);
        });
        connect(device_.get(), &MediaDevice::lost, this, [this](const QString& message) {
            Message event;
            event.op = Op::Failed;
            event.text = message;
            send(socket_, event);
        });
    }

    int socket_;
    QSocketNotifier notifier_;
    QString unreachableServer_;
    QString unreachableWhy_;
    FrameWriter writer_;
    std::unique_ptr<SharedVideoOutput> output_;
    std::unique_ptr<GstMediaDevice> device_;
};

// The sound server's client library makes the user's cookie at its first connection, where it
// may write; in the sandbox it cannot, and then says so on standard error at every connection.
// With none there yet, one connection before the sandbox lets it make the cookie itself.
void letTheSoundClientMakeItsCookie()
{
    const auto there = [](const std::string& path) {
        return !path.empty() && ::access(path.c_str(), F_OK) == 0;
    };
    const auto env = [](const char* name) {
        const char* value = std::getenv(name);
        return std::string(value ? value : "");
    };
    const std::string home = env("HOME");
    std::string config = env("XDG_CONFIG_HOME");
    if (config.empty() && !home.empty())
        config = home + "/.config";
    if (!env("PULSE_COOKIE").empty() || there(config + "/pulse/cookie") ||
        there(home + "/.pulse-cookie"))
        return;
    GstElement* sink = gst_element_factory_make("pulsesink", nullptr);
    if (sink == nullptr)
        return;
    gst_object_ref_sink(sink);
    gst_element_set_state(sink, GST_STATE_READY);
    gst_element_set_state(sink, GST_STATE_NULL);
    gst_object_unref(sink);
}
} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], registry::kScanOption) == 0)
        return registry::scanFull(argv[2]);
    const bool expectsLibav = argc == 2 && std::strcmp(argv[1], sniff::kLibavOption) == 0;
    heap::keepSmall();
#ifdef __linux__
    // A helper stuck in a decoder outlives no window.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
#endif
    if (::fcntl(kSocket, F_GETFD) < 0) {
        ::fprintf(stderr, "korvane-media: Korvane starts this program itself.\n");
        return 2;
    }
    ::fcntl(kSocket, F_SETFD, FD_CLOEXEC);
#ifdef __linux__
    if (::getppid() == 1)
        return 0; // the window went before the signal was asked for
#endif
    QCoreApplication app(argc, argv);
    // The device's messages are shown by the window, in the desktop's language.
    QTranslator translator;
    const QLocale locale;
    if (locale.language() != QLocale::English && locale.language() != QLocale::C &&
        translator.load(locale, QStringLiteral("korvane"), QStringLiteral("_"),
                        QStringLiteral(":/i18n")))
        QCoreApplication::installTranslator(&translator);
    registry::choose();
    {
        // The window's file wants libav: it comes in meanwhile, once GStreamer has started.
        const std::jthread libav = expectsLibav ? registry::bringInLibavEarly() : std::jthread();
        // GStreamer starts now, while the window builds itself; requests wait in the socket.
        const std::jthread gstreamer = GstMediaDevice::prepare();
    }
    registry::reapScanStarter();
    // Our MIDI decoder, ahead of GStreamer's own; its sound font is found before the sandbox.
    keptsynth::install();
    letTheSoundClientMakeItsCookie();

    // GStreamer has started (its registry and plug-in list are read): the helper enters its
    // sandbox before it reads the first request or any file. What this system lacks is said
    // once; a sandbox that fails for another reason ends the helper, which reads nothing.
#ifndef KORVANE_MEDIA_OUTSIDE_SANDBOX // the leak check's build, never installed
    const korvane::sandbox::Policy policy = korvane::sandbox::preparedMediaPolicy();
    // A network server's name is looked up now: inside, no name server can be asked.
    if (const std::string servers = korvane::sandbox::resolvedServerList(policy); !servers.empty())
        ::setenv("PULSE_SERVER", servers.c_str(), 1);
    const korvane::sandbox::Outcome sandbox = korvane::sandbox::enter(policy);
    if (!sandbox.ok()) {
        ::fprintf(stderr, "korvane-media: no sandbox: %s\n", sandbox.error.c_str());
        return 3;
    }
    if (!sandbox.missing.empty())
        ::fprintf(stderr, "korvane-media: the sandbox is incomplete: %s\n",
                  sandbox.missing.c_str());
    if (sandbox.network)
        ::fprintf(stderr, "korvane-media: %s\n",
                  korvane::sandbox::networkNotice(policy, sandbox).c_str());
    const korvane::sandbox::Unreachable unreachable =
        korvane::sandbox::unreachableServer(policy, sandbox);
#else
    const korvane::sandbox::Unreachable unreachable{};
#endif

    Host host(kSocket, QString::fromStdString(unreachable.server),
              QString::fromStdString(unreachable.why));
    return QCoreApplication::exec();
}
