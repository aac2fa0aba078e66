// A stand-in for the media helper that has been taken over: it answers the window as the helper
// does until Play, then sends the one forged message that KORVANE_FORGE names (an event at once,
// or the reply to the next Position). Frame memories are made by hand, so that each can be
// wrong in one way.
#include "device/MediaDevice.h"
#include "mediahost/FrameMemory.h"
#include "mediahost/Protocol.h"

#include <QByteArray>
#include <QDataStream>
#include <QIODevice>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace mediahost;

namespace {

// Serves the media protocol on an already open socket: main waits for one request at a time and
// answers it with a reply built from the request's op and a remembered playing flag. An
// environment variable names one departure from that. After the reply to a Play, forgeEvent looks
// the name up and sends its event, taking frames from frameEvent and descriptors from makeMemory.
// A name it does not know is tried instead on the first Position reply while playing.
constexpr int kSocket = 3;
// A stride of 128 bytes over 32 rows fills a slot exactly: 32 * 128 = 4096.
constexpr std::uint64_t kSlot = 4096; // one 32 x 32 picture

enum class Memory
{
    Sealed,    // as the helper makes it
    NoShrink,  // sealed against growing only
    PlainFile, // a file that cannot be sealed (the seal query fails)
    Pipe,      // not memory at all
};

// A frame memory of size bytes whose header gives slotBytes.
int makeMemory(Memory kind, std::uint64_t size, std::uint64_t slotBytes)
{
    // The caller owns the descriptor that comes back; -1 means a step failed.
    int fd = -1;
    if (kind == Memory::Pipe) {
        // Only the read end is handed back, and size and slotBytes go unused because a pipe has no
        // header to write.
        int ends[2];
        if (::pipe(ends) != 0)
            return -1;
        ::close(ends[1]);
        return ends[0];
    }
    if (kind == Memory::PlainFile) {
        // mkstemp writes the final name over the X's, so this must be a writable array. The name
        // is unlinked at once; the file itself lives until its last descriptor closes.
        char name[] = "/tmp/korvane-forged-XXXXXX";
        fd = ::mkstemp(name);
        if (fd >= 0)
            ::unlink(name);
    } else {
        // Without MFD_ALLOW_SEALING the memory would refuse the seals added below.
        fd = ::memfd_create("forged", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    }
    // The size must be set before the mapping is written, and before F_SEAL_GROW forbids extending
    // the file.
    if (fd < 0 || ::ftruncate(fd, off_t(size)) != 0)
        return -1;
    void* base = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (base == MAP_FAILED)
        return -1;
    auto* header = new (base) FrameHeader{};
    // Taken as given and not checked against size, which lets a case make the two disagree.
    header->slotBytes = slotBytes;
    // The subtraction is unsigned, so size must be at least kFrameHeaderBytes; the pipe case,
    // which passes 0, has returned by now.
    std::memset(static_cast<char*>(base) + kFrameHeaderBytes, 0x7f, size - kFrameHeaderBytes);
    ::munmap(base, size);
    // F_SEAL_SEAL freezes the set, so all the seals go on in one call. Writing stays allowed, and
    // a plain file gets none.
    if (kind == Memory::Sealed)
        ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL);
    else if (kind == Memory::NoShrink)
        ::fcntl(fd, F_ADD_SEALS, F_SEAL_GROW | F_SEAL_SEAL);
    return fd;
}

int wellMadeMemory()
{
    return makeMemory(Memory::Sealed, kFrameHeaderBytes + kSlot * kFrameSlots, kSlot);
}

// Nothing is checked here, so impossible values reach the message unchanged.
Message frameEvent(int slot, int width, int height, int stride, std::uint32_t generation = 1)
{
    Message m;
    m.op = Op::Frame;
    m.generation = generation;
    m.slot = slot;
    m.width = width;
    m.height = height;
    m.stride = stride;
    return m;
}

// Bypasses encode, for bytes that no Message could produce. MSG_NOSIGNAL keeps a closed peer from
// ending the process with SIGPIPE.
void sendRaw(const QByteArray& bytes)
{
    ::send(kSocket, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL);
}

// A message whose text says it is far longer than the datagram.
QByteArray overlongText()
{
    Message notice;
    notice.op = Op::Notice;
    QByteArray bytes = encode(notice);
    // The text's length follows the op, serial and value.
    QDataStream patch(&bytes, QIODevice::ReadWrite);
    // The offset is 9, so bytes 9 to 12 are overwritten and the rest stays as encode wrote it.
    patch.device()->seek(1 + 4 + 4);
    patch << quint32(0x7ffffff0);
    return bytes;
}

// The forged event, sent right after the reply to Play; false when the case forges a reply.
bool forgeEvent(const QByteArray& name)
{
    // The descriptor has to stay open until the send is done; after that this process no longer
    // needs its own. With -1 there is nothing to close.
    const auto frame = [](const Message& m, int fd) {
        send(kSocket, m, fd);
        if (fd >= 0)
            ::close(fd);
    };
    const std::uint64_t size = kFrameHeaderBytes + kSlot * kFrameSlots;
    if (name == "valid frame") {
        frame(frameEvent(1, 32, 32, 128), wellMadeMemory());
        Message end;
        end.op = Op::Notice;
        end.value = int(MediaNotice::Successful);
        send(kSocket, end);
    } else if (name == "slot size 2^62") {
        // Four slots of this size come to 2^64, which wraps to 0 in 64 bits.
        frame(frameEvent(1, 16, 16, 64), makeMemory(Memory::Sealed, size, std::uint64_t{1} << 62));
    } else if (name == "slots larger than the memory") {
        // By the header's 8192 bytes a slot, slot 3 starts 24576 bytes into the slots, though the
        // memory was sized for 4096 each.
        frame(frameEvent(3, 16, 16, 64), makeMemory(Memory::Sealed, size, kSlot * 2));
    } else if (name == "slot size not whole pages") {
        frame(frameEvent(0, 16, 16, 64),
              makeMemory(Memory::Sealed, kFrameHeaderBytes + 1000 * kFrameSlots, 1000));
    } else if (name == "file the seal query fails on") {
        frame(frameEvent(0, 16, 16, 64), makeMemory(Memory::PlainFile, size, kSlot));
    } else if (name == "memory that can shrink") {
        frame(frameEvent(0, 16, 16, 64), makeMemory(Memory::NoShrink, size, kSlot));
    } else if (name == "pipe") {
        frame(frameEvent(0, 16, 16, 64), makeMemory(Memory::Pipe, 0, 0));
    } else if (name == "width 2^29") {
        // At four bytes a pixel a row would take 2^31 bytes, one more than an int can hold.
        frame(frameEvent(0, 1 << 29, 1, 64), wellMadeMemory());
    } else if (name == "rows past the slot") {
        // 1000 rows of 64 bytes need 64000 bytes, against 4096 in the slot.
        frame(frameEvent(0, 16, 1000, 64), wellMadeMemory());
    } else if (name == "stride past int") {
        // The stride is a multiple of 4 and fits an int, but two rows of it come to 4294967288.
        frame(frameEvent(0, 16, 2, 0x7ffffffc), wellMadeMemory());
    } else if (name == "stride of a part pixel") {
        // 66 is not a multiple of 4, yet 16 * 66 = 1056 still fits the slot, so the size alone
        // does not give it away.
        frame(frameEvent(0, 16, 16, 66), wellMadeMemory());
    } else if (name == "negative stride") {
        frame(frameEvent(0, 16, 16, -64), wellMadeMemory());
    } else if (name == "slot past the last") {
        // Slots count from 0, so kFrameSlots is the first number out of range.
        frame(frameEvent(kFrameSlots, 16, 16, 64), wellMadeMemory());
    } else if (name == "negative slot") {
        frame(frameEvent(-1, 16, 16, 64), wellMadeMemory());
    } else if (name == "negative height") {
        frame(frameEvent(0, 16, -16, 64), wellMadeMemory());
    } else if (name == "generation never handed over") {
        // Generation 7 is announced with no descriptor attached.
        frame(frameEvent(0, 16, 16, 64, 7), -1);
    } else if (name == "notice past the last") {
        Message m;
        m.op = Op::Notice;
        m.value = int(MediaNotice::Failure) + 1;
        send(kSocket, m);
    } else if (name == "negative notice") {
        Message m;
        m.op = Op::Notice;
        m.value = -1;
        send(kSocket, m);
    } else if (name == "request from the helper") {
        Message m;
        m.op = Op::Open;
        send(kSocket, m, wellMadeMemory());
    } else if (name == "failure without a text") {
        Message m;
        m.op = Op::Failed;
        send(kSocket, m);
    } else if (name == "file that does not play") {
        Message m;
        m.op = Op::Failed;
        m.text = QStringLiteral("first.avi does not play.");
        send(kSocket, m);
    } else if (name == "op past the last") {
        QByteArray bytes = encode(Message{});
        // The op is the first byte of an encoded message.
        bytes[0] = char(quint8(kLastOp) + 1);
        sendRaw(bytes);
    } else if (name == "bytes after the end") {
        Message m;
        m.op = Op::HideVideo;
        sendRaw(encode(m) + QByteArray(3, '\0'));
    } else if (name == "cut short") {
        Message m;
        m.op = Op::ShowVideo;
        m.text = QStringLiteral("forged");
        sendRaw(encode(m).chopped(5));
    } else if (name == "text longer than the message") {
        sendRaw(overlongText());
    } else if (name == "datagram past the limit") {
        sendRaw(QByteArray(128 * 1024, '\1'));
    } else {
        // Reply cases and unknown names end here with nothing sent.
        return false;
    }
    return true;
}

} // namespace

