#pragma once

#include <QString>
#include <QStringList>
#include <optional>

// What the program was asked on its command line.
struct CommandLine
{
    QString file;  // the first file named, as an absolute path; empty when none
    QString error; // an unknown option and the like, for standard error
};

// Answers --help and --version (printed to standard output) before anything else starts, so
// that they need no display and touch no settings. Returns the exit code when it answered.
std::optional<int> answerWithoutWindow(int argc, char** argv);

// Reads the arguments the application object left over.
CommandLine readCommandLine(const QStringList& arguments);
