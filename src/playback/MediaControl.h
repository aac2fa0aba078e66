#pragma once

#include "device/MediaDevice.h"

#include <QObject>
#include <QString>
#include <array>
#include <cstdint>
#include <memory>

// The media commands of the player on its one device: what the bar's buttons, the slider, the
// monitor and the desktop's media keys ask of the loaded file. It also keeps which of the bar's
// buttons respond, since that follows what the device does; the bar only shows it.
class MediaControl : public QObject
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
    using Responding = std::array<bool, ButtonCount>;

    explicit MediaControl(std::unique_ptr<MediaDevice> device, QObject* parent = nullptr);
    ~MediaControl() override;

    // Closes what is open and opens path; throws EMCIDeviceError, and then nothing is open and
    // no button responds. The name is kept even when the open fails. Where the device opens in
    // the background this returns at once with nothing open yet, and the outcome comes as
    // loaded(); a failure is then reported once the event loop runs, as every error is. Every
    // command first waits for an open under way, so that it acts on the file the user chose.
    // A device that opens at once emits loaded(true) before this returns.
    void open(const QString& path);
    // Waits for an open under way; its failure, if any, is thrown here instead of reported.
    void settle();
    const QString& fileName() const { return fileName_; }

    // Commands. Those that need an open device raise "No MCI device open".
    void close();
    std::int32_t length();
    // Queries that report what the device knows now: during an open, nothing open yet.
    std::int32_t position();
    MediaMode mode();
    void stop();
    void rewind();
    void play();
    void seek(std::int32_t to);
    void previous();
    void pause(); // pauses a playing device, resumes a paused one

    // Also while an open is under way: a command then waits for it.
    bool isOpen() const { return opening_ || device_->isOpen(); }
    // An open is under way: what only reports (the monitor's tick, the desktop's status) waits
    // for loaded() rather than for the device.
    bool opening() const { return opening_; }
    double volume() const { return device_->volume(); }
    QString taggedTitle() const { return device_->taggedTitle(); }
    bool setVolume(double level)
    {
        settleQuietly();
        return device_->setVolume(level);
    }
    // Of the last command sent; 0 is success.
    int error() const { return error_; }

    // Which of the bar's buttons respond now.
    bool responds(Button b) const { return responding_[b]; }
    const Responding& responding() const { return responding_; }
    // Runs a button as the bar does for a press (mouse) or for Space (keyboard): a press the
    // device refused leaves the buttons as they were, a key moves them on anyway.
    void click(Button b, bool byKeyboard);

signals:
    void notified(MediaNotice notice);
    // The file named by fileName() is open (ok), or could not be opened.
    void loaded(bool ok);
    // The position moved by a command rather than by playing: a seek or a rewind.
    void jumped();
    // Buttons started or stopped responding; before is what they were.
    void respondingChanged(const MediaControl::Responding& before);

private:
    void requireOpen();
    void setResponding(bool play, bool pause, bool prev);
    void afterPress(Button b);
    void onNotice(MediaNotice notice);
    void onLost(const QString& message);
    void onOpened(const QString& failure);
    void settleQuietly();

    std::unique_ptr<MediaDevice> device_;
    QString fileName_;
    Responding responding_{};
    int error_ = 0;
    bool canPlay_ = false;
    bool opening_ = false;
    QString openFailure_; // of the last open, until it is reported
};
