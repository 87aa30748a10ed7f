// Pulses on the outputs: an output held on (or off) for a number of seconds,
// then switched back; started again, ended by a plain switching, carried
// over a board that is lost and comes back. The states asserted are those
// the simulator's board holds.

#include "tests/ControllerFixture.h"

#include "device/BoardDriver.h"

#include <QDateTime>
#include <QtTest>

using namespace quorvel;
using namespace quorvel::test;

namespace {

// How a running pulse on Power1 is met.
enum class Meet { Switch, Remote, Over, HiddenSet, Interlock, Schedule };

} // namespace

Q_DECLARE_METATYPE(Meet)

class TestOutputPulses : public QObject, protected ControllerFixture {
    Q_OBJECT
    RecordedBoxes m_boxes;

    CController& Open(const QByteArray& outputs)
    {
        return StartWithSettings(m_boxes, "[Outputs]\n" + outputs);
    }

    QString BoardState() { return m_sim->Command("state").left(17); }
    CBoardService& Service() { return m_controller->Service(); }
    const PulseStatus& Pulse1() { return Service().Snapshot().pulses[0]; }

    // Waits until the program's clock is past moment (milliseconds since
    // the epoch), the events running meanwhile.
    static void WaitPast(qint64 moment)
    {
        while (QDateTime::currentMSecsSinceEpoch() <= moment)
            QTest::qWait(20);
    }

    void LoseBoard()
    {
        QCOMPARE(m_sim->Command("unplug"), QString("OK"));
        m_controller->OnTimer(kInputTimer);
        QTRY_VERIFY(!m_controller->Connection().Board());
    }
    void BoardBack()
    {
        QCOMPARE(m_sim->Command("plug"), QString("OK"));
        QTRY_VERIFY_WITH_TIMEOUT(m_controller->Connection().Board(), 3000);
    }

private slots:
    void init() { QVERIFY(PrepareFolder("/tmp/qvor-XXXXXX")); }
    void cleanup() { ReleaseAll(); }

    // An on pulse and an off pulse: the state at once, the pulse in the
    // snapshot with its seconds left, the state back at the end, and the
    // end state kept for last from the start on.
    void pulseAndEnd_data()
    {
        QTest::addColumn<bool>("on");
        QTest::newRow("on for 1 s") << true;
        QTest::newRow("off for 1 s") << false;
    }
    void pulseAndEnd()
    {
        QFETCH(bool, on);
        Open("power_on1=last\n");
        Service().Switch(SwitchRequest::One(1, !on), SwitchSource::Window);
        int started = 0;
        Service().Pulse(1, on, 1, SwitchSource::Mqtt, [&started] { ++started; });
        QTRY_COMPARE(started, 1);
        QCOMPARE(BoardState(), QString("Power1=%1 Power2=0").arg(on ? 1 : 0));
        QVERIFY(Pulse1().running);
        QCOMPARE(Pulse1().on, on);
        QCOMPARE(Pulse1().RemainingAt(QDateTime::currentMSecsSinceEpoch()), 1);
        QCOMPARE(ReadFile(m_dir->filePath("outputs-last")), QByteArray(on ? "power1=0\n" : "power1=1\n"));

        QTRY_VERIFY_WITH_TIMEOUT(!Pulse1().running, 5000);
        QTRY_COMPARE(BoardState(), QString("Power1=%1 Power2=0").arg(on ? 0 : 1));
        QCOMPARE(Service().Snapshot().outputs[0], LevelOf(!on));
    }

    // A second pulse starts the time again: the output is still on when the
    // first pulse would have ended.
    void restart()
    {
        Open("");
        Service().Pulse(1, true, 2, SwitchSource::Http, {});
        const qint64 firstEnd = Pulse1().endsAt;
        QTest::qWait(1000);
        Service().Pulse(1, true, 2, SwitchSource::Http, {});
        QVERIFY(Pulse1().endsAt >= firstEnd + 900);
        WaitPast(firstEnd + 300);
        QCOMPARE(BoardState(), QString("Power1=1 Power2=0"));
        QVERIFY(Pulse1().running);
        QTRY_VERIFY_WITH_TIMEOUT(!Pulse1().running, 5000);
        QTRY_COMPARE(BoardState(), QString("Power1=0 Power2=0"));
    }

