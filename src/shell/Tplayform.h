#pragma once

#include "device/MediaDevice.h"
#include "playback/MediaControl.h"
#include "playback/OpenDialog.h"
#include "playback/TimeLabel.h"

#include <QWidget>
#include <cstdint>
#include <memory>

class QAction;
class QCheckBox;
class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;
class QMenu;
class QPushButton;
class QScrollBar;
class QTimer;
class TMediaPlayer;

// The player window: its controls and their handlers, each a short call into playback/ (the
// media control, loading, the monitor, seeking) or settings/ (the window's options).
class Tplayform : public QWidget
{
    Q_OBJECT

public:
    // With no dialog given the real file dialog is used.
    explicit Tplayform(std::unique_ptr<MediaDevice> device,
                       std::unique_ptr<FileOpenDialog> dialog = nullptr);
    ~Tplayform() override;

    // The media commands; the bar MediaPlayer1 shows and drives them.
    MediaControl& media() const { return *media_; }
    TMediaPlayer* MediaPlayer1 = nullptr;
    std::unique_ptr<FileOpenDialog> OpenDialog1;
    QPushButton* Button1 = nullptr;
    QScrollBar* ScrollBar2 = nullptr;
    QTimer* Timer1 = nullptr;
    TLabel* Label1 = nullptr;
    QCheckBox* Repeatbox = nullptr;
    QMenu* PopupMenu1 = nullptr;
    QAction* About1 = nullptr;
    QAction* Alwaysontop1 = nullptr;
    QAction* Hint1 = nullptr;

    bool ShowHint = true;
    void setStayOnTop(bool onTop);
    bool stayOnTop() const;

    void Button1Click();
    // Loads a file as "Load file" does once the dialog has given it; throws when it cannot be
    // opened at once. The media helper opens in the background: the window goes on meanwhile
    // and onLoaded takes the file, or the failure is reported from the event loop.
    void loadFile(const QString& path);
    // A file given from outside (the command line, another launch, a desktop's media
    // controls): taken as if picked in the dialog, then played. Throws as loadFile does.
    void openAndPlay(const QString& path);
    void Timer1Timer();
    void ScrollBar2Scroll();
    // Moves the slider to ms (bounded by it) and plays from there, as its own gestures do.
    void slideTo(std::int64_t ms);
    // Moves the slider and the media to ms as a desktop's media controls ask: a playing file
    // plays on from there, a paused or stopped one stays so, and at or past the end it stops
    // at the end.
    void seekKeepingPlayback(std::int64_t ms);
    // A paused file that such a seek moved: the device counts it as stopped there, the user
    // and the repeat as still paused, until it plays or moves again.
    bool pausedBySeek();
    // Stops playback, also a pause such a seek kept.
    void stopPlayback();
    void RepeatboxMouseUp();
    void FormCreate();
    void FormClose();
    void Alwaysontop1Click();
    void Hint1Click();
    void About1Click();

protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void takeLoadedMedia();
    void onLoaded(bool ok);
    void contextMenuEvent(QContextMenuEvent* event) override;

    std::unique_ptr<MediaControl> media_;
    bool keptPaused_ = false; // a paused file that seekKeepingPlayback moved
    QString nameBoxFile_;     // the file of a load from the dialog's name box, while it opens
};

extern Tplayform* playform;
