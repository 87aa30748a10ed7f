/*
 * Tests how a second start of the program finds and raises a window that is already open, through
 * a per-user local socket and by an exact X11 title. main() starts a private Xvfb, points DISPLAY
 * at it, creates QApplication and runs the two test classes in turn. The title cases read focus,
 * stacking and WM_STATE back over Qt's own X connection. For the socket cases the program runs
 * itself again with --second-start, and that process claims the socket and prints one line for the
 * parent to compare. The server's pid is shared by the start, the stop and the skip check.
 */
#include "app/InstanceGuard.h"
#include "app/WindowGuard.h"

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QWidget>
#include <QtTest>

#ifdef QUORVEL_HAVE_XCB
#include <xcb/xcb.h>
#endif

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

namespace {

// A private X server, so the test neither needs nor disturbs a real display.
constexpr char kXvfb[] = "/usr/bin/Xvfb";
// Above zero only while a confirmed server is there to be stopped; InstanceGuardTest skips its
// cases otherwise.
pid_t g_xvfbPid = -1;
// Number of the confirmed display, 93 for ":93"; main() reads it only after StartXvfb() has
// returned true.
int g_display = -1;

// Xvfb writes its pid into the display's lock file; checking it tells our
// server from one that a concurrent run started on the same number.
bool LockHeldBy(const std::string& lock, pid_t pid) {
    FILE* f = std::fopen(lock.c_str(), "r");
    // No lock file yet counts as not held. The caller polls, so an early look is simply repeated.
    if (!f)
        return false;
    long owner = -1;
    // %ld skips leading blanks, so a padded pid such as "      4321" reads as 4321. A file without
    // a number leaves read false.
    const bool read = std::fscanf(f, "%ld", &owner) == 1;
    std::fclose(f);
    return read && owner == pid;
}

// Tries displays 90 to 119 and keeps the first one that its own child serves. Returns false when
// the program cannot be executed, fork fails or no number works out; main() then uses the
// offscreen platform. After true the child keeps running until StopXvfb() ends it.
bool StartXvfb() {
    if (access(kXvfb, X_OK) != 0)
        return false;
    for (int n = 90; n < 120; ++n) {
        const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
        const std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
        // Either file marks the number as taken, even one left by a dead server. This is only a
        // first filter: another process can still take the number before our server does, which
        // the wait below notices.
        if (access(socket.c_str(), F_OK) == 0 || access(lock.c_str(), F_OK) == 0)
            continue;

        pid_t pid = fork();
        if (pid < 0)
            return false;
        if (pid == 0) {
            // The setting survives execl, so it holds for the server and not just for this copy of
            // the test.
            prctl(PR_SET_PDEATHSIG, SIGTERM); // don't outlive a crashed test
            const int devNull = open("/dev/null", O_RDWR);
            // The child shares the test's descriptors; without this the server's output would mix
            // with the test report.
            dup2(devNull, 0);
            dup2(devNull, 1);
            dup2(devNull, 2);
            const std::string name = ":" + std::to_string(n);
            execl(kXvfb, kXvfb, name.c_str(), "-nolisten", "tcp", "-screen", "0", "800x600x24",
                  static_cast<char*>(nullptr));
            // Reached only when execl fails. _exit leaves alone the exit handlers and stdio
            // buffers copied from the parent, which sees the exit through waitpid and tries the
            // next number.
            _exit(127);
        }

        // Bounded wait for the socket; a server that exits lost this display to
        // someone else, so the next number is tried.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < deadline) {
            if (access(socket.c_str(), F_OK) == 0 && LockHeldBy(lock, pid)) {
                g_xvfbPid = pid;
                g_display = n;
                return true;
            }
            // WNOHANG gives 0 while the child runs and its pid once it has ended. That call also
            // reaps it, so pid becomes -1 to keep the cleanup below from signalling a number the
            // system may have reused.
            if (waitpid(pid, nullptr, WNOHANG) == pid) {
                pid = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // Still positive only when the five seconds ran out with the child alive. SIGKILL cannot
        // be ignored, so the blocking waitpid returns.
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    return false;
}

// Does nothing without a server, so main() can call it on both paths. The wait after SIGTERM gives
// the server time to remove its socket and lock file.
void StopXvfb() {
    if (g_xvfbPid <= 0)
        return;
    kill(g_xvfbPid, SIGTERM);
    waitpid(g_xvfbPid, nullptr, 0);
    g_xvfbPid = -1;
}

#ifdef QUORVEL_HAVE_XCB
// The test looks at X11 state through Qt's own connection, so its queries are
// ordered after everything the widgets and the guard have sent.
xcb_connection_t* Connection() {
    // Needs a QApplication on the xcb platform, which InstanceGuardTest::initTestCase() checks
    // before a case gets here.
    return qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
}

// The first screen is enough: StartXvfb() sets up screen 0 alone.
xcb_window_t Root() {
    return xcb_setup_roots_iterator(xcb_get_setup(Connection())).data->root;
}

// The 0 is only_if_exists: the server creates a missing atom, so a name nobody has used yet still
// gets a valid number. XCB_ATOM_NONE therefore means that the request failed.
xcb_atom_t Atom(const char* name) {
    xcb_connection_t* c = Connection();
    auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr);
    const xcb_atom_t atom = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
    // xcb hands a reply over as malloc'd memory for the caller to free. Freeing null is harmless,
    // so a failed request needs no branch; the helpers below follow the same pattern.
    std::free(r);
    return atom;
}

xcb_window_t FocusWindow() {
    xcb_connection_t* c = Connection();
    auto* r = xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr);
    const xcb_window_t focus = r ? r->focus : xcb_window_t(XCB_WINDOW_NONE);
    std::free(r);
    return focus;
}

// Sets the starting point for a focus check. The checked request waits for the server's verdict,
// so the focus has moved or been refused when this returns. A refusal, as for a window that is not
// viewable, is dropped without a report.
void FocusOn(xcb_window_t w) {
    xcb_connection_t* c = Connection();
    std::free(xcb_request_check(
        c, xcb_set_input_focus_checked(c, XCB_INPUT_FOCUS_PARENT, w, XCB_CURRENT_TIME)));
}

// Viewable means that the window and all its ancestors are mapped. A window whose attributes
// cannot be read counts as not viewable.
bool IsViewable(xcb_window_t w) {
    xcb_connection_t* c = Connection();
    auto* r = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr);
    const bool viewable = r && r->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(r);
    return viewable;
}

