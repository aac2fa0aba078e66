#include "playback/OpenDialog.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QPixmapCache>
#include <QSettings>
#include <QTimer>
#include <utility>

namespace {

// Long after an open and what the user does right after it.
constexpr int kTeardownDelayMs = 5000;

} // namespace

QStringList qtNameFilters(const QString& filter)
{
    const QStringList parts = filter.split(QLatin1Char('|'));
    QStringList out;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString patterns = parts[i + 1];
        patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
        out << parts[i] + QStringLiteral(" (") + patterns + QLatin1Char(')');
    }
    return out;
}

void keepToolkitSettingsForTheRun()
{
    // Qt's file dialog keeps its folders and layout in the user's QtProject.conf; Korvane
    // stores nothing but its own settings file, and leaves no file behind however a run ends.
    // User-scope settings go where nothing can be written or read (below a device, not a
    // folder), and the dialog's layout, history and folder pass from one dialog to the next in
    // memory instead (TOpenDialog). Korvane itself uses no QSettings.
    static const bool done = [] {
        const QString nowhere = QStringLiteral("/dev/null/korvane");
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, nowhere);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, nowhere);
        return true;
    }();
    (void)done;
}

TOpenDialog::TOpenDialog(QWidget* owner) : owner_(owner)
{
    keepToolkitSettingsForTheRun();
    teardown_.setSingleShot(true);
    teardown_.setInterval(kTeardownDelayMs);
    QObject::connect(&teardown_, &QTimer::timeout, [this] { dropRetired(); });
}

TOpenDialog::~TOpenDialog()
{
    dropRetired();
    delete dialog_;
}

void TOpenDialog::dropRetired()
{
    if (!retired_)
        return;
    delete retired_.data();
    retired_.clear();
    // Qt's pixmap cache outlives the dialog and keeps what it drew (up to its limit) under keys no
    // later paint asks for: its list's header, for one, draws a new image on every paint.
    QPixmapCache::clear();
}

QFileDialog* TOpenDialog::dialog()
{
    if (!dialog_) {
        dropRetired();
        dialog_ = new QFileDialog(owner_, QFileDialog::tr("Open"));
        dialog_->setOption(QFileDialog::DontUseNativeDialog);
        // A typed name is taken as it is, even when no such file exists.
        dialog_->setFileMode(QFileDialog::AnyFile);
        dialog_->setAcceptMode(QFileDialog::AcceptOpen);
        dialog_->setOption(QFileDialog::HideNameFilterDetails);
        // song.WAV belongs under the wave entry as much as song.wav.
        dialog_->setFilter(dialog_->filter() & ~QDir::CaseSensitive);
        dialog_->setWindowModality(Qt::ApplicationModal);
        if (!state_.isEmpty())
            dialog_->restoreState(state_);
    }
    return dialog_;
}

void TOpenDialog::prepare()
{
    QFileDialog* d = dialog();
    const QStringList filters = qtNameFilters(Filter);
    d->setNameFilters(filters);
    if (FilterIndex >= 1 && FilterIndex <= filters.size())
        d->selectNameFilter(filters[FilterIndex - 1]);
    if (FileName.isEmpty()) {
        d->selectFile(QString());
    } else {
        const QFileInfo info(FileName);
        d->setDirectory(info.absolutePath());
        d->selectFile(info.fileName());
    }
}

bool TOpenDialog::Execute()
{
    prepare();
    QFileDialog* d = dialog();
    const int result = d->exec();
    // Return on a typed name can accept the dialog with its name completer still up; that
    // popup would keep the mouse and swallow the next click on the player window.
    while (QWidget* popup = QApplication::activePopupWidget()) {
        popup->close();
        if (QApplication::activePopupWidget() == popup)
            break;
    }
    // What the toolkit would have kept in its settings file, kept for the next dialog instead.
    state_ = d->saveState();
    QStringList chosen = d->selectedFiles();
    // Qt reads double quotes in the name box as several quoted names; one file is chosen
    // here, so a name holding a quote is taken as typed.
    if (const auto* box = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        box && box->text().contains(QLatin1Char('"')))
        chosen = {QDir(d->directory()).absoluteFilePath(box->text())};
    // A dialog kept between loads goes on watching every folder it listed, costing the
    // player CPU whenever one of them changes; the name box lives on in FileName instead.
    // Its teardown (its model's threads, its settings written) takes longer than many an open,
    // so the hidden dialog goes once the window has been idle a while, or when the next one is
    // made, never between the user's choice and the open.
    dropRetired();
    retired_ = std::exchange(dialog_, nullptr);
    teardown_.start();
    if (result != QDialog::Accepted || chosen.isEmpty())
        return false;
    FileName = chosen.constFirst();
    return true;
}
