#pragma once

#include "device/MediaDevice.h"
#include "playback/OpenDialog.h"

#include <QLabel>
#include <QWidget>
#include <memory>

class QAction;
class QCheckBox;
class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;
class QMenu;
class QMimeData;
class QPushButton;
class QScrollBar;
class QTimer;
class TMediaPlayer;

// The time label: its left edge stays put and it grows to the right with its text, never
// narrower than it was laid out.
class TLabel : public QLabel
{
public:
    TLabel(QWidget* parent, const QRect& design);
    void setCaption(const QString& text);

private:
    int minWidth_;
};

// The player window. Its handlers live with the subsystem they belong to: loading in
// playback/LoadAction.cpp, the window's options in settings/.
class Tplayform : public QWidget
{
    Q_OBJECT

public:
    // With no dialog given the real file dialog is used.
    explicit Tplayform(std::unique_ptr<MediaDevice> device,
                       std::unique_ptr<FileOpenDialog> dialog = nullptr);
    ~Tplayform() override;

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
    // opened.
    void loadFile(const QString& path);
    // A file given from outside (the command line, another launch, a desktop's media
    // controls): taken as if picked in the dialog, then played. Throws as loadFile does.
    void openAndPlay(const QString& path);
    // The local file a drag carries (its first), or empty when it carries none.
    static QString droppedFile(const QMimeData* data);
    void Timer1Timer();
    void ScrollBar2Scroll();
    void RepeatboxMouseUp();
    void FormCreate();
    void FormClose();
    void Alwaysontop1Click();
    void Hint1Click();
    void About1Click();

protected:
    void connectSeeking();
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void takeLoadedMedia();
    void contextMenuEvent(QContextMenuEvent* event) override;
};

extern Tplayform* playform;