// Position in the root's stacking order, bottom-most first; -1 if absent.
int StackIndex(xcb_window_t w) {
    // Only the root's direct children are searched, so a window inside a frame gives -1. For
    // children a, b, c the result for b is 1, and a higher index lies nearer the front.
    xcb_connection_t* c = Connection();
    auto* r = xcb_query_tree_reply(c, xcb_query_tree(c, Root()), nullptr);
    int index = -1;
    if (r) {
        const xcb_window_t* children = xcb_query_tree_children(r);
        for (int i = 0; i < xcb_query_tree_children_length(r); ++i)
            if (children[i] == w)
                index = i;
    }
    std::free(r);
    return index;
}

// Returns the first item of WM_STATE, or 0 when the property is missing or malformed. The request
// counts its length of 2 in 32-bit units, while the value length comes back in bytes, hence the 4.
uint32_t WmState(xcb_window_t w) {
    xcb_connection_t* c = Connection();
    const xcb_atom_t atom = Atom("WM_STATE");
    auto* r = xcb_get_property_reply(c, xcb_get_property(c, 0, w, atom, atom, 0, 2), nullptr);
    uint32_t state = 0;
    if (r && r->format == 32 && xcb_get_property_value_length(r) >= 4)
        state = *static_cast<const uint32_t*>(xcb_get_property_value(r));
    std::free(r);
    return state;
}

// Acts like a window manager iconifying `w`: records IconicState and unmaps.
void Iconify(xcb_window_t w) {
    xcb_connection_t* c = Connection();
    const xcb_atom_t atom = Atom("WM_STATE");
    const uint32_t state[2] = {3, XCB_WINDOW_NONE};
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atom, atom, 32, 2, state);
    xcb_unmap_window(c, w);
    // Any request with a reply would do: once it returns, the server has handled the two before
    // it, and the window is unmapped for whoever looks next.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); // sync
}

