#pragma once

#include <QByteArray>
#include <QFileDialog>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <memory>

class QWidget;

// What the load action needs of a file-open dialog; tests answer it with a stand-in.
class FileOpenDialog
{
public:
    virtual ~FileOpenDialog() = default;

    QString Filter;      // "description|patterns|description|patterns..."
    int FilterIndex = 1; // 1-based entry of Filter chosen when the dialog opens
    QString FileName;    // the name box: preset on open, the chosen path after

    // Shows the dialog and returns true when the user picked a file.
    virtual bool Execute() = 0;
};

// Filter entries as Qt's file dialogs take them: "Wave files (*.WAV) (*.wav)".
QStringList qtNameFilters(const QString& filter);

// Keeps the user-scope settings of Qt's own dialogs from being written or read anywhere.
// TOpenDialog does it when it is made.
void keepToolkitSettingsForTheRun();

// The real dialog: Qt's own (not the desktop's) so that its look and its acceptance of typed
// names of missing files are the same everywhere.
class TOpenDialog : public FileOpenDialog
{
public:
    explicit TOpenDialog(QWidget* owner);
    ~TOpenDialog() override;

    bool Execute() override;

    // The Qt dialog behind it, made on first use; set up as Execute shows it.
    QFileDialog* dialog();
    void prepare();

private:
    void dropRetired();

    QWidget* owner_;
    QFileDialog* dialog_ = nullptr;
    QPointer<QFileDialog> retired_; // the last one, hidden, until it is torn down
    QTimer teardown_;               // the window's rest that retired_ waits for
    QByteArray state_; // the last dialog's layout, history and folder, for the next one
};
