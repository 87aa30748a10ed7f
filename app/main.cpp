#include "app/CommandLine.h"
#include "app/HeadlessApp.h"
#include "app/MorvaneApp.h"
#include "app/PulseCommand.h"
#include "app/RuleCommands.h"
#include "app/ScheduleCommands.h"
#include "app/SmokeRun.h"
#include "app/WebCommands.h"
#include "core/OpenFiles.h"

#include <QApplication>
#include <QCoreApplication>

#include <csignal>
#include <cstdio>

using namespace quorvel;

int main(int argc, char* argv[])
{
    // A reader that goes away (quorvel --headless 2>&1 | head -1) must not
    // end the program: a write to a closed pipe then only fails, and the
    // failed write to standard error is let go.
    std::signal(SIGPIPE, SIG_IGN);
    // The web server's connections count against the soft limit (1024 under
    // systemd) with the board, the store, MQTT and the files.
    RaiseOpenFileLimit();
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    // Read before any application object exists: --help and --version need
    // no display and touch no file.
    const CommandLine line = ParseCommandLine(arguments);
    if (!line.error.isEmpty()) {
        std::fprintf(stderr, "quorvel: %s\nTry 'quorvel --help'.\n", qPrintable(line.error));
        return 1;
    }
    const FileLocations files = ChooseFileLocations(line.files);
    switch (line.mode) {
    case CommandLine::Mode::Help:
        std::fputs(UsageText(), stdout);
        return 0;
    case CommandLine::Mode::Version:
        std::printf("quorvel %s\n", QUORVEL_VERSION);
        return 0;
    case CommandLine::Mode::Headless: {
        QCoreApplication application(argc, argv);
        return RunHeadless(line, files);
    }
    case CommandLine::Mode::ScheduleList:
    case CommandLine::Mode::ScheduleAdd:
    case CommandLine::Mode::ScheduleDelete:
    case CommandLine::Mode::ScheduleDeleteAll:
    case CommandLine::Mode::SchedulePreview: {
        QCoreApplication application(argc, argv);
        return RunScheduleCommand(line, files);
    }
    case CommandLine::Mode::RuleList:
    case CommandLine::Mode::RuleAdd:
    case CommandLine::Mode::RuleDelete:
    case CommandLine::Mode::RuleEnable:
    case CommandLine::Mode::RuleDisable: {
        QCoreApplication application(argc, argv);
        return RunRuleCommand(line, files);
    }
    case CommandLine::Mode::SetWebPassword:
    case CommandLine::Mode::WebToken:
    case CommandLine::Mode::WebTokenRevoke:
        // Files only: no application object, no display.
        return RunWebCommand(line, files);
    case CommandLine::Mode::Pulse: {
        // The network only: no board, no window, no display.
        QCoreApplication application(argc, argv);
        return RunPulseCommand(line, files);
    }
    case CommandLine::Mode::Window:
        break;
    }

    QApplication application(argc, argv);
    CMorvaneApp app;
    app.SetFileLocations(files);
    int smokeResult = 0;
    if (SmokeRunRequested())
        app.SetWindowRunner([&](CMorvaneDlg& dialog) { smokeResult = RunSmoke(dialog); });
    const int result = app.InitInstance();
    return result != 0 ? result : smokeResult;
}
