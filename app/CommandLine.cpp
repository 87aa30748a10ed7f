#include "app/CommandLine.h"

#include <QCommandLineParser>

namespace quorvel {

const char* UsageText()
{
    return "usage: quorvel [--config FILE] [--data-dir DIR]\n"
           "       quorvel --help | --version\n"
           "\n"
           "Desktop controller for the Quorvel USB relay-and-input board: switches\n"
           "its two outputs by hand, by cycle timers and by a dated schedule, serves\n"
           "remote control over UDP on the local network and reports to syslog.\n"
           "\n"
           "options:\n"
           "  --config FILE     the settings file (default: MV4613.ini beside the\n"
           "                    program in a build tree; $XDG_CONFIG_HOME/quorvel/\n"
           "                    for an installed copy)\n"
           "  --data-dir DIR    the folder of the schedule database SCHEDULE.mdb\n"
           "                    (default: the working directory in a build tree;\n"
           "                    $XDG_DATA_HOME/quorvel/ for an installed copy)\n"
           "  -h, --help        this text\n"
           "  --version         the program's version\n";
}

CommandLine ParseCommandLine(const QStringList& arguments)
{
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption version(QStringLiteral("version"));
    const QCommandLineOption config(QStringLiteral("config"), {}, QStringLiteral("FILE"));
    const QCommandLineOption dataDir(QStringLiteral("data-dir"), {}, QStringLiteral("DIR"));
    QCommandLineParser parser;
    parser.addOptions({help, version, config, dataDir});

    CommandLine line;
    if (!parser.parse(arguments)) {
        line.error = parser.errorText();
        return line;
    }
    if (!parser.positionalArguments().isEmpty()) {
        line.error = QStringLiteral("Unexpected argument: ") + parser.positionalArguments().first();
        return line;
    }
    line.help = parser.isSet(help);
    line.version = parser.isSet(version);
    line.files.configFile = parser.value(config);
    line.files.dataDir = parser.value(dataDir);
    if ((parser.isSet(config) && line.files.configFile.isEmpty()) ||
        (parser.isSet(dataDir) && line.files.dataDir.isEmpty()))
        line.error = QStringLiteral("--config and --data-dir need a non-empty path");
    return line;
}

} // namespace quorvel
