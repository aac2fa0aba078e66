#pragma once

#include <QString>
#include <QStringList>
#include <optional>

// What the program was asked on its command line.
struct CommandLine
{
    QString file;  // the first file named, as an absolute path; empty when none
    QString error; // an unknown option, a file refused and the like, for standard error
};

// A file given from outside (the command line, another launch, a desktop's media controls):
// its absolute path, or why it is refused.
struct LocalFile
{
    QString path;
    QString refusal;      // for the user, a whole sentence; empty when the file is taken
    bool missing = false; // refused because there is no such file
};

// A file:// URI. Anything else is refused, as is a folder or a file that is not there.
LocalFile localFileFromUri(const QString& uri);
// A path (relative to the current folder) or a URI, as a shell or a file manager passes it. A
// missing file is taken: its load fails as a typed name in the dialog does.
LocalFile localFileFromArgument(const QString& argument);

// Answers --help, --help-all and --version (printed to standard output), and refuses a file it
// cannot take or an unknown option when there is no display (on standard error), before
// anything else starts, so that none of them needs a display or touches the settings. Returns
// the exit code when it answered.
std::optional<int> answerWithoutWindow(int argc, char** argv);

// The arguments as given, before the application object strips Qt's own options from them.
QStringList argumentsOf(int argc, char** argv);

// Reads the arguments; those the application object left over, or the ones given when they
// hold no option of Qt's.
CommandLine readCommandLine(const QStringList& arguments);
