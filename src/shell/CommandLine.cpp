#include "shell/CommandLine.h"

#include "shell/Translations.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QUrl>
#include <algorithm>
#include <cstdio>
#include <vector>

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

// A scheme and "//", as in http://host/...; a name such as "a:b.wav" is a file's.
bool looksLikeUri(const QString& argument)
{
    const qsizetype colon = argument.indexOf(QLatin1String("://"));
    if (colon < 2)
        return false;
    const QUrl url(argument);
    return url.isValid() && url.scheme().size() == colon;
}

LocalFile checked(const QString& path, const QString& given)
{
    LocalFile file;
    const QFileInfo info(path);
    if (info.isDir()) {
        file.refusal = QCoreApplication::translate(
                           "CommandLine", "%1 is a folder: Korvane plays one file at a time.")
                           .arg(given);
        return file;
    }
    if (!info.exists()) {
        file.missing = true;
        file.refusal = QCoreApplication::translate("CommandLine", "%1 does not exist.").arg(given);
    }
    file.path = info.absoluteFilePath();
    return file;
}

LocalFile notLocal(const QString& given)
{
    LocalFile file;
    file.refusal =
        QCoreApplication::translate(
            "CommandLine", "%1 is not a local file: Korvane plays files on this computer only.")
            .arg(given);
    return file;
}
} // namespace

LocalFile localFileFromUri(const QString& uri)
{
    const QUrl url(uri, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty()) {
        LocalFile file;
        file.refusal = QCoreApplication::translate(
                           "CommandLine", "%1 is not a URI such as file:///home/me/song.wav.")
                           .arg(uri);
        return file;
    }
    if (!url.isLocalFile() || url.toLocalFile().isEmpty())
        return notLocal(uri);
    return checked(url.toLocalFile(), uri);
}

LocalFile localFileFromArgument(const QString& argument)
{
    LocalFile file = looksLikeUri(argument)
                         ? localFileFromUri(argument)
                         : checked(QDir::current().absoluteFilePath(argument), argument);
    if (file.missing) {
        file.missing = false;
        file.refusal.clear();
    }
    return file;
}

QStringList argumentsOf(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return arguments;
}

namespace {
bool isPlatformOption(const QString& argument)
{
    return argument == QLatin1String("-platform") || argument == QLatin1String("--platform") ||
           argument.startsWith(QLatin1String("-platform=")) ||
           argument.startsWith(QLatin1String("--platform="));
}

// Whether the application object could reach a window system to say what it thinks of Qt's
// own options.
bool windowSystemNamed(const QStringList& arguments)
{
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        if (!qEnvironmentVariableIsEmpty(name))
            return true;
    return std::any_of(arguments.begin(), arguments.end(), isPlatformOption);
}

// Qt's own options are known only to the application object, which strips them from the
// arguments; made on the window system that needs no display, it can list and strip them
// without one. process() answers --help-all and an unknown option itself and ends the
// program; otherwise it returns.
void readWithQtOptions(int argc, char** argv)
{
    std::vector<char*> kept;
    for (int i = 0; i < argc; ++i) {
        const QString argument = QString::fromLocal8Bit(argv[i]);
        if (isPlatformOption(argument)) {
            if (!argument.contains(QLatin1Char('=')))
                ++i;
            continue;
        }
        kept.push_back(argv[i]);
    }
    kept.push_back(nullptr);
    int count = int(kept.size()) - 1;
    qputenv("QT_QPA_PLATFORM", "minimal");
    const QApplication app(count, kept.data());
    installTranslations();
    Parser p;
    p.parser.process(app);
}
} // namespace

std::optional<int> answerWithoutWindow(int argc, char** argv)
{
    const QStringList arguments = argumentsOf(argc, argv);
    bool known = false;
    bool asked = false;
    bool allAsked = false;
    bool refused = false;
    {
        Parser first;
        // Options of Qt's own (-platform ...) are not known here; they are not an error yet.
        known = first.parser.parse(arguments);
        allAsked = first.parser.isSet(QStringLiteral("help-all"));
        asked = allAsked || first.parser.isSet(first.help) || first.parser.isSet(first.version);
        refused = known && !asked && !readCommandLine(arguments).error.isEmpty();
    }
    if (allAsked || (!known && !asked && !windowSystemNamed(arguments))) {
        readWithQtOptions(argc, argv);
        // Only Qt's options, understood, and no display to run on: the window system says so.
        return std::nullopt;
    }
    if (!asked && !refused)
        return std::nullopt;
    // An application object without a window system, for the texts and their translations.
    QCoreApplication app(argc, argv);
    installTranslations();
    if (refused) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(QCoreApplication::applicationName()),
                     qPrintable(readCommandLine(QCoreApplication::arguments()).error));
        return 1;
    }
    Parser p;
    p.parser.parse(QCoreApplication::arguments());
    if (p.parser.isSet(p.help)) {
        std::fputs(qPrintable(p.parser.helpText()), stdout);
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
    if (files.isEmpty() || files.first().isEmpty())
        return line;
    const LocalFile file = localFileFromArgument(files.first());
    line.file = file.path;
    line.error = file.refusal;
    return line;
}
