#include "shell/Tplayform.h"

#include "playback/OpenDialog.h"
#include "playback/TransportBar.h"
#include "settings/WindowOptions.h"
#include "shell/Accessibility.h"
#include "shell/ErrorReport.h"
#include "shell/PlayformLayout.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QHelpEvent>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QToolTip>
#include <QWindow>
#include <exception>

Tplayform* playform = nullptr;

namespace {
const QString kFilter = QStringLiteral("Wave files (*.WAV)|*.wav|Midi files (*.MID)|*.mid|"
                                       "Video Files (*.AVI)|*.avi|All Files |*.wav;*.mid;*.avi");
const QString kHint = QStringLiteral("Right click for Menu");
constexpr int kHintShownMs = 2500;

QFont windowFont()
{
    QFont f;
    f.setFamilies({QStringLiteral("System"), QStringLiteral("DejaVu Sans")});
    f.setPixelSize(13);
    return f;
}
} // namespace

TLabel::TLabel(QWidget* parent, const QRect& design) : QLabel(parent), minWidth_(design.width())
{
    setGeometry(design);
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

void TLabel::setCaption(const QString& text)
{
    setText(text);
    resize(std::max(minWidth_, sizeHint().width()), height());
}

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

    MediaPlayer1 = new TMediaPlayer(std::move(device), this);
    MediaPlayer1->move(PlayformLayout::Bar.topLeft());

    OpenDialog1 = dialog ? std::move(dialog) : std::make_unique<TOpenDialog>(this);
    OpenDialog1->Filter = kFilter;

    Button1 = new QPushButton(QStringLiteral("Load file"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setGeometry(PlayformLayout::LoadButton);
    Button1->setAutoDefault(false);
    connect(Button1, &QPushButton::clicked, this, [this] { guarded([this] { Button1Click(); }); });

    ScrollBar2 = new QScrollBar(Qt::Horizontal, this);
    ScrollBar2->setObjectName(QStringLiteral("ScrollBar2"));
    ScrollBar2->setAccessibleName(QStringLiteral("Position"));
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
    Repeatbox->setAccessibleName(QStringLiteral("Repeat"));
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
    About1 = PopupMenu1->addAction(QStringLiteral("About"));
    About1->setObjectName(QStringLiteral("About1"));
    Alwaysontop1 = PopupMenu1->addAction(QStringLiteral("Always on top"));
    Alwaysontop1->setObjectName(QStringLiteral("Alwaysontop1"));
    Alwaysontop1->setCheckable(true);
    Alwaysontop1->setChecked(true);
    Hint1 = PopupMenu1->addAction(QStringLiteral("Show menu hint"));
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

    connectSeeking();
    // Files dropped anywhere on the window are loaded (playback/LoadAction.cpp); the controls
    // pass drags up to it.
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
            QToolTip::showText(help->globalPos(), kHint, this, QRect(), kHintShownMs);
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

void Tplayform::FormCreate()
{
    // The timer goes off even when the settings fail; their error is told after that.
    std::exception_ptr failure;
    try {
        readWindowSettings(*this);
    } catch (...) {
        failure = std::current_exception();
    }
    Timer1->stop();
    if (failure)
        guarded([&] { std::rethrow_exception(failure); });
}
