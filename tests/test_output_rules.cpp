// What the relays do when a board is opened ([Outputs] power_on1, power_on2,
// the last commanded states) and the interlock, over the real simulator: the
// states asserted are those the simulator's board holds.

#include "tests/ControllerFixture.h"

#include "device/BoardDriver.h"
#include "engine/LastOutputs.h"

#include <QtTest>

#include <sys/stat.h>

using namespace quorvel;
using namespace quorvel::test;

namespace {

enum class Moment { Start, AfterLoss };

// How a test switches Power1 on, one row for each way into the service.
enum class Way { Window, Cycle, Schedule, Lan, Mqtt, Http, Remote, Over, BothOn, HiddenSet, Unseen };

} // namespace

Q_DECLARE_METATYPE(Moment)
Q_DECLARE_METATYPE(Way)

class TestOutputRules : public QObject, protected ControllerFixture {
    Q_OBJECT
    RecordedBoxes m_boxes;

    QString LastFile() const { return m_dir->filePath("outputs-last"); }

    CController& Open(const QByteArray& outputs)
    {
        return StartWithSettings(m_boxes, "[Outputs]\n" + outputs);
    }

    // The board's two outputs, as the simulator holds them.
    QString BoardState() { return m_sim->Command("state").left(17); }

    // Sets the board's output behind the program's back, as a board that
    // comes up with it would.
    void SetOnBoard(int output, bool on)
    {
        IBoardDevice* board = m_controller->Connection().Board();
        QVERIFY(board);
        QVERIFY(output == 1 ? SetPower1State(board, on) : SetPower2State(board, on));
    }

    QStringList LinesWith(const QString& word) const { return m_messages.lines.filter(word); }

private slots:
    void init()
    {
        QVERIFY(PrepareFolder("/tmp/qvor-XXXXXX"));
        m_boxes.texts.clear();
    }

    void cleanup() { ReleaseAll(); }

    // lastFile: the file of last states before the board opens (empty: none).
    // before: Power1 on the board as it opens; after: what it then holds.
    // said: the one line said about it, or empty.
    void powerOn_data()
    {
        QTest::addColumn<Moment>("moment");
        QTest::addColumn<QByteArray>("outputs");
        QTest::addColumn<QByteArray>("lastFile");
        QTest::addColumn<bool>("before");
        QTest::addColumn<bool>("after");
        QTest::addColumn<QString>("said");
        struct Row {
            const char* name;
            QByteArray outputs, lastFile;
            bool before, after;
            QString said;
        };
        const Row rows[] = {
            {"keep on", "power_on1=keep\n", "", true, true, ""},
            {"keep off", "", "power1=1\n", false, false, ""},
            {"off", "power_on1=off\n", "", true, false, ""},
            {"on", "power_on1=on\n", "", false, true, ""},
            {"last on", "power_on1=last\n", "power1=1 power2=0\n", false, true, ""},
            {"last off", "power_on1=last\n", "power1=0\n", true, false, ""},
            {"last never recorded", "power_on1=last\n", "", true, true, ""},
            {"last, other output only", "power_on1=last\n", "power2=1\n", true, true, ""},
            {"last unreadable", "power_on1=last\n", "power1=maybe\n", true, true,
             "cannot be read"},
            {"unknown value", "power_on1=sometimes\n", "", true, true, "power_on1=sometimes"},
        };
        for (const Moment moment : {Moment::Start, Moment::AfterLoss}) {
            for (const Row& row : rows) {
                QTest::addRow("%s, %s", row.name, moment == Moment::Start ? "start" : "after a loss")
                    << moment << row.outputs << row.lastFile << row.before << row.after << row.said;
            }
        }
    }
    void powerOn()
    {
        QFETCH(QByteArray, outputs);
        QFETCH(QByteArray, lastFile);
        QFETCH(bool, before);
        QFETCH(bool, after);
        QFETCH(QString, said);
        QFETCH(Moment, moment);
        if (!lastFile.isEmpty())
            QVERIFY(WriteFile(LastFile(), lastFile));

        Open(outputs);
        QVERIFY(m_controller->Connection().Board());
        SetOnBoard(1, before);
        m_messages.lines.clear();
        if (moment == Moment::Start) {
            m_controller.reset();
            Open(outputs);
        } else {
            QCOMPARE(m_sim->Command("unplug"), QString("OK"));
            m_controller->OnTimer(kInputTimer);
            QTRY_VERIFY(!m_controller->Connection().Board());
            QCOMPARE(m_sim->Command("plug"), QString("OK"));
            QTRY_VERIFY_WITH_TIMEOUT(m_controller->Connection().Board(), 3000);
        }
        QCOMPARE(BoardState(), QString("Power1=%1 Power2=0").arg(after ? 1 : 0));
        QCOMPARE(m_controller->Service().Snapshot().outputs[0], LevelOf(after));
        // A start says once what it cannot use; a return says nothing more.
        if (!said.isEmpty())
            QCOMPARE(LinesWith(said).size(), moment == Moment::Start ? 1 : 0);
        // What a board is given is no command: the file stays as it was.
        QCOMPARE(QFile::exists(LastFile()), !lastFile.isEmpty());
        if (!lastFile.isEmpty())
            QCOMPARE(ReadFile(LastFile()), lastFile);
    }

