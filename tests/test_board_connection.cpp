/*
 * Runs CBoardConnection against simulated boards and checks its port scan, the state of the
 * window's controls, its messages and boxes, and how it treats unsuitable device folders and lock
 * files. init() gives every test a fresh temporary folder and fresh fakes, and names the nodes
 * folder in the settings as DeviceDir. A test then starts simulators on ports such as COM3, builds
 * the connection on the shared fakes, calls it, and compares what the fakes recorded. Simulators
 * have to be started before OpenBoard(), as the scan runs within that call.
 */
#include "engine/BoardConnection.h"
#include "device/BoardLock.h"
#include "engine/BoardInUse.h"
#include "tests/FakeControls.h"
#include "settings/Settings.h"
#include "tests/SimProcess.h"
#include "tests/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <optional>
#include <vector>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace quorvel;
using namespace quorvel::test;

namespace {

// Keeps the callbacks as words in one list, so a single comparison covers both which came and in
// what order. A test sets cycleRunning to play a running cycle.
class RecordedEvents final : public IBoardEvents {
public:
    bool cycleRunning = false;
    QStringList events;
    bool CycleRunning() const override { return cycleRunning; }
    void PortOpened() override { events << "opened"; }
    void BoardAnswered() override { events << "answered"; }
    void PortClosed() override { events << "closed"; }
    void OutputsUnknown() override { events << "unknown"; }
};

// The message list and syslog as one record, to show which came first.
class ListAndSyslog final : public IMessageList, public ISyslog {
public:
    // The prefix of each line tells which of the two interfaces received it.
    QStringList order;
    void Append(const QString& line) override { order << "list: " + line; }
    int Count() const override { return 0; }
    void DeleteFirst() override {}
    void DeleteAll() override {}
    bool Enabled() const override { return true; }
    void Send(int facility, int severity, int tag, const QString& text) override
    {
        // Send(3, 5, 2, "Quorvel OK !!") is kept as "syslog 3/5/2: Quorvel OK !!". The text goes
        // in last, so a percent sign in it cannot be taken for the place of a later argument.
        order << QString("syslog %1/%2/%3: %4").arg(facility).arg(severity).arg(tag).arg(text);
    }
};

} // namespace

// QtTest runs init() before every test function and every data row. A slot ending in _data fills
// the table for the test of the same name, which then runs once for each row.
class TestBoardConnection : public QObject {
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> m_dir;
    // Lies inside m_dir, so it is removed together with it.
    QString m_nodes;
    FakeControls m_controls;
    RecordedMessages m_messages;
    RecordedBoxes m_boxes;
    std::unique_ptr<CSettings> m_settings;
    QStringList m_opened;  // paths the scan tried to open

    // Builds the connection with an opener that notes the path before it calls OpenBoardDevice(),
    // so ports that fail to open are listed too. The opener keeps a pointer to this test object.
    CBoardConnection Connection()
    {
        return CBoardConnection(m_controls, m_messages, m_boxes, *m_settings,
                                [this](const std::string& path) {
                                    m_opened << QString::fromStdString(path);
                                    return OpenBoardDevice(path);
                                });
    }

    void Start(SimProcess& sim, const char* port, QStringList extra = {})
    {
        // A failed QVERIFY returns from this helper only: the test is marked as failed, but its
        // caller goes on.
        QVERIFY(sim.Start(m_nodes, port, extra));
    }

