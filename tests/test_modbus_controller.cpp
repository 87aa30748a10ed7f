// The controller over the simulator served as a Modbus TCP module (COM3
// mapped to it in the settings file), beside the simulator's socket node:
// every way of switching reaches the coils, input changes are notified and a
// closed server is noticed as a lost board.

#include "tests/ControllerFixture.h"
#include "tests/NotificationListener.h"

#include <QDir>
#include <QtTest>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace quorvel;
using namespace quorvel::test;

namespace {

// Sends one datagram to a port on the loopback.
bool SendToLoopback(int port, const QByteArray& data)
{
    // A failed socket() needs no branch of its own: sendto() on -1 also returns -1, which differs
    // from the data size, so the result is false.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // True means that the kernel took the whole datagram, not that the service has read it. The
    // caller still has to run the tick that reads it.
    const bool sent = ::sendto(fd, data.constData(), size_t(data.size()), 0,
                               reinterpret_cast<const sockaddr*>(&to), sizeof to) == data.size();
    ::close(fd);
    return sent;
}

} // namespace

// Time is driven by hand: the tests call OnTimer() with a timer's id instead of waiting for it,
// and ask the simulator itself through m_sim what reached it. QObject stands first among the bases
// because moc requires it.
class TestModbusController : public QObject, protected ControllerFixture {
    Q_OBJECT
    RecordedBoxes m_boxes;

    // The window's start over the simulator served as the row says.
    CController& Start(bool modbus)
    {
        // The flag goes first because the start below brings up the simulator in the form it
        // selects.
        m_modbus = modbus;
        StartAsWindow(m_boxes, true);
        // These are the same twelve digits that the LAN command carries without dashes; a command
        // for another address would not be meant for this board.
        m_controller->SetMacText("00-1A-2B-3C-4D-5E");
        return *m_controller;
    }

    // Rows shared by the tests that run once per transport. The column name must match the one
    // each test fetches.
    static void AddTransports()
    {
        QTest::addColumn<bool>("modbus");
        QTest::newRow("Modbus TCP") << true;
        QTest::newRow("socket node") << false;
    }

private slots:
    void init()
    {
        QVERIFY(PrepareFolder("/tmp/qvmc-XXXXXX"));
        // Qt Test runs all rows on one object, so boxes recorded by an earlier row would otherwise
        // fail the checks for an empty list.
        m_boxes.texts.clear();
        QVERIFY(WriteFile(m_settings->FilePath(),
                          "[Board]\nDeviceDir=" + NodesFolder().toUtf8() + "\n"));
    }

    // Runs after each row, also when a failed check has left the test early.
    void cleanup() { ReleaseAll(); }

    void scanFindsTheMappedPort()
    {
        // The steps of the start are taken one at a time here. The simulator must be up before the
        // board is opened, or the scan has nothing to find.
        m_modbus = true;
        StartSimulator();
        CController& c = MakeController(m_boxes);
        c.RefreshTimeFields();
        c.OpenBoardAndStartTimers();
        QVERIFY(QDir(NodesFolder()).isEmpty());  // no node: the mapping is all there is
        QVERIFY(c.Connection().Board());
        QCOMPARE(c.Connection().PortName(), QString("COM3"));
        // The whole list is compared, so an extra line or another order fails as well.
        QCOMPARE(m_messages.lines, (QStringList{"OPEN COM3 port Successfully", "Quorvel OK !!",
                                                "08:05:09 --> Power1 status: Off",
                                                "08:05:09 --> Power2 status: Off"}));
        QVERIFY(m_boxes.texts.isEmpty());
    }

    void everyWayOfSwitchingSetsTheOutput_data()
    {
        QTest::addColumn<bool>("modbus");
        QTest::addColumn<QString>("way");
        // Four ways over two transports make eight rows, named like "click over Modbus TCP".
        for (const char* way : {"click", "cycle tick", "schedule record", "LAN command"}) {
            QTest::addRow("%s over Modbus TCP", way) << true << QString(way);
            QTest::addRow("%s over the socket node", way) << false << QString(way);
        }
    }