    // Every way into the service, Power2 on first; interlocked: with
    // interlock=1. The later output of a request for both wins.
    void interlock_data()
    {
        QTest::addColumn<Way>("way");
        QTest::addColumn<bool>("interlocked");
        const std::pair<const char*, Way> ways[] = {
            {"window", Way::Window}, {"cycle", Way::Cycle},   {"schedule", Way::Schedule},
            {"lan", Way::Lan},       {"mqtt", Way::Mqtt},     {"http", Way::Http},
            {"remote", Way::Remote}, {"switch over", Way::Over}, {"both on", Way::BothOn},
            {"hidden set", Way::HiddenSet},
            {"Power2 on behind the service", Way::Unseen},
        };
        for (const auto& [name, way] : ways) {
            QTest::addRow("%s", name) << way << true;
            QTest::addRow("%s, no interlock", name) << way << false;
        }
    }
    void interlock()
    {
        QFETCH(Way, way);
        QFETCH(bool, interlocked);
        CController& c = Open(interlocked ? "interlock=1\npower_on1=last\npower_on2=last\n"
                                          : "power_on1=last\npower_on2=last\n");
        QVERIFY(c.Connection().Board());
        CBoardService& service = c.Service();
        if (way == Way::Unseen)
            SetOnBoard(2, true);
        else
            service.Switch(SwitchRequest::One(2, true), SwitchSource::Window);
        QCOMPARE(BoardState(), QString("Power1=0 Power2=1"));
        m_messages.lines.clear();

        const std::pair<Way, SwitchSource> sources[] = {
            {Way::Window, SwitchSource::Window}, {Way::Cycle, SwitchSource::Cycle},
            {Way::Schedule, SwitchSource::Schedule}, {Way::Lan, SwitchSource::Lan},
            {Way::Mqtt, SwitchSource::Mqtt}, {Way::Http, SwitchSource::Http},
            {Way::Unseen, SwitchSource::Window}};
        for (const auto& [w, source] : sources) {
            if (w == way)
                service.Switch(SwitchRequest::One(1, true), source);
        }
        if (way == Way::Remote)
            QVERIFY(service.SwitchRemote(SwitchRequest::One(1, true), SwitchSource::Lan));
        if (way == Way::Over)
            service.SwitchOver(1, SwitchSource::Cycle);
        SwitchRequest both;
        both.to[0] = both.to[1] = true;
        if (way == Way::BothOn)
            service.Switch(both, SwitchSource::Lan);
        bool hiddenSent = false;
        if (way == Way::HiddenSet)
            service.SendState(1, 1, [&hiddenSent](bool sent) { hiddenSent = sent; });
        QTRY_VERIFY(way != Way::HiddenSet || hiddenSent);

        const bool power2Wins = way == Way::BothOn;
        if (!interlocked) {
            QCOMPARE(BoardState(), QString("Power1=1 Power2=1"));
            QVERIFY(LinesWith("Interlock").isEmpty());
            return;
        }
        QCOMPARE(BoardState(), power2Wins ? QString("Power1=0 Power2=1") : QString("Power1=1 Power2=0"));
        QCOMPARE(LinesWith("Interlock"),
                 QStringList{power2Wins ? "Interlock: Power1 switched off before Power2 on"
                                        : "Interlock: Power2 switched off before Power1 on"});
        // The hidden set reads nothing back and is kept for nobody.
        if (way == Way::HiddenSet) {
            QCOMPARE(service.Snapshot().outputs[1], Level::Off);
            return;
        }
        // The read-backs follow, and what the board took is the last state.
        QCOMPARE(service.Snapshot().outputs[0], LevelOf(!power2Wins));
        QCOMPARE(service.Snapshot().outputs[1], LevelOf(power2Wins));
        QCOMPARE(ReadFile(LastFile()),
                 power2Wins ? QByteArray("power1=0 power2=1\n") : QByteArray("power1=1 power2=0\n"));
    }

