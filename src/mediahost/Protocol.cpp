/*
 * Turns a message into one datagram and back, and carries it over the socket pair with at most one
 * descriptor beside it. On the way out, send() writes the fields through encode() and retries
 * until the datagram has gone or the peer has. On the way in, receive() gathers the descriptor
 * first, then lets decode() read the bytes and withinLimits() judge the values. Callers therefore
 * see a message only after both checks, and can cast its numbers to enums without looking again.
 */
#include "mediahost/Protocol.h"

#include "device/MediaDevice.h"
#include "mediahost/FrameMemory.h"

#include <QDataStream>
#include <QIODevice>
#include <cerrno>
#include <cstring>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace mediahost {
namespace {

// Far above any message: the longest is a file name.
constexpr std::size_t kMaxMessage = std::size_t{64} * 1024;

// What each message says lies within what the other side ever sends.
bool withinLimits(const Message& m)
{
    switch (m.op) {
    case Op::Reply:
        // RemoteMediaDevice::takeState casts mode straight to MediaMode, so a number outside the
        // enum has to stop here.
        return m.value >= 0 && m.length >= 0 && m.mode >= int(MediaMode::NotReady) &&
               m.mode <= int(MediaMode::Open);
    case Op::Notice:
        return m.value >= int(MediaNotice::Successful) && m.value <= int(MediaNotice::Failure);
    case Op::Frame:
        // A stride may include padding but must hold a row of four-byte pixels: a width of 640
        // needs at least 2560, and 2562 fails because it is not a multiple of 4.
        return m.slot >= 0 && m.slot < kFrameSlots && m.width > 0 && m.height > 0 &&
               m.width <= kMaxFrameSide && m.height <= kMaxFrameSide &&
               m.stride >= std::int64_t{m.width} * 4 && m.stride % 4 == 0;
    case Op::Failed:
        return !m.text.isEmpty();
    default:
        return true;
    }
}

// Reads the fields in exactly the order encode() writes them; nothing in the bytes names a field,
// so a change to one needs the same change in the other. On false, m may already be partly filled.
bool decode(const QByteArray& bytes, Message& m)
{
    QDataStream in(bytes);
    quint8 op = 0;
    quint32 serial = 0;
    quint32 generation = 0;
    qint32 value = 0, length = 0, mode = 0, slot = 0, width = 0, height = 0, stride = 0;
    in >> op >> serial >> value >> m.text >> m.ok >> m.failed >> m.isOpen >> m.canPlay >>
        m.hasVideo >> length >> mode >> m.audioSink >> m.videoSink >> m.applicationName >>
        m.iconName >> m.hasVideoOutput >> generation >> slot >> width >> height >> stride >>
        m.title;
    // Whole, and nothing after it.
    if (in.status() != QDataStream::Ok || !in.atEnd() || op > quint8(kLastOp))
        return false;
    m.op = Op(op);
    m.serial = serial;
    m.value = value;
    m.length = length;
    m.mode = mode;
    m.generation = generation;
    m.slot = slot;
    m.width = width;
    m.height = height;
    m.stride = stride;
    return withinLimits(m);
}

} // namespace

// Every field goes out whatever the op, unused ones at their defaults, so decode() needs no layout
// per op.
QByteArray encode(const Message& m)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << quint8(m.op) << quint32(m.serial) << qint32(m.value) << m.text << m.ok << m.failed
        << m.isOpen << m.canPlay << m.hasVideo << qint32(m.length) << qint32(m.mode) << m.audioSink
        << m.videoSink << m.applicationName << m.iconName << m.hasVideoOutput
        << quint32(m.generation) << qint32(m.slot) << qint32(m.width) << qint32(m.height)
        << qint32(m.stride) << m.title;
    return bytes;
}

bool send(int socket, const Message& message, int fd)
{
    const QByteArray bytes = encode(message);
    iovec part{const_cast<char*>(bytes.constData()), static_cast<size_t>(bytes.size())};
    msghdr header{};
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    // Without a descriptor the header keeps no control data at all.
    if (fd >= 0) {
        header.msg_control = control;
        header.msg_controllen = sizeof control;
        cmsghdr* passed = CMSG_FIRSTHDR(&header);
        passed->cmsg_level = SOL_SOCKET;
        passed->cmsg_type = SCM_RIGHTS;
        passed->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(passed), &fd, sizeof(int));
    }
    for (;;) {
        // MSG_NOSIGNAL makes a vanished peer an error return here instead of a SIGPIPE that would
        // end the process.
        const ssize_t sent = ::sendmsg(socket, &header, MSG_NOSIGNAL);
        if (sent == static_cast<ssize_t>(bytes.size()))
            return true;
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Full: the peer reads what is there first. Messages are small and few.
            fd_set writable;
            FD_ZERO(&writable);
            FD_SET(socket, &writable);
            ::select(socket + 1, nullptr, &writable, nullptr, nullptr);
            continue;
        }
        return false;
    }
}

Received receive(int socket, Message& message, int* fd)
{
    *fd = -1;
    QByteArray bytes(kMaxMessage, Qt::Uninitialized);
    iovec part{bytes.data(), kMaxMessage};
    msghdr header{};
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    // Room for several descriptors, though one is expected: extra ones then arrive where the loop
    // below can close them.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)] = {};
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    ssize_t got = -1;
    // MSG_DONTWAIT returns at once even on a blocking socket, so waiting is left to the caller.
    do
        got = ::recvmsg(socket, &header, MSG_CMSG_CLOEXEC | MSG_DONTWAIT);
    while (got < 0 && errno == EINTR);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return Received::Nothing;
    if (got < 0)
        return Received::Closed;
    // Descriptors are already open in this process by now, so they are collected before the
    // message is judged and can be closed if it is refused.
    for (cmsghdr* c = CMSG_FIRSTHDR(&header); c != nullptr; c = CMSG_NXTHDR(&header, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS)
            continue;
        // With four-byte ints, two descriptors give 8 bytes of data after the header, hence a
        // count of 2.
        const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < count; ++i) {
            int passed = -1;
            std::memcpy(&passed, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
            if (*fd < 0)
                *fd = passed;
            else
                ::close(passed); // one descriptor per message, never more
        }
    }
    // Zero bytes means the peer closed its end; the flags mean that the data or the descriptors
    // were cut short.
    if (got <= 0 || (header.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0) {
        if (*fd >= 0)
            ::close(std::exchange(*fd, -1));
        return Received::Closed;
    }
    // Cut to what arrived, or decode() would take the unused rest of the buffer for bytes after
    // the message's end.
    bytes.truncate(got);
    message = Message{};
    if (!decode(bytes, message)) {
        if (*fd >= 0)
            ::close(std::exchange(*fd, -1));
        return Received::Closed;
    }
    // From here the caller owns *fd and has to close it or pass it on.
    return Received::Message;
}

} // namespace mediahost
