#include "shell/Tplayform.h"

#include "playback/ErrorReport.h"
#include "playback/LoadAction.h"
#include "playback/OpenDialog.h"
#include "playback/PlaybackMonitor.h"
#include "playback/Seeking.h"
#include "playback/TransportBar.h"
#include "settings/WindowOptions.h"
#include "shell/AboutBox.h"
#include "shell/Accessibility.h"
#include "shell/PlayformLayout.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHelpEvent>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QToolTip>
#include <QWindow>
#include <algorithm>
#include <exception>
#include <limits>

Tplayform* playform = nullptr;

namespace {
QString filterText()
{
    return Tplayform::tr("Wave files (*.WAV)|*.wav|Midi files (*.MID)|*.mid|"
                         "Video Files (*.AVI)|*.avi|All Files |*.wav;*.mid;*.avi");
}
constexpr int kHintShownMs = 2500;

QFont windowFont()
{
    QFont f;
    f.setFamilies({QStringLiteral("System"), QStringLiteral("DejaVu Sans")});
    f.setPixelSize(13);
    return f;
}
} // namespace

Tplayform::Tplayform(std::unique_ptr<MediaDevice> device, std::unique_ptr<FileOpenDialog> dialog)
    : QWidget(nullptr)
{
    playform = this;
    installAccessibility();
    setObjectName(QStringLiteral("playform"));
    setWindowTitle(QStringLiteral("Korvane"));
    // A fixed frame that can be minimised but not maximised or resized.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint);
    setFixedSize(PlayformLayout::Window);
    setFont(windowFont());
    setBackgroundRole(QPalette::Button);
    setAutoFillBackground(true);
    move(977, 201);

    media_ = std::make_unique<MediaControl>(std::move(device));
    connect(media_.get(), &MediaControl::loaded, this, &Tplayform::onLoaded);
    // Any other jump, a press on the bar or a new file ends the pause a seek kept.
    const auto endKeptPause = [this] { keptPaused_ = false; };
    connect(media_.get(), &MediaControl::jumped, this, endKeptPause);
    connect(media_.get(), &MediaControl::respondingChanged, this, endKeptPause);
    connect(media_.get(), &MediaControl::loaded, this, endKeptPause);
    MediaPlayer1 = new TMediaPlayer(*media_, this);
    MediaPlayer1->move(PlayformLayout::Bar.topLeft());

    OpenDialog1 = dialog ? std::move(dialog) : std::make_unique<TOpenDialog>(this);
    OpenDialog1->Filter = filterText();

    Button1 = new QPushButton(tr("Load file"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setGeometry(PlayformLayout::LoadButton);
    Button1->setAutoDefault(false);
    connect(Button1, &QPushButton::clicked, this, [this] { guarded([this] { Button1Click(); }); });

    ScrollBar2 = new QScrollBar(Qt::Horizontal, this);
    ScrollBar2->setObjectName(QStringLiteral("ScrollBar2"));
    ScrollBar2->setAccessibleName(tr("Position"));
    ScrollBar2->setGeometry(PlayformLayout::Slider);
    ScrollBar2->setRange(0, 255);
    ScrollBar2->setValue(0);
    ScrollBar2->setSingleStep(3);
    ScrollBar2->setPageStep(20);
    ScrollBar2->setFocusPolicy(Qt::NoFocus);
    // Right clicks on the slider open the window's menu, not the slider's own.
    ScrollBar2->setContextMenuPolicy(Qt::NoContextMenu);

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(1000);
    Timer1->start();
    connect(Timer1, &QTimer::timeout, this, [this] { guarded([this] { Timer1Timer(); }); });

    Label1 = new TLabel(this, PlayformLayout::TimeLabel);
    Label1->setObjectName(QStringLiteral("Label1"));

    Repeatbox = new QCheckBox(QString(QChar(0x21BB)), this); // ↻
    Repeatbox->setObjectName(QStringLiteral("Repeatbox"));
    // Its text is a glyph that a screen reader cannot say.
    Repeatbox->setAccessibleName(tr("Repeat"));
    Repeatbox->setGeometry(PlayformLayout::RepeatBox);
    Repeatbox->setFocusPolicy(Qt::ClickFocus);
    {
        QFont glyph = font();
        glyph.setPixelSize(21);
        Repeatbox->setFont(glyph);
        QPalette pal = Repeatbox->palette();
        pal.setColor(QPalette::WindowText, Qt::blue);
        pal.setColor(QPalette::ButtonText, Qt::blue);
        Repeatbox->setPalette(pal);
    }

    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    About1 = PopupMenu1->addAction(tr("About"));
    About1->setObjectName(QStringLiteral("About1"));
    Alwaysontop1 = PopupMenu1->addAction(tr("Always on top"));
    Alwaysontop1->setObjectName(QStringLiteral("Alwaysontop1"));
    Alwaysontop1->setCheckable(true);
    Alwaysontop1->setChecked(true);
    Hint1 = PopupMenu1->addAction(tr("Show menu hint"));
    Hint1->setObjectName(QStringLiteral("Hint1"));
    Hint1->setCheckable(true);
    Hint1->setChecked(true);
    // The check mark is the handlers' to change, not the menu's.
    connect(About1, &QAction::triggered, this, [this] { guarded([this] { About1Click(); }); });
    connect(Alwaysontop1, &QAction::triggered, this, [this] {
        Alwaysontop1->setChecked(!Alwaysontop1->isChecked());
        guarded([this] { Alwaysontop1Click(); });
    });
    connect(Hint1, &QAction::triggered, this, [this] {
        Hint1->setChecked(!Hint1->isChecked());
        guarded([this] { Hint1Click(); });
    });

    reportScrolls(*ScrollBar2, [this] { ScrollBar2Scroll(); });
    // Hands the keyboard back to the transport bar after any click on the repeat box.
    afterMouseUp(*Repeatbox, [this] { RepeatboxMouseUp(); });
    // Files dropped anywhere on the window are loaded; the controls pass drags up to it.
    setAcceptDrops(true);
    setTabOrder(MediaPlayer1, Button1);
    MediaPlayer1->setFocus();

    FormCreate();
}

Tplayform::~Tplayform()
{
    if (playform == this)
        playform = nullptr;
}

void Tplayform::setStayOnTop(bool onTop)
{
    Qt::WindowFlags flags = windowFlags();
    flags.setFlag(Qt::WindowStaysOnTopHint, onTop);
    if (flags == windowFlags())
        return;
    if (QWindow* native = windowHandle()) {
        // QWidget::setWindowFlags would recreate and hide a shown window; change it in place.
        native->setFlags(flags);
        overrideWindowFlags(flags);
    } else {
        setWindowFlags(flags);
    }
}

bool Tplayform::stayOnTop() const
{
    return windowFlags().testFlag(Qt::WindowStaysOnTopHint);
}

bool Tplayform::event(QEvent* e)
{
    if (e->type() == QEvent::ToolTip) {
        // Every control passes its hint request up to here: the window's hint covers them all.
        if (ShowHint) {
            auto* help = static_cast<QHelpEvent*>(e);
            QToolTip::showText(help->globalPos(), tr("Right click for Menu"), this, QRect(),
                               kHintShownMs);
        } else {
            QToolTip::hideText();
        }
        return true;
    }
    return QWidget::event(e);
}

void Tplayform::contextMenuEvent(QContextMenuEvent* e)
{
    PopupMenu1->popup(e->globalPos());
    // The menu opens on the press and takes the release, which the repeat box never sees: the
    // keyboard goes back to the bar as after any other click on the box.
    if (e->reason() == QContextMenuEvent::Mouse && childAt(e->pos()) == Repeatbox)
        guarded([this] { RepeatboxMouseUp(); });
}

void Tplayform::closeEvent(QCloseEvent* e)
{
    bool done = false;
    guarded([&] {
        FormClose();
        done = true;
    });
    if (done)
        e->accept();
    else
        e->ignore();
}

void Tplayform::Button1Click()
{
    OpenDialog1->FilterIndex = 4;
    if (OpenDialog1->Execute()) {
        // A failed open ends the action here: the label, caption and the dialog's name box keep
        // what they were given, so the user sees which file failed and can correct it.
        nameBoxFile_ = OpenDialog1->FileName;
        loadFile(OpenDialog1->FileName);
        OpenDialog1->FileName.clear();
    } else {
        // Also after a cancel: with a file open this takes it again, with none it stops at length.
        takeLoadedMedia();
    }
}

void Tplayform::loadFile(const QString& path)
{
    Label1->setCaption(tr("Loading......"));
    setWindowTitle(captionFor(path));
    media_->open(path); // its end comes to onLoaded, maybe before this returns
}

void Tplayform::onLoaded(bool ok)
{
    // A failed open from the name box puts the name back there, as a failure at once does.
    if (!ok && !nameBoxFile_.isEmpty() && nameBoxFile_ == media_->fileName())
        OpenDialog1->FileName = nameBoxFile_;
    nameBoxFile_.clear();
    if (ok)
        takeLoadedMedia();
}

void Tplayform::openAndPlay(const QString& path)
{
    // The dialog's name box holds it as if the user had picked it there, and keeps it when
    // the open fails.
    OpenDialog1->FileName = path;
    nameBoxFile_ = path;
    loadFile(path);
    OpenDialog1->FileName.clear();
    media_->click(MediaControl::btPlay, true);
}

void Tplayform::takeLoadedMedia()
{
    ::takeLoadedMedia(*media_, *ScrollBar2, *Timer1);
}

void Tplayform::dragEnterEvent(QDragEnterEvent* event)
{
    dragMoveEvent(event);
}

void Tplayform::dragMoveEvent(QDragMoveEvent* event)
{
    if (droppedFile(event->mimeData()).isEmpty())
        event->ignore();
    else
        event->acceptProposedAction();
}

void Tplayform::dropEvent(QDropEvent* event)
{
    const QString path = droppedFile(event->mimeData());
    if (path.isEmpty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    // Loaded once the drop has been answered: an error box shown from inside the drop would
    // keep the program the file came from waiting for the end of the drag.
    QMetaObject::invokeMethod(
        this,
        [this, path] {
            nameBoxFile_.clear();
            guarded([this, &path] { loadFile(path); });
        },
        Qt::QueuedConnection);
}

void Tplayform::Timer1Timer()
{
    // The repeat restarts a stopped file, not one that is paused where a seek left it.
    followPlayback(*media_, *ScrollBar2, *Label1, Repeatbox->isChecked() && !pausedBySeek());
}

void Tplayform::ScrollBar2Scroll()
{
    playFrom(*media_, ScrollBar2->value());
}

void Tplayform::slideTo(std::int64_t ms)
{
    constexpr std::int64_t lo = std::numeric_limits<int>::min();
    constexpr std::int64_t hi = std::numeric_limits<int>::max();
    ScrollBar2->setValue(int(std::clamp(ms, lo, hi)));
    ScrollBar2Scroll();
}

void Tplayform::seekKeepingPlayback(std::int64_t ms)
{
    const MediaMode before = media_->mode();
    const bool paused = before == MediaMode::Paused || pausedBySeek();
    const std::int32_t length = media_->length();
    const auto to = std::int32_t(std::clamp<std::int64_t>(ms, 0, std::max(length, 0)));
    ScrollBar2->setValue(to);
    keptPaused_ = false;
    media_->seek(to); // the device stops
    // At the end there is no next file: playback stops there.
    if (to >= length || media_->error() != 0)
        return;
    if (before == MediaMode::Playing)
        media_->play();
    else if (paused)
        keptPaused_ = true;
}

bool Tplayform::pausedBySeek()
{
    if (keptPaused_ && (!media_->isOpen() || media_->mode() != MediaMode::Stopped))
        keptPaused_ = false;
    return keptPaused_;
}

void Tplayform::stopPlayback()
{
    keptPaused_ = false;
    media_->stop();
}

void Tplayform::RepeatboxMouseUp()
{
    MediaPlayer1->setFocus(Qt::OtherFocusReason);
}

void Tplayform::FormCreate()
{
    // The timer goes off even when the settings fail; their error is told after that.
    std::exception_ptr failure;
    try {
        const WindowOptions options = readWindowSettings(*this);
        Hint1->setChecked(options.showHint);
        ShowHint = Hint1->isChecked();
        Alwaysontop1->setChecked(options.alwaysOnTop);
        setStayOnTop(Alwaysontop1->isChecked());
    } catch (...) {
        failure = std::current_exception();
    }
    Timer1->stop();
    if (failure)
        guarded([&] { std::rethrow_exception(failure); });
}

void Tplayform::FormClose()
{
    // Back to the start; with nothing open there is nothing to say.
    try {
        media_->previous();
    } catch (const EMCIDeviceError&) {
    }
    writeWindowSettings(*this, {Hint1->isChecked(), Alwaysontop1->isChecked()});
}

void Tplayform::Alwaysontop1Click()
{
    Alwaysontop1->setChecked(!Alwaysontop1->isChecked());
    setStayOnTop(Alwaysontop1->isChecked());
}

void Tplayform::Hint1Click()
{
    Hint1->setChecked(!Hint1->isChecked());
    ShowHint = Hint1->isChecked();
}

void Tplayform::About1Click()
{
    createAboutbox(this);
    Aboutbox->move(x(), y() + 180);
    Aboutbox->Memo1->setFocus();
    Aboutbox->exec();
}