    // File names in the order they were tried, with repeats kept.
    QStringList ScannedPorts() const
    {
        QStringList ports;
        for (const QString& path : m_opened)
            ports << QFileInfo(path).fileName();
        return ports;
    }

private slots:
    void init()
    {
        // Replacing the pointer deletes the previous test's folder. The path has to stay short:
        // passesWhatIsNotABoard() copies a node path below it into sun_path, which holds 108 bytes
        // on Linux.
        m_dir = std::make_unique<QTemporaryDir>("/tmp/qvbc-XXXXXX");
        m_nodes = m_dir->filePath("nodes");
        QVERIFY(QDir().mkpath(m_nodes));
        // The fakes are members and outlive a single test, so whatever one test left in them is
        // cleared here.
        m_controls = FakeControls();
        m_messages.lines.clear();
        m_boxes.texts.clear();
        m_opened.clear();
        m_settings = std::make_unique<CSettings>(CPasswordProtector(m_dir->filePath("key")));
        // Has to come before the write below, which asks the settings for their path.
        m_settings->SetFilePath(m_dir->filePath("MV4613.ini"));
        QVERIFY(WriteFile(m_settings->FilePath(),
                          "[Board]\nDeviceDir=" + m_nodes.toUtf8() + "\n"));
    }

    void opensTheBoardOnCom3()
    {
        SimProcess sim;
        Start(sim, "COM3");
        CBoardConnection connection = Connection();
        connection.OpenBoard();

        QCOMPARE(m_messages.lines, (QStringList{"OPEN COM3 port Successfully", "Quorvel OK !!"}));
        QVERIFY(m_boxes.texts.isEmpty());
        // COM1 and COM2 have no node and still count as tried. The scan ends at the first board
        // that answers, so nothing after COM3 appears.
        QCOMPARE(ScannedPorts(), (QStringList{"COM1", "COM2", "COM3"}));
        QVERIFY(connection.Board());
        QCOMPARE(connection.PortName(), QString("COM3"));
        QCOMPARE(m_controls.SelectedPort(), QString("COM3"));
        // With a board open, the port and the login can no longer be changed, while closing, the
        // schedule and the cycle become available.
        for (int id : {IDC_PORT_LIST, IDC_OPEN, IDC_USER_NAME, IDC_PASSWORD})
            QVERIFY(!m_controls.Enabled(id));
        for (int id : {IDC_CLOSE, IDC_SCHEDULE, IDC_CYCLE_SECONDS1, IDC_CYCLE_SECONDS2, IDC_TIMER})
            QVERIFY(m_controls.Enabled(id));
        QVERIFY(!m_controls.state[IDC_COUNTDOWN1].shown);
        QVERIFY(m_controls.state[IDC_ENABLE1].checked && m_controls.state[IDC_ENABLE2].checked);

        // The login was brought into step with the file as the port opened.
        QCOMPARE(m_controls.Text(IDC_USER_NAME), QString("admin"));
        QCOMPARE(m_controls.Text(IDC_PASSWORD), QString("40496213"));
        QVERIFY(ReadFile(m_settings->FilePath()).contains("Username=admin"));

        // Both outputs were enabled: the board now takes set-state requests.
        QCOMPARE(sim.Command("state"), QString("Power1=0 Power2=0 Input1=off Input2=off"));
    }

    void passesADeviceThatDoesNotAnswer()
    {
        SimProcess mute, board;
        Start(mute, "COM1", {"--mute"});
        Start(board, "COM3");
        CBoardConnection connection = Connection();
        RecordedEvents events;
        // Set before OpenBoard(), or the events of the first port would be missed.
        connection.SetEvents(&events);
        connection.OpenBoard();
        // Each port that opens starts the periodic work; only the board is
        // read back.
        QCOMPARE(events.events, (QStringList{"opened", "opened", "answered"}));
        // The mute device on COM1 did open, yet it leaves no line: a port is listed only once its
        // board has answered.
        QCOMPARE(m_messages.lines, (QStringList{"OPEN COM3 port Successfully", "Quorvel OK !!"}));
        QCOMPARE(connection.PortName(), QString("COM3"));
    }