    void everyWayOfSwitchingSetsTheOutput()
    {
        QFETCH(bool, modbus);
        QFETCH(QString, way);
        CController& c = Start(modbus);
        if (way == "click") {
            c.Manual().OnPowerButton(1);
        } else if (way == "cycle tick") {
            c.Cycle().ToggleCycleTimers();
            // Seven calls stand for seven periods of the timer. The checks at the end demand that
            // Power1 was switched exactly once in them.
            for (int tick = 0; tick < 7; ++tick)
                c.OnTimer(kCycleTimer1);
        } else if (way == "schedule record") {
            QVERIFY(m_store->AppendRecord(1, ScheduleEntry{"Power1", "2012/05/28", "2012/05/30",
                                                           "08:00:00", "ON"})
                        .ok());
            // The clock is put on the record's first day at its exact time, so the record is due
            // at the housekeeping tick.
            m_clock.now = QDateTime(QDate(2012, 5, 28), QTime(8, 0, 0));
            c.OnTimer(kHousekeepingTimer);
        } else {
            c.OnTimer(kRemoteControlTimer);  // the service listens from its first tick
            // The port is asked of the service, after the tick that opens it. The datagram then
            // waits in the socket until the next tick.
            QVERIFY(SendToLoopback(c.Remote().ListeningPort(), "setpower,001A2B3C4D5E,01"));
            c.OnTimer(kRemoteControlTimer);
        }
        // The simulator's own state is checked first, then that it logged the switch once and that
        // the message list reports it once.
        QCOMPARE(m_sim->Command("state"), QString("Power1=1 Power2=0 Input1=off Input2=off"));
        QCOMPARE(m_sim->Lines().count("Power1=1"), 1);
        QVERIFY2(m_messages.lines.filter("Power1 status: On").size() == 1,
                 qPrintable(m_messages.lines.join(" | ")));
        QVERIFY(m_boxes.texts.isEmpty());
    }

    void inputChangeIsNotified_data() { AddTransports(); }

    void inputChangeIsNotified()
    {
        QFETCH(bool, modbus);
        CController& c = Start(modbus);
        // The listener is bound before the first remote tick, because a datagram sent to a port
        // nobody holds is lost.
        Listener listener(15002);
        QVERIFY(listener.Bound());
        c.OnTimer(kRemoteControlTimer);
        listener.Notifications();  // the first tick's
        QCOMPARE(m_sim->Command("input 2 on"), QString("OK"));
        // The order matters: the input tick reads the change from the board, and the remote tick
        // after it sends the notification.
        c.OnTimer(kInputTimer);
        QCOMPARE(m_controls.Text(IDC_INPUT1), QString("OFF"));
        QCOMPARE(m_controls.Text(IDC_INPUT2), QString("ON"));
        c.OnTimer(kRemoteControlTimer);
        const QList<remote::StatusReport> notified = listener.Notifications();
        QCOMPARE(notified.size(), 1);
        QVERIFY(!notified[0].states.input1On);
        QVERIFY(notified[0].states.input2On);
        QCOMPARE(m_syslog.sent.filter("Input 2 status: On").size(), 1);
    }

    void closedServerIsALostBoard_data() { AddTransports(); }

    void closedServerIsALostBoard()
    {
        QFETCH(bool, modbus);
        CController& c = Start(modbus);
        // Power1 is switched on so that the state read back after the return differs from the Off
        // of a fresh start.
        c.Manual().OnPowerButton(1);
        m_messages.lines.clear();

        QCOMPARE(m_sim->Command("unplug"), QString("OK"));
        c.OnTimer(kInputTimer);  // the first request after the unplug
        QVERIFY(c.Watch().BoardLost());
        // The loss is known at once, but the board is let go later, from the event loop, which
        // QTRY_VERIFY keeps running.
        QTRY_VERIFY(!c.Connection().Board());
        QCOMPARE(m_messages.lines, (QStringList{"Close COM3 port Successfully!",
                                                "No Device or Not Support Quorvel !!"}));
        QCOMPARE(m_boxes.texts, QStringList{"Check Quorvel !!"});

        QCOMPARE(m_sim->Command("plug"), QString("OK"));
        // The return gets ten seconds instead of the macro's usual five.
        QTRY_VERIFY_WITH_TIMEOUT(c.Connection().Board(), 10000);
        QCOMPARE(m_messages.lines.last(), QString("Board back on COM3"));
        QVERIFY(m_messages.lines.contains("08:05:09 --> Power1 status: On"));  // read back
    }
};

// No display is needed, but the application object is: the waits above run its event loop.
QTEST_GUILESS_MAIN(TestModbusController)
#include "test_modbus_controller.moc"
