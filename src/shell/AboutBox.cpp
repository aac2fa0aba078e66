#include "shell/AboutBox.h"

#include <QLabel>
#include <QPlainTextEdit>

TAboutbox* Aboutbox = nullptr;

namespace {
// Liberation Sans has Arial's metrics, so the labels keep their laid-out widths.
QFont arial(int pixels, bool bold)
{
    QFont f;
    f.setFamilies({QStringLiteral("Arial"), QStringLiteral("Liberation Sans")});
    f.setPixelSize(pixels);
    f.setBold(bold);
    return f;
}

QLabel* label(QWidget* parent, const QString& name, const QRect& at, const QString& text,
              const QFont& font, const QColor& colour)
{
    auto* l = new QLabel(text, parent);
    l->setObjectName(name);
    l->setGeometry(at);
    l->setFont(font);
    // The box paints on the button colour, and a label takes its parent's background role
    // and with it ButtonText as its text colour unless told otherwise.
    l->setForegroundRole(QPalette::WindowText);
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, colour);
    l->setPalette(pal);
    return l;
}
} // namespace

TAboutbox::TAboutbox(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
{
    Aboutbox = this;
    setObjectName(QStringLiteral("Aboutbox"));
    setWindowTitle(tr("About"));
    setFixedSize(266, 250);
    setModal(true);
    setBackgroundRole(QPalette::Button);
    setAutoFillBackground(true);
    // Stands in for the 11-pixel MS Sans Serif: at 11 pixels Liberation Sans keeps the memo's
    // first five lines on one line each, where DejaVu Sans wraps four of them.
    QFont boxFont;
    boxFont.setFamilies({QStringLiteral("Liberation Sans")});
    boxFont.setPixelSize(11);
    setFont(boxFont);

    Label1 = label(this, QStringLiteral("Label1"), {48, 8, 164, 22}, QStringLiteral("Korvane"),
                   arial(19, true), Qt::red);
    Label2 = label(this, QStringLiteral("Label2"), {64, 40, 121, 16},
                   QStringLiteral("Korvane, 2026"), arial(13, true), Qt::blue);

    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setGeometry(16, 64, 233, 121);
    Memo1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    Memo1->setWordWrapMode(QTextOption::WordWrap);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Qt's default margin of 4 would cost the lines their width and push the last written
    // line out of the box; an edit control keeps about one pixel.
    Memo1->document()->setDocumentMargin(1);
    Memo1->setPlainText(tr("This little application will play wave and MIDI \n"
                           "music files and AVI videos, showing timing for\n"
                           "wave files only.  The slider will allow you to\n"
                           "move back and forward, but with complex MIDI\n"
                           "files may not always behave!\n"
                           "\n"
                           "If you want a particular file to repeat indefinitely, \n"
                           "click the check box next to the arrow.\n"
                           "\n"
                           "   "));
    Memo1->moveCursor(QTextCursor::Start);

    Label3 = label(this, QStringLiteral("Label3"), {24, 200, 221, 16}, QString(), arial(13, false),
                   Qt::blue);
    Label4 = label(this, QStringLiteral("Label4"), {48, 224, 167, 16}, QString(), arial(13, true),
                   Qt::red);
    setFocusProxy(Memo1);
    Memo1->setFocus();
}

TAboutbox::~TAboutbox()
{
    if (Aboutbox == this)
        Aboutbox = nullptr;
}

void createAboutbox(QWidget* owner)
{
    if (!Aboutbox)
        new TAboutbox(owner);
}
