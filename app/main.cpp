#include "app/CommandLine.h"
#include "app/MorvaneApp.h"
#include "app/SmokeRun.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char* argv[])
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    // Read before any application object exists: --help and --version need
    // no display and touch no file.
    const quorvel::CommandLine line = quorvel::ParseCommandLine(arguments);
    if (!line.error.isEmpty()) {
        std::fprintf(stderr, "quorvel: %s\nTry 'quorvel --help'.\n", qPrintable(line.error));
        return 1;
    }
    if (line.help) {
        std::fputs(quorvel::UsageText(), stdout);
        return 0;
    }
    if (line.version) {
        std::printf("quorvel %s\n", QUORVEL_VERSION);
        return 0;
    }

    QApplication application(argc, argv);
    quorvel::CMorvaneApp app;
    app.SetFileLocations(quorvel::ChooseFileLocations(line.files));
    int smokeResult = 0;
    if (quorvel::SmokeRunRequested())
        app.SetWindowRunner([&](quorvel::CMorvaneDlg& dialog) { smokeResult = quorvel::RunSmoke(dialog); });
    const int result = app.InitInstance();
    return result != 0 ? result : smokeResult;
}
