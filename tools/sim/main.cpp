// quorvel-sim: a simulated Quorvel board for development and tests.
//
//   quorvel-sim [--dir DIR] [--port COM3] [--mute] [--window]
//   quorvel-sim --modbus-tcp ADDR:PORT [--mute] [--window]
//   quorvel-sim [--dir DIR] --remove-stale
//   quorvel-sim --help | --version

#include "device/DeviceDirectory.h"
#include "tools/sim/SimBoard.h"
#include "tools/sim/SimConsole.h"
#include "tools/sim/SimModbusServer.h"
#include "tools/sim/SimServer.h"
#include "tools/sim/SimWindow.h"

#include <QApplication>
#include <QSocketNotifier>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <iostream>
#include <memory>
#include <vector>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace quorvel;

namespace {

int g_signalPipe[2] = {-1, -1};

// Runs in signal context, where little more than write is allowed, so it only sends a byte; the
// notifier in main does the quitting from the event loop.
void OnSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] ssize_t n = ::write(g_signalPipe[1], &byte, 1);
}

const char kUsage[] =
    "usage: quorvel-sim [--dir DIR] [--port COM1..COM15] [--mute] [--window]\n"
    "       quorvel-sim --modbus-tcp ADDR:PORT [--mute] [--window]\n"
    "       quorvel-sim [--dir DIR] --remove-stale\n"
    "       quorvel-sim --help | --version\n"
    "\n"
    "Serves a simulated Quorvel board as a socket node DIR/PORT (default folder\n"
    "$XDG_RUNTIME_DIR/quorvel, or /tmp/quorvel-UID; default port COM3), or as a\n"
    "Modbus TCP relay module (coils 0-1 Power1-2, discrete inputs 0-1 Input1-2).\n"
    "\n"
    "options:\n"
    "  --dir DIR        the folder of the board nodes\n"
    "  --port COMn      the node to serve, COM1 ... COM15\n"
    "  --modbus-tcp ADDR:PORT  serve Modbus TCP on an IPv4 address and port\n"
    "                   instead of a node (port 0: one the system picks)\n"
    "  --mute           serve a device that never answers the board check\n"
    "  --window         show the outputs as lamps and the inputs as switches\n"
    "  --remove-stale   remove the nodes in DIR that nobody answers on, and end\n"
    "  -h, --help       this text\n"
    "  --version        the program's version\n"
    "\n"
    "commands on standard input, one a line:\n"
    "  input 1 on | input 2 off   switch an input\n"
    "  output 1 on | output 2 off set an output, as a board that comes up so\n"
    "  state                      print the outputs and inputs\n"
    "  fail get on|off            make get-state requests (over Modbus: coil reads)\n"
    "                             fail or succeed\n"
    "  unplug | plug              stop serving and drop the connections (the node\n"
    "                             is removed), or serve again\n"
    "  quit                       end\n"
    "Every change of an output prints Power1=0|1 or Power2=0|1 on a line.\n";

struct Options {
    std::string dir = DefaultDeviceDirectory();
    std::string port = "COM3";
    std::string modbusHost;  // empty: serve the socket node
    int modbusPort = 0;
    bool mute = false;
    bool window = false;
    bool removeStale = false;
    bool help = false;
    bool version = false;
};

// Reads the arguments; on a wrong one answers why, in one line.
std::string ParseOptions(int argc, char** argv, Options* options)
{
    const std::vector<std::string> takesValue = {"--dir", "--port", "--modbus-tcp"};
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool needsValue = std::find(takesValue.begin(), takesValue.end(), arg) != takesValue.end();
        // Checked here once so that each argv[++i] below stays in range. With "--port" as the only
        // argument, i is 1 and argc is 2, so 1 + 1 >= 2 and the run ends with "--port needs a
        // value".
        if (needsValue && i + 1 >= argc)
            return arg + " needs a value";
        if (arg == "--dir")
            options->dir = argv[++i];
        else if (arg == "--port")
            options->port = argv[++i];
        else if (arg == "--modbus-tcp") {
            const std::string address = argv[++i];
            if (!sim::ParseListenAddress(address, &options->modbusHost, &options->modbusPort))
                return "--modbus-tcp needs HOST:PORT, e.g. 127.0.0.1:1502, not \"" + address + "\"";
        } else if (arg == "--mute")
            options->mute = true;
        else if (arg == "--window")
            options->window = true;
        else if (arg == "--remove-stale")
            options->removeStale = true;
        else if (arg == "-h" || arg == "--help")
            options->help = true;
        else if (arg == "--version")
            options->version = true;
        else
            return "unknown argument \"" + arg + "\"";
    }
    // Tested after the loop, so only the last --port given counts. It applies to every form of the
    // command, also with --modbus-tcp or --help, where the port is not used.
    if (PortPath(options->dir, options->port).empty())
        return "--port must be COM1 to COM15, not \"" + options->port + "\"";
    return {};
}

