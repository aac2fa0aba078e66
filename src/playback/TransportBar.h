#pragma once

#include "device/MediaDevice.h"

#include <QRect>
#include <QSize>
#include <QWidget>
#include <array>
#include <cstdint>
#include <memory>

// The media control: holds the current file, carries out every playback command on its one
// device, and shows the Play | Pause | Previous bar whose buttons follow what the device does.
class TMediaPlayer : public QWidget
{
    Q_OBJECT

public:
    enum Button
    {
        btPlay = 0,
        btPause = 1,
        btPrev = 2
    };
    static constexpr int ButtonCount = 3;
    static constexpr QSize Size{115, 30};
    // Three equal buttons across the bar; the last one takes what division leaves over.
    static constexpr QRect buttonIn(Button b, QSize bar = Size)
    {
        const int w = bar.width() / ButtonCount;
        const int x = b * w;
        const int right = (b == ButtonCount - 1) ? bar.width() : x + w;
        return {x, 0, right - x, bar.height()};
    }

    explicit TMediaPlayer(std::unique_ptr<MediaDevice> device, QWidget* parent = nullptr);
    ~TMediaPlayer() override;

    QString FileName;

    // Device operations. Those that need an open device raise "No MCI device open".
    void open();
    void close();
    std::int32_t length();
    std::int32_t position();
    MediaMode mode();
    void stop();
    void rewind();
    void play();
    void seek(std::int32_t to);
    void previous();
    void pause(); // pauses a playing device, resumes a paused one

    bool isOpen() const { return device_->isOpen(); }
    double volume() const { return device_->volume(); }
    QString taggedTitle() const { return device_->taggedTitle(); }
    bool setVolume(double level) { return device_->setVolume(level); }
    int error() const { return error_; }

    // Which buttons respond to the mouse now.
    bool responds(Button b) const { return responding_[b]; }
    Button currentButton() const { return current_; }
    // Runs a button as the bar does for a press (mouse) or for Space (keyboard).
    void click(Button b, bool byKeyboard);

    QSize sizeHint() const override { return Size; }
    QRect buttonRect(Button b) const { return buttonIn(b, size()); }

signals:
    void notified(MediaNotice notice);
    // The position moved by a command rather than by playing: a seek or a rewind.
    void jumped();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void requireOpen() const;
    void setResponding(bool play, bool pause, bool prev);
    void afterPress(Button b);
    void onNotice(MediaNotice notice);
    void onLost(const QString& message);
    int buttonAt(const QPoint& pos) const;
    void press(const QPoint& pos);

    std::unique_ptr<MediaDevice> device_;
    std::array<bool, ButtonCount> responding_{};
    Button current_ = btPlay;
    int pressed_ = -1; // the button held down with the mouse, or -1
    bool sunken_ = false;
    int error_ = 0; // of the last command sent; 0 is success
    bool canPlay_ = false;
};