int main()
{
    const QByteArray forged = qgetenv("KORVANE_FORGE");
    bool playing = false;
    bool replyForged = false;
    for (;;) {
        pollfd watched{kSocket, POLLIN, 0};
        // An interrupted wait is simply started again.
        if (::poll(&watched, 1, -1) < 0)
            continue;
        Message request;
        int fd = -1;
        const Received got = receive(kSocket, request, &fd);
        if (got == Received::Closed)
            return 0;
        if (got == Received::Nothing)
            continue;
        // A descriptor that comes with a request is not used, and would pile up over the run if
        // left open.
        if (fd >= 0)
            ::close(fd);
        Message reply;
        reply.op = Op::Reply;
        reply.serial = request.serial;
        reply.ok = true;
        // Judged from this request alone: a Position is answered as open even if no Open came
        // before.
        reply.isOpen = request.op != Op::Configure && request.op != Op::Close;
        reply.canPlay = reply.hasVideo = reply.isOpen;
        reply.length = 10000;
        // Play sets the flag, Open, Close and Stop clear it, and other requests leave it as it
        // was.
        playing = (playing || request.op == Op::Play) && request.op != Op::Open &&
                  request.op != Op::Close && request.op != Op::Stop;
        MediaMode mode = MediaMode::NotReady;
        if (reply.isOpen)
            mode = playing ? MediaMode::Playing : MediaMode::Stopped;
        reply.mode = int(mode);
        if (playing && request.op == Op::Position) {
            reply.value = 500;
            // Only the first Position while playing can be forged; later ones get the ordinary
            // reply.
            if (!replyForged) {
                replyForged = true;
                if (forged == "reply mode past the last")
                    reply.mode = int(MediaMode::Open) + 1;
                else if (forged == "reply negative length")
                    reply.length = -1;
                else if (forged == "reply negative position")
                    reply.value = -5;
                else if (forged == "reply negative mode")
                    reply.mode = -1;
            }
        }
        send(kSocket, reply);
        // The ordinary reply has already gone out, so the window sees Play succeed before the
        // event arrives.
        if (request.op == Op::Play && !forged.isEmpty()) {
            if (forgeEvent(forged))
                replyForged = true;
        }
    }
}