    // The cycle timers under the interlock: a timer switches its output the
    // other way from how it was last read, so an output switched off by the
    // other's "on" goes on again at its own next turn. The two alternate and
    // are never on together.
    void cycleUnderInterlock()
    {
        CController& c = Open("interlock=1\n");
        QCOMPARE(c.StartCycle(5, 5), QString());
        const QString expected[] = {"Power1=1 Power2=0", "Power1=0 Power2=1", "Power1=1 Power2=0",
                                    "Power1=0 Power2=1"};
        for (int turn = 0; turn < 4; ++turn) {
            for (int tick = 0; tick <= 5; ++tick)
                c.OnTimer(turn % 2 == 0 ? kCycleTimer1 : kCycleTimer2);
            QCOMPARE(BoardState(), expected[turn]);
        }
        QCOMPARE(LinesWith("Interlock").size(), 3);
        QCOMPARE(c.StopCycle(), QString());
    }

    // A file of the wrong kind in its place is said once and never waited
    // on: a named pipe would block a plain open for good.
    void lastFileOfWrongKind_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("why");
        QTest::newRow("named pipe") << "fifo" << "not a regular file";
        QTest::newRow("folder") << "folder" << "not a regular file";
        QTest::newRow("too large") << "large" << "larger than 256 bytes";
    }
    void lastFileOfWrongKind()
    {
        QFETCH(QString, kind);
        QFETCH(QString, why);
        const QByteArray path = QFile::encodeName(LastFile());
        if (kind == "fifo")
            QCOMPARE(::mkfifo(path.constData(), 0600), 0);
        else if (kind == "folder")
            QVERIFY(QDir().mkdir(LastFile()));
        else
            QVERIFY(WriteFile(LastFile(), QByteArray(300, ' ') + "power1=1\n"));
        CLastOutputs last;
        QVERIFY(last.Load(LastFile()).contains(why));
        QCOMPARE(last.Last(1), std::optional<bool>());
    }

    // A state is written only when it changes: a file removed behind the
    // program's back stays away while the same state is commanded again.
    void lastWrittenOnlyOnChange()
    {
        CLastOutputs last;
        QCOMPARE(last.Load(LastFile()), QString());
        QCOMPARE(last.Record(1, true), QString());
        QCOMPARE(ReadFile(LastFile()), QByteArray("power1=1\n"));
        QVERIFY(QFile::remove(LastFile()));
        QCOMPARE(last.Record(1, true), QString());
        QVERIFY(!QFile::exists(LastFile()));
        QCOMPARE(last.Record(2, false), QString());
        QCOMPARE(ReadFile(LastFile()), QByteArray("power1=1 power2=0\n"));
        CLastOutputs again;
        QCOMPARE(again.Load(LastFile()), QString());
        QCOMPARE(again.Last(1), std::optional<bool>(true));
        QCOMPARE(again.Last(2), std::optional<bool>(false));
    }

    // A write that failed is tried again until it succeeds, even when the
    // same state is commanded again; the failure is said once, and so is its
    // end.
    void failedWriteIsTriedAgain()
    {
        CLastOutputs last;
        QCOMPARE(last.Load(LastFile()), QString());
        QVERIFY(QDir().mkdir(LastFile()));  // nothing can be renamed onto it
        QVERIFY(last.Record(1, true).startsWith("The last output states cannot be kept in"));
        QVERIFY(last.Unsaved());
        QCOMPARE(last.Record(1, true), QString());
        QCOMPARE(last.Record(2, false), QString());
        QCOMPARE(last.Retry(), QString());
        QVERIFY(QDir().rmdir(LastFile()));
        QCOMPARE(last.Retry(), QString("The last output states are kept in %1 again").arg(LastFile()));
        QVERIFY(!last.Unsaved());
        QCOMPARE(ReadFile(LastFile()), QByteArray("power1=1 power2=0\n"));
        QCOMPARE(last.Retry(), QString());
    }
};

QTEST_GUILESS_MAIN(TestOutputRules)
#include "test_output_rules.moc"
