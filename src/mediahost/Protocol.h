#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>

// What the window and the media helper say to each other over their socket pair (datagrams of
// a SOCK_SEQPACKET pair, so each message arrives whole and alone). The window sends requests
// and waits for the reply to each, in order; the helper also speaks on its own (events).
namespace mediahost {

enum class Op : std::uint8_t
{
    // Requests, each answered by one Reply with the request's serial.
    Configure, // the device's options; first of all
    Open,      // text: the file's name; the file itself comes along as a descriptor
    Close,
    Position, // value in the reply: the position
    State,    // the state alone
    Play,
    Stop,
    Pause,
    Resume,
    Seek, // value: the position
    Rewind,
    Volume,    // value: the level in thousandths (Open carries one too)
    Reply,     // ok, error (text), the device's state; value: the position for Position
               // Events from the helper.
    Notice,    // value: the MediaNotice
    ShowVideo, // text: the title
    HideVideo,
    Frame,  // slot, width, height, stride; the frames' shared memory comes along when it is new
    Failed, // text: why the device closed the file by itself while it played
};
// The last op there is: a message with a higher one is nonsense.
constexpr Op kLastOp = Op::Failed;

struct Message
{
    Op op = Op::Reply;
    std::uint32_t serial = 0;
    std::int32_t value = 0;
    QString text;

    // Reply.
    bool ok = false;
    bool failed = false; // the command threw; text says why
    bool isOpen = false;
    bool canPlay = false;
    bool hasVideo = false;
    std::int32_t length = 0;
    std::int32_t mode = 0;
    QString title; // the title the file's tags give, when it is open

    // Configure.
    QByteArray audioSink;
    QByteArray videoSink;
    QByteArray applicationName;
    QByteArray iconName;
    bool hasVideoOutput = false;

    // Frame.
    std::uint32_t generation = 0;
    std::int32_t slot = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t stride = 0;
};

// A message as the bytes of its datagram.
QByteArray encode(const Message& message);

// Sends one message, with a descriptor to pass when fd >= 0. False when the peer is gone.
bool send(int socket, const Message& message, int fd = -1);

enum class Received
{
    Message,
    Nothing, // none waiting (non-blocking socket)
    Closed,  // the peer is gone, or spoke nonsense
};
// Reads one message; a descriptor that came with it goes to *fd (close-on-exec), else -1.
// Nonsense is a message that is cut short, has bytes after its end, or holds a value the
// other side never sends (a mode or notice that does not exist, a negative length or
// position, a frame's slot, size or stride out of bounds).
Received receive(int socket, Message& message, int* fd);

} // namespace mediahost