    // A plain switching of the output, from any way in, ends the pulse
    // where it stands.
    void plainSwitchEnds_data()
    {
        QTest::addColumn<Meet>("meet");
        QTest::addColumn<QString>("after");  // the board once the pulse would have ended
        QTest::newRow("switch on") << Meet::Switch << "Power1=1 Power2=0";
        QTest::newRow("remote switch on") << Meet::Remote << "Power1=1 Power2=0";
        QTest::newRow("switch over") << Meet::Over << "Power1=0 Power2=0";
        QTest::newRow("hidden set") << Meet::HiddenSet << "Power1=1 Power2=0";
        QTest::newRow("interlock, Power2 on") << Meet::Interlock << "Power1=0 Power2=1";
        QTest::newRow("Power2 switched: no end") << Meet::Schedule << "Power1=0 Power2=1";
    }
    void plainSwitchEnds()
    {
        QFETCH(Meet, meet);
        QFETCH(QString, after);
        Open(meet == Meet::Interlock ? "interlock=1\n" : "");
        Service().Pulse(1, true, 1, SwitchSource::Mqtt, {});
        const qint64 end = Pulse1().endsAt;
        QCOMPARE(BoardState(), QString("Power1=1 Power2=0"));
        // The meeting switching comes in a remote-control tick of its own.
        Service().RemoteTick();
        switch (meet) {
        case Meet::Switch:
            Service().Switch(SwitchRequest::One(1, true), SwitchSource::Window);
            break;
        case Meet::Remote:
            QVERIFY(Service().SwitchRemote(SwitchRequest::One(1, true), SwitchSource::Lan));
            break;
        case Meet::Over:
            Service().SwitchOver(1, SwitchSource::Http);
            break;
        case Meet::HiddenSet:
            Service().SendState(1, 1, {});
            break;
        case Meet::Interlock:
        case Meet::Schedule:
            Service().Switch(SwitchRequest::One(2, true), SwitchSource::Schedule);
            break;
        }
        QCOMPARE(Pulse1().running, meet == Meet::Schedule);
        WaitPast(end + 300);
        QTRY_COMPARE(BoardState(), after);
        QVERIFY(!Pulse1().running);
    }

    // A pulse outlives a lost board: back before the end, the board is given
    // the pulse's state and the pulse ends on time; back after the end, it
    // is given the end state, whatever it came up with or power_on says.
    void overALoss_data()
    {
        QTest::addColumn<bool>("backBeforeEnd");
        QTest::newRow("back before the end") << true;
        QTest::newRow("back after the end") << false;
    }
    void overALoss()
    {
        QFETCH(bool, backBeforeEnd);
        // What power_on gives and what the board comes up with are both
        // the opposite of what the pulse holds at that moment.
        Open(backBeforeEnd ? "power_on1=on\n" : "power_on1=off\n");
        Service().Pulse(1, false, backBeforeEnd ? 3 : 1, SwitchSource::Http, {});
        QTRY_COMPARE(BoardState(), QString("Power1=0 Power2=0"));
        const qint64 end = Pulse1().endsAt;
        LoseBoard();
        if (!backBeforeEnd) {
            WaitPast(end + 200);
            QTRY_VERIFY(!Pulse1().running);
        }
        QCOMPARE(m_sim->Command(backBeforeEnd ? "output 1 on" : "output 1 off"), QString("OK"));
        BoardBack();
        if (backBeforeEnd) {
            QTRY_COMPARE(BoardState(), QString("Power1=0 Power2=0"));
            QVERIFY(Pulse1().running);
            QTRY_VERIFY_WITH_TIMEOUT(!Pulse1().running, 5000);
        }
        QTRY_COMPARE(BoardState(), QString("Power1=1 Power2=0"));
        QTRY_COMPARE(Service().Snapshot().outputs[0], Level::On);
    }
};

QTEST_GUILESS_MAIN(TestOutputPulses)
#include "test_output_pulses.moc"
