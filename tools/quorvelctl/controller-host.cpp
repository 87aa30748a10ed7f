// quorvel-controller-host: runs the real main window, with its remote-control
// service, over the board simulator without a person, until SIGTERM or
// SIGINT (or for SECONDS when given). For tests of remote clients.
//
//   quorvel-controller-host [--seconds N]
//
// Prints on standard output:
//   ready MAC PORT      once the service listens (MAC text, UDP port)
//   message: LINE       every line the window adds to its message list
// and ends with 1 when the window does not start or the service does not
// listen within 10 s.

#include "core/ControlIds.h"
#include "ui/MorvaneDlg.h"
#include "tools/harness/WindowHarness.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QElapsedTimer>
#include <QListWidget>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/socket.h>
#include <unistd.h>

using namespace quorvel;

namespace {

constexpr int kReadyWithinMs = 10000;

int g_signalPipe[2] = {-1, -1};

void OnSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] ssize_t n = ::write(g_signalPipe[1], &byte, 1);
}

void Print(const QString& text)
{
    std::fputs(qPrintable(text), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    int seconds = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc && std::atoi(argv[i + 1]) > 0) {
            seconds = std::atoi(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: quorvel-controller-host [--seconds N]\n");
            return 1;
        }
    }

    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) != 0) {
        std::perror("quorvel-controller-host: socketpair");
        return 1;
    }
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    QSocketNotifier signalNotifier(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, &app, [&] {
        char byte;
        [[maybe_unused]] ssize_t n = ::read(g_signalPipe[0], &byte, 1);
        app.quit();
    });

    CWindowHarness harness;
    QString error;
    if (!harness.Start(&error)) {
        std::fprintf(stderr, "quorvel-controller-host: %s\n", qPrintable(error));
        return 1;
    }
    CMorvaneDlg& window = harness.Window();
    window.show();

    if (auto* list = qobject_cast<QListWidget*>(window.GetDlgItem(IDC_LIST_MESSAGES))) {
        for (int row = 0; row < list->count(); ++row)
            Print(QStringLiteral("message: ") + list->item(row)->text());
        QObject::connect(list->model(), &QAbstractItemModel::rowsInserted, &app,
                         [list](const QModelIndex&, int first, int last) {
                             for (int row = first; row <= last; ++row) {
                                 if (QListWidgetItem* item = list->item(row))
                                     Print(QStringLiteral("message: ") + item->text());
                             }
                         });
    }

    // Ready once the service's listener is bound (its first tick).
    int rc = 0;
    QTimer readyPoll;
    QElapsedTimer started;
    started.start();
    QObject::connect(&readyPoll, &QTimer::timeout, &app, [&] {
        CRemoteControl& remote = window.Controller().Remote();
        if (remote.ListeningPort() != 0) {
            readyPoll.stop();
            Print(QStringLiteral("ready %1 %2").arg(remote.MacText()).arg(remote.ListeningPort()));
        } else if (started.elapsed() > kReadyWithinMs) {
            readyPoll.stop();
            std::fprintf(stderr, "quorvel-controller-host: the remote-control service does not "
                                 "listen after %d s\n",
                         kReadyWithinMs / 1000);
            rc = 1;
            app.quit();
        }
    });
    readyPoll.start(100);
    if (seconds > 0)
        QTimer::singleShot(seconds * 1000, &app, &QCoreApplication::quit);

    app.exec();
    window.hide();
    return rc;
}
