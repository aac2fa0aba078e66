#include "device/VideoFrame.h"
#include "playback/VideoWindow.h"

#include <QtTest>
#include <vector>

// The window draws a frame from the frame's own bytes (in life a slot of the memory the media
// helper shares), and holds on to them for as long as it shows them.
class TestVideoWindow : public QObject
{
    Q_OBJECT

private slots:
    void showsTheFrameFromItsOwnBytes()
    {
        constexpr int kWidth = 24;
        constexpr int kHeight = 8;
        constexpr int kRowPixels = 32; // rows wider than the picture, as a slot's may be
        constexpr std::uint32_t kBlue = 0xff204080u;
        constexpr std::uint32_t kRed = 0xffff0000u;
        std::vector<std::uint32_t> pixels(std::size_t{kRowPixels} * kHeight, kBlue);
        pixels[5 * kRowPixels + 3] = kRed;
        auto* bytes = reinterpret_cast<std::uint8_t*>(pixels.data());
        bool released = false;

        VideoWindow window;
        window.present(VideoFrame(
            bytes, kWidth, kHeight, kRowPixels * 4,
            std::shared_ptr<const void>(bytes, [&released](const void*) { released = true; })));
        QVERIFY(!released); // the window holds the frame

        const QImage& shown = window.currentFrame();
        QVERIFY(shown.constBits() == bytes); // not a copy
        QCOMPARE(shown.size(), QSize(kWidth, kHeight));
        QCOMPARE(shown.pixel(3, 5), kRed);
        QCOMPARE(shown.pixel(4, 5), kBlue);
        // Drawn scaled into the window's middle, whatever its size.
        const QImage drawn = window.grab().toImage();
        QCOMPARE(drawn.pixel(drawn.rect().center()), kBlue);

        window.hideVideo();
        QVERIFY(released);
    }
};

QTEST_MAIN(TestVideoWindow)
#include "test_videowindow.moc"
