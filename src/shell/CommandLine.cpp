#include "shell/CommandLine.h"

#include "shell/Translations.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QUrl>
#include <cstdio>
#include <memory>

namespace {
struct Parser
{
    QCommandLineParser parser;
    QCommandLineOption help = parser.addHelpOption();
    QCommandLineOption version = parser.addVersionOption();

    Parser()
    {
        parser.setApplicationDescription(
            QCoreApplication::translate("CommandLine", "Plays wave, MIDI and AVI files."));
        parser.addPositionalArgument(
            QStringLiteral("file"),
            QCoreApplication::translate("CommandLine", "A file to load and play."),
            QStringLiteral("[file...]"));
    }
};

QString absoluteFile(const QString& argument)
{
    // A file manager may hand over a URI instead of a path.
    if (argument.startsWith(QLatin1String("file:"))) {
        const QUrl url(argument);
        if (url.isLocalFile())
            return url.toLocalFile();
    }
    return QDir::current().absoluteFilePath(argument);
}
} // namespace

std::optional<int> answerWithoutWindow(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    {
        Parser first;
        // Options of Qt's own (-platform ...) are not known here; they are not an error yet.
        first.parser.parse(arguments);
        if (!first.parser.isSet(first.help) && !first.parser.isSet(first.version) &&
            !first.parser.isSet(QStringLiteral("help-all")))
            return std::nullopt;
    }
    // An application object without a window system, for the texts and their translations.
    QCoreApplication app(argc, argv);
    installTranslations();
    Parser asked;
    asked.parser.parse(QCoreApplication::arguments());
    if (asked.parser.isSet(asked.help) || asked.parser.isSet(QStringLiteral("help-all"))) {
        std::fputs(qPrintable(asked.parser.helpText()), stdout);
    } else {
        std::printf("%s %s\n", qPrintable(QCoreApplication::applicationName()),
                    qPrintable(QCoreApplication::applicationVersion()));
    }
    std::fflush(stdout);
    return 0;
}

CommandLine readCommandLine(const QStringList& arguments)
{
    Parser p;
    CommandLine line;
    if (!p.parser.parse(arguments)) {
        line.error = p.parser.errorText();
        return line;
    }
    // Only the first of several is played, as the dialog picks one.
    const QStringList files = p.parser.positionalArguments();
    if (!files.isEmpty() && !files.first().isEmpty())
        line.file = absoluteFile(files.first());
    return line;
}