// A bare X window outside Qt, with the titles given (none when empty).
class RawWindow {
  public:
    // Waits for the server after mapping, so a case can search right after the declaration. An
    // empty netName sets no _NET_WM_NAME and so makes a window with the legacy title alone. The
    // parent is Root() for a top-level window or another RawWindow's id for a framed one.
    RawWindow(xcb_window_t parent, const QByteArray& wmName, const QByteArray& netName = {})
        : c_(Connection()) {
        id_ = xcb_generate_id(c_);
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, id_, parent, 10, 10, 100, 80, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
        if (!wmName.isEmpty())
            xcb_change_property(c_, XCB_PROP_MODE_REPLACE, id_, XCB_ATOM_WM_NAME, XCB_ATOM_STRING,
                                8, wmName.size(), wmName.constData());
        if (!netName.isEmpty())
            xcb_change_property(c_, XCB_PROP_MODE_REPLACE, id_, Atom("_NET_WM_NAME"),
                                Atom("UTF8_STRING"), 8, netName.size(), netName.constData());
        xcb_map_window(c_, id_);
        std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); // sync
    }
    // The flush sends the request now instead of with whatever comes next on the connection. A
    // client must be declared after its frame, so that it is destroyed first, while its id is
    // still valid.
    ~RawWindow() {
        xcb_destroy_window(c_, id_);
        xcb_flush(c_);
    }
    // One object owns the id; a copy would destroy the same window twice.
    RawWindow(const RawWindow&) = delete;
    RawWindow& operator=(const RawWindow&) = delete;
    xcb_window_t id() const { return id_; }

  private:
    xcb_connection_t* c_;
    xcb_window_t id_;
};
#endif

} // namespace

// Calls ActivateWindowTitled() with real windows on the private server. No window manager runs
// there, so its effect on focus, stacking and mapping can be read back directly. The windows are
// locals of each case and are gone before the next one searches.
class InstanceGuardTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase() {
        if (g_xvfbPid <= 0)
            QSKIP("Xvfb is not installed or could not start");
#ifndef QUORVEL_HAVE_XCB
        QSKIP("built without xcb");
#endif
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    }

    void noWindowFindsNothing() {
        QVERIFY(!quorvel::ActivateWindowTitled("Taskadi"));
    }

