#pragma once

#include "device/MediaDevice.h"

#include <QStringList>

// A media device whose behaviour the test sets; it records every command it receives.
class ScriptedDevice : public MediaDevice
{
    Q_OBJECT

public:
    using MediaDevice::MediaDevice;

    // What the test sets.
    std::int32_t mediaLength = 10000;
    bool playable = true;
    QString failOpenWith;        // non-empty: every open fails with this text
    bool refuseCommands = false; // commands return false and change nothing
    bool refuseResume = false;
    // beginOpen returns at once; the open ends with endOpen(), or with the next call that waits.
    bool openInBackground = false;

    // What the device did, one entry per call: "open /a.wav", "play", "seek 120", ...
    QStringList calls;
    QString openedPath;
    QString title; // what the open file's tags give

    // The play in progress reaches the end of the media.
    void reachEnd();
    // Puts the device into a mode as if it got there by itself.
    void forceMode(MediaMode mode) { mode_ = mode; }
    void forcePosition(std::int32_t position) { position_ = position; }

    void open(const QString& path) override;
    bool beginOpen(const QString& path) override;
    void settleOpen() override { endOpen(); }
    // The open under way ends now, as failOpenWith says.
    void endOpen();
    void close() override;
    bool isOpen() const override { return open_; }
    bool canPlay() const override { return playable; }
    bool hasVideo() const override { return false; }
    QString taggedTitle() const override { return isOpen() ? title : QString(); }
    std::int32_t length() override;
    std::int32_t position() override;
    MediaMode mode() override;
    bool play() override;
    bool stop() override;
    bool pause() override;
    bool resume() override;
    bool seek(std::int32_t position) override;
    bool rewind() override;
    double volume() const override { return level; }
    bool setVolume(double v) override
    {
        level = v;
        return true;
    }
    double level = 1.0;

private:
    bool command(const QString& name);
    void endPending(MediaNotice notice);
    void post(MediaNotice notice);

    bool open_ = false;
    MediaMode mode_ = MediaMode::NotReady;
    std::int32_t position_ = 0;
    bool pending_ = false;
    bool opening_ = false;
    QString openingPath_;
};