    void passesWhatIsNotABoard()
    {
        // A plain file, a folder, a socket nobody serves and a character
        // device that rejects the requests, then the board.
        QVERIFY(WriteFile(m_nodes + "/COM1", "not a device"));
        QVERIFY(QDir(m_nodes).mkdir("COM2"));
        {
            // Bound but never listened on. Closing the descriptor does not remove the name from
            // the folder, so a socket node stays behind that refuses connections.
            const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            const QByteArray path = QFile::encodeName(m_nodes + "/COM3");
            // The structure was zeroed above, so the byte after the copied path is already the
            // closing NUL.
            memcpy(address.sun_path, path.constData(), path.size());
            QCOMPARE(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
            ::close(fd);
        }
        // QFile::link() takes the target first, then the name of the link.
        QVERIFY(QFile::link(OwnDeviceNode(m_dir->path(), "/dev/null"), m_nodes + "/COM4"));
        SimProcess sim;
        Start(sim, "COM5");

        CBoardConnection connection = Connection();
        connection.OpenBoard();
        // The four unsuitable nodes leave no line of their own, and no box is shown.
        QCOMPARE(m_messages.lines, (QStringList{"OPEN COM5 port Successfully", "Quorvel OK !!"}));
        QVERIFY(m_boxes.texts.isEmpty());
    }

    // The default device folder (here under a runtime folder open to all,
    // as /tmp is) is used only when it is the user's own and private; one
    // set by DeviceDir is used as set, with a warning when others can write
    // it. "nobody" stands for another local user.
    void deviceFolderOfTheUsersOwn_data()
    {
        // The test reads these words itself: the start says who makes the folder, an ending of
        // 0777 opens it to others, and "none" leaves it unmade.
        QTest::addColumn<QString>("setup");
        QTest::addColumn<bool>("setByUser");
        // A folder name below the runtime folder; when empty, no simulator is started.
        QTest::addColumn<QString>("served");  // where the simulator serves COM3
        QTest::addColumn<QString>("told");    // the folder's line, %1 the folder
        QTest::addColumn<bool>("opens");
        QTest::newRow("own, private") << "mine 0700" << false << "quorvel" << "" << true;
        QTest::newRow("another user's") << "nobody's 0755" << false << "quorvel"
                                        << "Device folder %1 is not used: it belongs to another user"
                                        << false;
        QTest::newRow("mode 0777") << "mine 0777" << false << "quorvel"
                                   << "Device folder %1 is not used: group or other users can write it"
                                   << false;
        // The simulator serves in the folder the link points to, so a connection that followed the
        // link would find a board and fail this row.
        QTest::newRow("link to another user's") << "nobody's link" << false << "theirs"
            << "Device folder %1 is not used: it is a symbolic link or not a folder" << false;
        // The program has to make the folder itself. It finds no board in it and says nothing
        // about the folder.
        QTest::newRow("missing") << "none" << false << "" << "" << false;
        // The same mode as in the row "mode 0777", but named in the settings: the line is only a
        // warning and the board opens.
        QTest::newRow("set by DeviceDir") << "mine 0777" << true << "quorvel"
                                          << "Device folder %1 can be written by other users" << true;
    }

    void deviceFolderOfTheUsersOwn()
    {
        QFETCH(QString, setup);
        QFETCH(bool, setByUser);
        QFETCH(QString, served);
        QFETCH(QString, told);
        QFETCH(bool, opens);
        const bool otherUser = setup.startsWith("nobody");
        // Only these rows need root, as setpriv has to change the user id; the others run for any
        // user.
        if (otherUser && ::geteuid() != 0)
            QSKIP("needs root to act as another user (setpriv)");
        // Runs the command to its end and gives its exit code. A setpriv that cannot be started
        // gives a negative code, so comparing with 0 catches that as well.
        auto asNobody = [](const QStringList& command) {
            return QProcess::execute("setpriv", QStringList{"--reuid=65534", "--regid=65534",
                                                            "--clear-groups"} + command);
        };

        // A runtime folder like /tmp: everyone may create in it.
        QVERIFY(QFile::setPermissions(m_dir->path(), QFile::ReadOwner | QFile::WriteOwner |
                                                         QFile::ExeOwner | QFile::ExeGroup |
                                                         QFile::ExeOther));
        const QString run = m_dir->filePath("run");
        QVERIFY(QDir().mkdir(run));
        // mkdir() is subject to the umask and chmod() is not. The sticky bit lets everyone create
        // entries, but keeps other ordinary users from removing them.
        QCOMPARE(::chmod(QFile::encodeName(run).constData(), 01777), 0);
        // Tells a variable that is not set from one set to an empty text, so that each can be put
        // back as it was.
        const std::optional<QByteArray> runtime = qEnvironmentVariableIsSet("XDG_RUNTIME_DIR")
                                                      ? std::optional(qgetenv("XDG_RUNTIME_DIR"))
                                                      : std::nullopt;
        // Runs on every way out, including the early return of a failed check, so the changed
        // variable does not reach later tests.
        const auto restore = qScopeGuard([runtime] {
            runtime ? qputenv("XDG_RUNTIME_DIR", *runtime) : qunsetenv("XDG_RUNTIME_DIR");
        });
        qputenv("XDG_RUNTIME_DIR", run.toUtf8());
        const QString folder = run + "/quorvel";
        const QByteArray path = QFile::encodeName(folder);
        if (setup.startsWith("mine")) {
            QCOMPARE(::mkdir(path.constData(), 0700), 0);
            // The umask would cut the mode given to mkdir(): with 022, 0777 would become 0755 and
            // the row would test nothing.
            QCOMPARE(::chmod(path.constData(), setup.endsWith("0777") ? 0777 : 0700), 0);
        } else if (setup == "nobody's 0755") {
            QCOMPARE(asNobody({"mkdir", "-m", "0755", folder}), 0);
        } else if (setup == "nobody's link") {
            QCOMPARE(asNobody({"mkdir", "-m", "0755", run + "/theirs"}), 0);
            QCOMPARE(asNobody({"ln", "-s", run + "/theirs", folder}), 0);
        }
        // Replaces the file init() wrote. Left empty, it names no DeviceDir, so the default folder
        // below XDG_RUNTIME_DIR applies.
        QVERIFY(WriteFile(m_settings->FilePath(),
                          setByUser ? "[Board]\nDeviceDir=" + folder.toUtf8() + "\n" : QByteArray()));

        SimProcess sim;
        // Calls the simulator directly, because the helper Start() would serve in m_nodes.
        if (!served.isEmpty())
            QVERIFY(sim.Start(run + "/" + served, "COM3"));
        CBoardConnection connection = Connection();
        connection.OpenBoard();

        QStringList expected;
        // The folder's line comes before the outcome. "mode 0777" thus expects two lines and "set
        // by DeviceDir" three: the warning, the opened port and the OK.
        if (!told.isEmpty())
            expected << told.arg(folder);
        expected << (opens ? QStringList{"OPEN COM3 port Successfully", "Quorvel OK !!"}
                           : QStringList{"No Device or Not Support Quorvel !!"});
        QCOMPARE(m_messages.lines, expected);
        QCOMPARE(bool(connection.Board()), opens);
        if (setup == "none") {
            // Made for the user, private.
            struct stat st {};
            // lstat() does not follow links, so the check after it accepts a real folder only.
            QCOMPARE(::lstat(path.constData(), &st), 0);
            QVERIFY(S_ISDIR(st.st_mode));
            // The mask drops the file type but keeps the setuid, setgid and sticky bits, so none
            // of those may be set either.
            QCOMPARE(st.st_mode & 07777, mode_t(0700));
            QCOMPARE(st.st_uid, ::geteuid());
            // The new folder is used at once: all fifteen ports are tried in it.
            QCOMPARE(ScannedPorts().size(), 15);
        } else if (!told.isEmpty() && !opens) {
            QVERIFY(m_opened.isEmpty());  // not a single node of it was opened
        }
    }

    void noBoardAnywhere()
    {
        CBoardConnection connection = Connection();
        // Starts from a picture other than unknown, so the check below passes only if the
        // connection changed it.
        m_controls.state[IDC_POWER1].picture = kPictureOn;
        RecordedEvents events;
        connection.SetEvents(&events);
        connection.OpenBoard();

        QCOMPARE(m_messages.lines, QStringList{"No Device or Not Support Quorvel !!"});
        QCOMPARE(m_boxes.texts, QStringList{"Check Quorvel !!"});
        QCOMPARE(ScannedPorts().size(), 15);
        // After a scan without a result the selection is back on COM3, wherever the scan ended.
        QCOMPARE(m_controls.SelectedPort(), QString("COM3"));
        // No node exists, so no port opens and "opened" is missing; the outputs are reported
        // unknown once.
        QCOMPARE(events.events, QStringList{"unknown"});
        QCOMPARE(m_controls.state[IDC_POWER1].picture, int(kPictureUnknown));
        QCOMPARE(m_controls.state[IDC_POWER2].picture, int(kPictureUnknown));
        for (int id : {IDC_TIMER, IDC_CYCLE_SECONDS1, IDC_CYCLE_SECONDS2, IDC_SCHEDULE})
            QVERIFY(!m_controls.Enabled(id));
        QVERIFY(m_controls.Enabled(IDC_USER_NAME) && m_controls.Enabled(IDC_PASSWORD));
        QVERIFY(!connection.Board());
    }

    void failedPortLeavesCloseEnabled()
    {
        // A port that opened and then failed keeps the window as it opened it,
        // so "&Close" is the way back.
        SimProcess mute;
        Start(mute, "COM2", {"--mute"});
        // Disabled first, so that finding it enabled afterwards is the work of the port that
        // opened.
        m_controls.SetEnabled(IDC_CLOSE, false);
        CBoardConnection connection = Connection();
        connection.OpenBoard();
        QCOMPARE(m_messages.lines, QStringList{"No Device or Not Support Quorvel !!"});
        QCOMPARE(m_boxes.texts.size(), 1);
        QVERIFY(m_controls.Enabled(IDC_CLOSE));
        QVERIFY(!m_controls.Enabled(IDC_OPEN));
    }

    void openOnTheEndMarkerGoesStraightToNoBoard()
    {
        SimProcess sim;
        Start(sim, "COM1");
        // COM1 has a board that would answer, so the empty list of tried paths shows that the
        // marker stops the scan before its first port.
        m_controls.SelectItem(IDC_PORT_LIST, kPortEndMarker);
        CBoardConnection connection = Connection();
        connection.OpenBoard();
        QVERIFY(m_opened.isEmpty());
        QCOMPARE(m_messages.lines, QStringList{"No Device or Not Support Quorvel !!"});
        QCOMPARE(m_controls.SelectedPort(), QString("COM3"));
    }

    void scanStartsAtTheSelectedPort()
    {
        SimProcess sim;
        Start(sim, "COM2");
        // Items count from 0: COM1 is 0, COM2 is 1 and COM3 is 2.
        m_controls.SelectItem(IDC_PORT_LIST, 2);
        CBoardConnection connection = Connection();
        connection.OpenBoard();  // COM2 lies before the selection
        QCOMPARE(ScannedPorts().first(), QString("COM3"));
        // The scan does not wrap round to the ports before the selection, so the board on COM2
        // stays unfound.
        QCOMPARE(m_messages.lines, QStringList{"No Device or Not Support Quorvel !!"});
    }

    void closeWithoutAPortOnlyResetsControls()
    {
        CBoardConnection connection = Connection();
        // Both are set against what a closed window shows, so the checks below see the reset and
        // not the fake's starting state.
        m_controls.SetEnabled(IDC_PORT_LIST, false);
        m_controls.SetEnabled(IDC_CLOSE, true);
        connection.CloseBoard();
        // No port was open, so none is reported closed.
        QVERIFY(m_messages.lines.isEmpty());
        for (int id : {IDC_PORT_LIST, IDC_USER_NAME, IDC_PASSWORD, IDC_OPEN})
            QVERIFY(m_controls.Enabled(id));
        for (int id : {IDC_CLOSE, IDC_SCHEDULE, IDC_CYCLE_SECONDS1, IDC_CYCLE_SECONDS2, IDC_TIMER})
            QVERIFY(!m_controls.Enabled(id));
        QCOMPARE(m_controls.Text(IDC_INPUT1), QString("None"));
        QCOMPARE(m_controls.Text(IDC_INPUT2), QString("None"));
    }

    void closeAndCheckAnOpenBoard()
    {
        SimProcess sim;
        Start(sim, "COM3");
        CBoardConnection connection = Connection();
        connection.OpenBoard();
        connection.CloseBoard();
        QCOMPARE(m_messages.lines.last(), QString("Close COM3 port Successfully!"));
        QVERIFY(!connection.Board());
        QCOMPARE(connection.PortName(), QString("COM3"));  // kept after a close

        // A selection behind COM3: a scan that began there would miss the board.
        m_controls.SelectItem(IDC_PORT_LIST, 5);
        // Leaves only the paths of the second scan, whose first port is checked below.
        m_opened.clear();
        connection.CheckBoard();  // empties the list and scans from COM1
        // The whole list is compared: the lines of the first opening and of the close must be
        // gone.
        QCOMPARE(m_messages.lines, (QStringList{"OPEN COM3 port Successfully", "Quorvel OK !!"}));
        QCOMPARE(ScannedPorts().first(), QString("COM1"));
    }

    // "Quorvel OK !!" goes to syslog before the list; the other lines are
    // listed first.
    void listAndSyslogOrder_data()
    {
        QTest::addColumn<bool>("board");
        QTest::addColumn<QStringList>("order");
        QTest::newRow("open and close")
            << true
            << QStringList{"list: OPEN COM3 port Successfully",
                           "syslog 3/5/2: OPEN COM3 port Successfully",
                           "syslog 3/5/2: Quorvel OK !!", "list: Quorvel OK !!",
                           "list: Close COM3 port Successfully!",
                           "syslog 3/5/2: Close COM3 port Successfully!"};
        // The test calls CloseBoard() in this row too. It adds no line, as no port is open.
        QTest::newRow("no board") << false
                                  << QStringList{"list: No Device or Not Support Quorvel !!",
                                                 "syslog 3/3/3: No Device or Not Support Quorvel !!"};
    }

    void listAndSyslogOrder()
    {
        QFETCH(bool, board);
        QFETCH(QStringList, order);
        SimProcess sim;
        if (board)
            Start(sim, "COM3");
        ListAndSyslog record;
        // Built without the recording opener, so m_opened stays empty here. The same object serves
        // as message list and as syslog.
        CBoardConnection connection(m_controls, record, m_boxes, *m_settings);
        connection.SetSyslog(&record);
        connection.OpenBoard();
        connection.CloseBoard();
        QCOMPARE(record.order, order);
    }

    void boardThatGoesAwayFailsItsRequests()
    {
        SimProcess sim;
        Start(sim, "COM3");
        CBoardConnection connection = Connection();
        connection.OpenBoard();
        // Succeeds while the simulator lives, so the failures below come from its end.
        QVERIFY(connection.EnableOutput(1));
        sim.Kill();
        QVERIFY(!connection.EnableOutput(1));
        QVERIFY(!connection.EnableOutput(2));
        // Releasing must also work when the device behind the port is gone.
        connection.ReleaseBoard();
        QVERIFY(!connection.Board());
    }

    void checkIsRefusedWhileTheCycleRuns()
    {
        SimProcess sim;
        Start(sim, "COM3");
        CBoardConnection connection = Connection();
        RecordedEvents events;
        connection.SetEvents(&events);
        connection.OpenBoard();
        // Set only after the opening, so that just the check meets a running cycle.
        events.cycleRunning = true;
        // Drops the events of the opening; what is compared below belongs to CheckBoard() alone.
        events.events.clear();
        connection.CheckBoard();
        QCOMPARE(m_boxes.texts, QStringList{"Timer Stop First !!"});
        QVERIFY(events.events.isEmpty());
        QVERIFY(connection.Board());
        // The two lines of the opening are still there: the refusal came before the list would be
        // emptied.
        QCOMPARE(m_messages.lines.size(), 2);
    }

    // What keeps a board from the program is named with its reason: the
    // holder's process id, or what is wrong with the lock file. A held board
    // comes first: it decides whether the program waits (or ends).
    void refusedLockIsNamed_data()
    {
        QTest::addColumn<QString>("com1");  // what takes COM1's lock file: "", fifo, link, held
        QTest::addColumn<QString>("com3");
        QTest::addColumn<QString>("told");  // %1 this process, %2 COM1's lock file
        QTest::newRow("both free") << "" << "" << "";
        QTest::newRow("FIFO") << "fifo" << ""
                              << "Board on COM1 cannot be locked: the lock file %2 is not a regular file";
        QTest::newRow("link") << "link" << ""
                              << "Board on COM1 cannot be locked: the lock file %2 is a symbolic link";
        QTest::newRow("held") << "" << "held"
                              << "Board on COM3 is in use by another Quorvel program !! (held by process %1)";
        // COM1 comes first in the scan and has a fault of its own, yet the held COM3 is the one
        // named.
        QTest::newRow("held after a FIFO") << "fifo" << "held"
            << "Board on COM3 is in use by another Quorvel program !! (held by process %1)";
    }

    void refusedLockIsNamed()
    {
        QFETCH(QString, com1);
        QFETCH(QString, com3);
        QFETCH(QString, told);
        // Both ports have a working simulator, so a refusal can only come from the lock files.
        SimProcess first, third;
        Start(first, "COM1");
        Start(third, "COM3");
        // Keeps the locks until the test returns; destroying an entry earlier would destroy its
        // lock before RefusedPort() looks.
        std::vector<std::unique_ptr<CBoardLock>> held;
        const std::string lockFile = CBoardLock::FileOf(QFile::encodeName(m_nodes + "/COM1").toStdString());
        // Puts each port's obstacle at the path CBoardLock::FileOf() gives for its node. An empty
        // word leaves the port free.
        for (const auto& [port, plant] : {std::pair{"COM1", com1}, std::pair{"COM3", com3}}) {
            const std::string node = QFile::encodeName(m_nodes + "/" + port).toStdString();
            const std::string file = CBoardLock::FileOf(node);
            if (plant == "fifo")
                QCOMPARE(::mkfifo(file.c_str(), 0666), 0);
            else if (plant == "link")
                QCOMPARE(::symlink(node.c_str(), file.c_str()), 0);
            else if (plant == "held")
                held.push_back(CBoardLock::Take(node));
        }
        // Removes a planted FIFO or link on every way out from here. In rows without such a file
        // the call may fail, and its result is ignored.
        const auto unplant = qScopeGuard([&] { ::unlink(lockFile.c_str()); });
        // A lock that could not be taken is a null pointer and would make the row pointless. With
        // nothing held the check is true.
        QVERIFY(std::all_of(held.begin(), held.end(), [](const auto& lock) { return lock != nullptr; }));

        const PortRefusal refused = RefusedPort(*m_settings);
        // An empty port means nothing was refused, which matches the empty text of the first row.
        // replace() works in place, hence the copy of told, and it leaves a text without the
        // marker as it is, where arg() would print a warning.
        QCOMPARE(refused.port.isEmpty() ? QString() : BoardInUseText(refused),
                 QString(told).replace("%1", QString::number(::getpid()))
                     .replace("%2", QString::fromStdString(lockFile)));
    }

    void enableWithoutABoardSaysSo()
    {
        CBoardConnection connection = Connection();
        // OpenBoard() was not called: the request fails at once and leaves exactly one line.
        QVERIFY(!connection.EnableOutput(1));
        QCOMPARE(m_messages.lines, QStringList{"USB port is not opened."});
    }
};

// Makes no QCoreApplication, so the tests cannot count on an event loop. The .moc include after it
// is needed because the Q_OBJECT class is declared in a source file.
QTEST_APPLESS_MAIN(TestBoardConnection)
#include "test_board_connection.moc"