#ifdef QUORVEL_HAVE_XCB
    void exactTitleIsRaisedAndFocused() {
        QWidget target;
        target.setWindowTitle("Taskadi");
        target.show();
        QWidget other;
        other.setWindowTitle("Notes");
        other.show();
        QVERIFY(QTest::qWaitForWindowExposed(&target));
        QVERIFY(QTest::qWaitForWindowExposed(&other));
        // The starting state is the opposite of the expected one: other has the focus and, as
        // checked next, lies above target. A call that does nothing therefore fails.
        FocusOn(other.winId());
        QVERIFY(StackIndex(target.winId()) < StackIndex(other.winId()));

        QVERIFY(quorvel::ActivateWindowTitled("Taskadi"));
        QCOMPARE(FocusWindow(), xcb_window_t(target.winId()));
        QVERIFY(StackIndex(target.winId()) > StackIndex(other.winId()));
    }

    // One title each against matching by prefix, without regard to case, and by a shortened name.
    void similarTitlesDoNotMatch() {
        QWidget longer, lower, shorter;
        longer.setWindowTitle("Taskadi Schedule");
        lower.setWindowTitle("taskadi");
        shorter.setWindowTitle("Taskad");
        for (QWidget* w : {&longer, &lower, &shorter}) {
            w->show();
            QVERIFY(QTest::qWaitForWindowExposed(w));
        }
        QVERIFY(!quorvel::ActivateWindowTitled("Taskadi"));
    }

    void legacyNameAndFramedWindowsMatch() {
        {
            // The UTF-8 title takes precedence over the legacy one.
            RawWindow renamed(Root(), "Taskadi", "Notes");
            QVERIFY(!quorvel::ActivateWindowTitled("Taskadi"));
        }
        {
            RawWindow legacy(Root(), "Taskadi");
            QVERIFY(quorvel::ActivateWindowTitled("Taskadi"));
            QCOMPARE(FocusWindow(), legacy.id());
        }
        // A client reparented into a window manager's frame, one level down.
        RawWindow frame(Root(), QByteArray());
        // The frame has no title, so the search has to go below the root's children. The focus
        // must land on the client and not on its frame.
        RawWindow client(frame.id(), "Taskadi");
        QVERIFY(quorvel::ActivateWindowTitled("Taskadi"));
        QCOMPARE(FocusWindow(), client.id());
    }

    // The popup's own title is no match; it is reached through owner, whose title is searched for
    // both times. While shown it gets the focus, and once hidden the focus goes to owner.
    void mappedPopupIsPreferred() {
        QWidget owner;
        owner.setWindowTitle("Taskadi");
        owner.show();
        QVERIFY(QTest::qWaitForWindowExposed(&owner));
        QDialog popup(&owner);
        popup.setWindowTitle("Taskadi options");
        popup.show();
        QVERIFY(QTest::qWaitForWindowExposed(&popup));
        QWidget other;
        other.setWindowTitle("Notes");
        other.show();
        QVERIFY(QTest::qWaitForWindowExposed(&other));

        FocusOn(other.winId());
        QVERIFY(quorvel::ActivateWindowTitled("Taskadi"));
        QCOMPARE(FocusWindow(), xcb_window_t(popup.winId()));

        popup.hide();
        QTRY_VERIFY(!IsViewable(popup.winId()));
        // Moves the focus away again, so that the second result cannot be left over from the
        // first.
        FocusOn(other.winId());
        QVERIFY(quorvel::ActivateWindowTitled("Taskadi"));
        QCOMPARE(FocusWindow(), xcb_window_t(owner.winId()));
    }

    void minimisedWindowIsRestored() {
        QWidget target;
        target.setWindowTitle("Taskadi");
        target.show();
        QVERIFY(QTest::qWaitForWindowExposed(&target));
        Iconify(target.winId());
        QVERIFY(!IsViewable(target.winId()));
        // Qt learns of the unmapping through events. Waiting until it reports the window minimised
        // makes the last check of this case a real change back.
        QTRY_VERIFY(target.isMinimized());

        QVERIFY(quorvel::ActivateWindowTitled("Taskadi"));
        QVERIFY(IsViewable(target.winId()));
        QCOMPARE(WmState(target.winId()), 1u); // NormalState
        QCOMPARE(FocusWindow(), xcb_window_t(target.winId()));
        QTRY_VERIFY(!target.isMinimized());
    }

    // Both windows carry the title, but only target is in the published client list, so the list
    // has to decide. The function must send the root a request for target and also focus it, as no
    // real window manager acts on the request here.
    void windowManagerIsAskedToActivate() {
        QWidget target, unlisted;
        target.setWindowTitle("Taskadi");
        unlisted.setWindowTitle("Taskadi");
        target.show();
        unlisted.show();
        QVERIFY(QTest::qWaitForWindowExposed(&target));
        QVERIFY(QTest::qWaitForWindowExposed(&unlisted));

        // Stand in for a window manager: publish a client list and watch the root
        // from a second connection, as a window manager would.
        xcb_connection_t* c = Connection();
        const xcb_atom_t clientList = Atom("_NET_CLIENT_LIST");
        const xcb_window_t listed = target.winId();
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, Root(), clientList, XCB_ATOM_WINDOW, 32, 1,
                            &listed);
        // Runs after a failed check too, since QVERIFY returns from the function. A list left
        // behind would name a destroyed window.
        auto unpublish = qScopeGuard([&] {
            xcb_delete_property(c, Root(), clientList);
            xcb_flush(c);
        });
        // The null arguments take the display from DISPLAY, which main() has set. xcb_connect
        // returns an object even on failure, so the error has to be asked for.
        std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t*)> wm(
            xcb_connect(nullptr, nullptr), xcb_disconnect);
        QVERIFY(!xcb_connection_has_error(wm.get()));
        // Messages to the root go out under the substructure masks, so this one receives them.
        // SubstructureRedirect is not needed, and one client at a time can hold it.
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        std::free(xcb_request_check(wm.get(), xcb_change_window_attributes_checked(
                                                  wm.get(), Root(), XCB_CW_EVENT_MASK, &mask)));
        FocusOn(unlisted.winId());

        QVERIFY(quorvel::ActivateWindowTitled("Taskadi"));
        const xcb_atom_t activeWindow = Atom("_NET_ACTIVE_WINDOW");
        xcb_window_t requested = XCB_WINDOW_NONE;
        uint32_t source = 0;
        // The lambda runs again on each retry and empties the queue, because mapping and stacking
        // changes under the root arrive through the same mask.
        QTRY_VERIFY([&] {
            while (xcb_generic_event_t* event = xcb_poll_for_event(wm.get())) {
                auto* message = reinterpret_cast<xcb_client_message_event_t*>(event);
                // The top bit marks an event sent by a client; masking it leaves the event code.
                if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE &&
                    message->type == activeWindow) {
                    requested = message->window;
                    source = message->data.data32[0];
                }
                std::free(event);
            }
            return requested != XCB_WINDOW_NONE;
        }());
        QCOMPARE(requested, listed); // windows missing from the list are not clients
        // 2 is the EWMH source indication for pagers and other tools that act for the user; a
        // normal application would send 1.
        QCOMPARE(source, 2u);
        QCOMPARE(FocusWindow(), listed);
    }