// Creates the folder (and missing parents) for the nodes, private to the user.
void MakeFolder(const std::string& dir)
{
    // The search starts at 1 to pass over a leading slash. For "/run/a/b" it makes "/run",
    // "/run/a" and, once no slash is left, the whole path, as substr with npos takes everything.
    // Results of mkdir are ignored because the parents usually exist already; those keep their
    // mode.
    for (size_t slash = dir.find('/', 1);; slash = dir.find('/', slash + 1)) {
        ::mkdir(dir.substr(0, slash).c_str(), 0700);
        if (slash == std::string::npos)
            break;
    }
}

void Print(const std::string& line)
{
    // endl flushes, so a program reading through a pipe gets each line at once.
    std::cout << line << std::endl;
}

} // namespace

// Returns 2 for a wrong argument, 1 when serving cannot start, and otherwise 0 or the event loop's
// result. If several are given, help comes before version and version before remove-stale.
int main(int argc, char** argv)
{
    Options options;
    if (const std::string wrong = ParseOptions(argc, argv, &options); !wrong.empty()) {
        std::cerr << "quorvel-sim: " << wrong << "\nTry 'quorvel-sim --help'.\n";
        return 2;
    }
    if (options.help) {
        std::cout << kUsage;
        return 0;
    }
    if (options.version) {
        std::cout << "quorvel-sim " << QUORVEL_VERSION << "\n";
        return 0;
    }
    if (options.removeStale) {
        for (const std::string& path : sim::RemoveStaleNodes(options.dir))
            Print("removed stale node " + path);
        return 0;
    }
    // Only the window needs a display.
    std::unique_ptr<QCoreApplication> app =
        options.window ? std::make_unique<QApplication>(argc, argv)
                       : std::make_unique<QCoreApplication>(argc, argv);

    // The order of these locals matters: they are destroyed in reverse, so the server goes before
    // the window, the window before the board both refer to, and all of them before the
    // application object that a widget needs.
    sim::SimBoard board;
    std::unique_ptr<sim::SimWindow> window;
    // The window is captured by reference because it is made much later; until then a change of an
    // output is only printed.
    board.onOutputChanged = [&window](int output, bool on) {
        Print("Power" + std::to_string(output) + "=" + (on ? "1" : "0"));
        if (window)
            window->ShowOutputs();
    };

    std::unique_ptr<sim::PluggableServer> server;
    sim::SimModbusServer* modbus = nullptr;
    std::string served;  // what the READY line and the window name
    if (options.modbusHost.empty()) {
        MakeFolder(options.dir);
        served = PortPath(options.dir, options.port);
        server = std::make_unique<sim::SimServer>(board, served, options.mute);
    } else {
        auto modbusServer = std::make_unique<sim::SimModbusServer>(
            board, options.modbusHost, options.modbusPort, options.mute);
        // A borrowed pointer, taken before the move because Address() is asked for through the
        // concrete type. It stays valid as long as server holds the object.
        modbus = modbusServer.get();
        server = std::move(modbusServer);
    }
    std::string error;
    if (!server->Plug(&error)) {
        std::cerr << "quorvel-sim: " << error << "\n";
        return 1;
    }
    if (modbus)
        served = modbus->Address();  // with the port the system picked

    // SIGINT and SIGTERM end the run cleanly, removing the node.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) == 0) {
        // The handlers are installed only once the socket pair exists, since OnSignal writes to
        // it.
        std::signal(SIGINT, OnSignal);
        std::signal(SIGTERM, OnSignal);
    }
    QSocketNotifier signalNotifier(g_signalPipe[0], QSocketNotifier::Read);
    // Quitting makes exec return, so a signal takes the same way out as the quit command, through
    // Unplug.
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, app.get(), &QCoreApplication::quit);

    // Holds the unfinished line between reads, as a read may end anywhere. If "inp" arrives and
    // then "ut 1 on\nsta", the command "input 1 on" is run and "sta" waits for its newline.
    std::string pending;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, app.get(), [&] {
        char buffer[512];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            // A descriptor at its end stays readable, so an enabled notifier would fire again and
            // again.
            input.setEnabled(false);  // end of input: keep serving
            return;
        }
        pending.append(buffer, size_t(n));
        for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            bool quit = false;
            Print(sim::RunCommand(line, board, *server, &quit));
            // The board's callback covers outputs only, so the switches are redrawn after every
            // command in case it changed an input.
            if (window)
                window->ShowInputs();
            if (quit)
                app->quit();
        }
    });

    if (options.window) {
        // Made only after Plug has succeeded, so a failed start never shows a window. The title
        // gets the address in use for Modbus, and otherwise the port's name, not the node's path.
        window = std::make_unique<sim::SimWindow>(
            board, QString::fromStdString(modbus ? served : options.port));
        window->show();
    }
    // Printed once the server is plugged in and the notifiers are set up, so a script can wait for
    // this line before it connects or sends commands.
    Print("READY " + served + (options.mute ? " (mute)" : ""));
    const int rc = app->exec();
    // Stops serving explicitly before the locals are destroyed, while the board and the
    // application still exist.
    server->Unplug();
    return rc;
}