#endif
};

using quorvel::CWindowGuard;

// This user's window found through its local socket, on whichever platform
// the test runs. A second start is this program run again with
// --second-start: it claims the socket and prints what it found.
class WindowGuardTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_runtime;
    // Set in initTestCase() and used by the guards here and, as an argument, by the second
    // process.
    QString m_socket;

    // The second start, a process of its own; the event loop runs meanwhile,
    // so that this process's window can answer it.
    QString SecondStart() {
        // Returns the line the child printed, or a text such as "not started" that matches no
        // expected answer, so that the failed comparison names the reason.
        QProcess second;
        second.start(QCoreApplication::applicationFilePath(), {"--second-start", m_socket});
        if (!second.waitForStarted(5000))
            return "not started";
        // 20 ms a turn up to 15000 makes 750 turns, about 15 seconds. The same event loop lets
        // QProcess notice the exit.
        for (int waited = 0; second.state() != QProcess::NotRunning && waited < 15000; waited += 20)
            QTest::qWait(20);
        if (second.state() != QProcess::NotRunning) {
            second.kill();
            second.waitForFinished(5000);
            return "still running";
        }
        return QString::fromUtf8(second.readAllStandardOutput()).trimmed();
    }

  private slots:
    void initTestCase() {
        QVERIFY(m_runtime.isValid());
        // Has to come before WindowSocketPath(), which takes the folder from this variable; the
        // test then stays away from the user's real runtime folder.
        qputenv("XDG_RUNTIME_DIR", m_runtime.path().toUtf8());
        QString problem;
        m_socket = quorvel::WindowSocketPath(&problem);
        QCOMPARE(m_socket, m_runtime.filePath("quorvel/window"));
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        struct stat st {};
        // The temporary directory was empty, so WindowSocketPath() itself must have made the
        // folder, with access for its owner alone.
        QCOMPARE(::stat(QFile::encodeName(m_runtime.filePath("quorvel")).constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, 0700u);
    }

    void secondStartBringsTheFirstWindowToTheFront() {
        QWidget window;
        window.setWindowTitle("Quorvel");
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        CWindowGuard first;
        first.SetWindow(&window);
        QCOMPARE(first.ClaimSocket(m_socket), CWindowGuard::Claim::First);
        QVERIFY(first.Serving());
        window.showMinimized();
        QTRY_VERIFY(window.isMinimized());
        QWidget other;
        other.show();
        other.activateWindow();
        QSignalSpy broughtToFront(&first, &CWindowGuard::broughtToFront);

        // The answer carries this process's pid, "front 4321" for pid 4321, which proves that the
        // child reached this very window.
        QCOMPARE(SecondStart(), QString("front %1").arg(QCoreApplication::applicationPid()));
        QCOMPARE(broughtToFront.count(), 1);
        QTRY_VERIFY(!window.isMinimized());
        QTRY_VERIFY(window.isActiveWindow());
        QVERIFY(first.Serving());
    }

    void staleSocketIsNoRunningWindow() {
        // What a window that crashed leaves: a socket file nobody listens on.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray path = QFile::encodeName(m_socket);
        std::memcpy(address.sun_path, path.constData(), path.size());
        // bind creates the file, and closing the descriptor does not remove it. bind also fails on
        // an existing path, so the guard of the case before must have removed its own file.
        QCOMPARE(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
        QVERIFY(QFile::exists(m_socket));

        CWindowGuard start;
        QCOMPARE(start.ClaimSocket(m_socket), CWindowGuard::Claim::First);
        QVERIFY(start.Serving());
    }

    void startAfterTheFirstEndedRunsAsFirst() {
        {
            CWindowGuard first;
            QCOMPARE(first.ClaimSocket(m_socket), CWindowGuard::Claim::First);
        }
        // Destroying the guard has to remove the file; otherwise the second start would only
        // repeat the stale case.
        QVERIFY(!QFile::exists(m_socket));
        QCOMPARE(SecondStart(), QString("first"));
    }

    void folderOthersCanWriteIsNotUsed() {
        const QByteArray folder = QFile::encodeName(m_runtime.filePath("quorvel"));
        QCOMPARE(::chmod(folder.constData(), 0777), 0);
        // The whole class shares the folder, so its mode is put back even when a check below
        // returns early.
        const auto restore = qScopeGuard([&] { ::chmod(folder.constData(), 0700); });
        QString problem;
        QVERIFY(quorvel::WindowSocketPath(&problem).isEmpty());
        QVERIFY2(problem.endsWith("group or other users can write it"), qPrintable(problem));
    }
};

// The second start of WindowGuardTest: "front PID" when a window came to the
// front, "first" when this start would serve the socket.
int SecondStart(int argc, char** argv) {
    // No window is shown here, so QCoreApplication is enough and no display is needed. main() has
    // checked that argv[2] exists.
    QCoreApplication app(argc, argv);
    CWindowGuard guard;
    switch (guard.ClaimSocket(QString::fromLocal8Bit(argv[2]))) {
    case CWindowGuard::Claim::First:
        std::printf("first\n");
        break;
    case CWindowGuard::Claim::BroughtToFront:
        std::printf("front %lld\n", static_cast<long long>(guard.RunningWindowProcess()));
        break;
    case CWindowGuard::Claim::NoAnswer:
        std::printf("no answer\n");
        break;
    case CWindowGuard::Claim::Unguarded:
        std::printf("unguarded: %s\n", qPrintable(guard.Problem()));
        break;
    }
    return 0;
}

// Own main(): the X server must be up and DISPLAY set before QApplication
// connects to it.
int main(int argc, char** argv) {
    // Tested before StartXvfb(), so that a second start does not launch a server of its own.
    if (argc == 3 && std::strcmp(argv[1], "--second-start") == 0)
        return SecondStart(argc, argv);
    if (StartXvfb()) {
        setenv("DISPLAY", (":" + std::to_string(g_display)).c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
    } else {
        // Lets QApplication come up so that every case can report its skip.
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    int rc = 0;
    {
        QApplication app(argc, argv);
        // First: a skip in an initTestCase would end the later class too.
        WindowGuardTest windowGuard;
        rc = QTest::qExec(&windowGuard, argc, argv);
        InstanceGuardTest test;
        // qExec returns the number of failures. OR keeps the result nonzero when either class
        // failed: 2 | 1 is 3 and 0 | 1 is 1.
        rc |= QTest::qExec(&test, argc, argv);
    } // the X connection closes before its server goes away
    StopXvfb();
    return rc;
}

#include "test_instance_guard.moc"
