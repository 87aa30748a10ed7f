// Inputs that drive outputs ([Inputs] link1, link2) over the real simulator:
// the simulator's inputs are set on its console, the program reads them on
// its input tick, and the states asserted are those the simulator's board
// holds.

#include "tests/ControllerFixture.h"

#include "device/BoardDriver.h"

#include <QSignalSpy>
#include <QtTest>

using namespace quorvel;
using namespace quorvel::test;

namespace {

// What the linked input goes through once the program runs.
enum class Steps {
    OpenOn,      // on as the board is opened
    OpenOff,     // off as the board is opened
    Press,       // off at the open, then on
    Release,     // on at the open, then off
    PressTwice,  // off at the open, then on, off and on
    LostAndBack, // on at the open; the board is lost, its output switched off
                 // meanwhile, and the board comes back with the input still on
};

} // namespace

Q_DECLARE_METATYPE(Steps)

class TestInputLinks : public QObject, protected ControllerFixture {
    Q_OBJECT
    RecordedBoxes m_boxes;

    CController& Open(const QByteArray& settings) { return StartWithSettings(m_boxes, settings); }

    // The board's two outputs, as the simulator holds them.
    QString BoardState() { return m_sim->Command("state").left(17); }

    void SetInput(int input, bool on)
    {
        QCOMPARE(m_sim->Command(QString("input %1 %2").arg(input).arg(on ? "on" : "off")),
                 QString("OK"));
    }

    // The main timer's input tick: the inputs are read and shown.
    void InputTick() { m_controller->OnTimer(kInputTimer); }

private slots:
    void init()
    {
        QVERIFY(PrepareFolder("/tmp/qvlink-XXXXXX"));
        m_boxes.texts.clear();
        StartSimulator();
    }

    void cleanup() { ReleaseAll(); }

    // input: the input linked (key link1 or link2); link: its value; before:
    // Power1 and Power2 on the board as it is opened; outputs: the [Outputs]
    // section; after: what the board holds at the end.
    void links_data()
    {
        QTest::addColumn<int>("input");
        QTest::addColumn<QString>("link");
        QTest::addColumn<Steps>("steps");
        QTest::addColumn<QString>("before");
        QTest::addColumn<QByteArray>("outputs");
        QTest::addColumn<QString>("after");
        struct Row {
            const char* name;
            int input;
            const char* link;
            Steps steps;
            const char *before;
            QByteArray outputs;
            const char *after;
        };
        const char* const off = "Power1=0 Power2=0";
        const char* const on1 = "Power1=1 Power2=0";
        const char* const on2 = "Power1=0 Power2=1";
        const Row rows[] = {
            {"none, open on", 1, "none", Steps::OpenOn, off, "", off},
            {"none, press", 1, "none", Steps::Press, off, "", off},
            {"none, release", 1, "none", Steps::Release, on1, "", on1},
            {"none, lost and back", 1, "none", Steps::LostAndBack, on1, "", off},
            {"follow, open on", 1, "follow1", Steps::OpenOn, off, "", on1},
            {"follow, open off", 1, "follow1", Steps::OpenOff, on1, "", off},
            {"follow, press", 1, "follow1", Steps::Press, off, "", on1},
            {"follow, release", 1, "follow1", Steps::Release, off, "", off},
            {"follow, press twice", 1, "follow1", Steps::PressTwice, off, "", on1},
            {"follow, lost and back", 1, "follow1", Steps::LostAndBack, off, "", on1},
            {"follow the other output", 1, "follow2", Steps::Press, off, "", on2},
            {"input 2 follows", 2, "follow1", Steps::OpenOff, on1, "", off},
            {"follow outranks power_on=on", 1, "follow1", Steps::OpenOff, off,
             "[Outputs]\npower_on1=on\n", off},
            {"follow outranks power_on=off", 1, "Follow1", Steps::OpenOn, on1,
             "[Outputs]\npower_on1=off\n", on1},
            {"toggle, open on", 1, "toggle1", Steps::OpenOn, off, "", off},
            {"toggle, open off", 1, "toggle1", Steps::OpenOff, on1, "", on1},
            {"toggle, press", 1, "toggle1", Steps::Press, off, "", on1},
            {"toggle, press while on", 1, "toggle1", Steps::Press, on1, "", off},
            {"toggle, release", 1, "toggle1", Steps::Release, on1, "", on1},
            {"toggle, press twice", 1, "toggle1", Steps::PressTwice, off, "", off},
            {"toggle, lost and back", 1, "toggle1", Steps::LostAndBack, off, "", off},
            {"toggle the other output", 1, "toggle2", Steps::Press, off, "", on2},
            {"input 2 toggles", 2, "toggle1", Steps::Press, off, "", on1},
            {"unknown value", 1, "follow3", Steps::Press, off, "", off},
        };
        for (const Row& row : rows) {
            QTest::newRow(row.name) << row.input << QString(row.link) << row.steps
                                    << QString(row.before) << row.outputs << QString(row.after);
        }
    }
    void links()
    {
        QFETCH(int, input);
        QFETCH(QString, link);
        QFETCH(Steps, steps);
        QFETCH(QString, before);
        QFETCH(QByteArray, outputs);
        QFETCH(QString, after);
        const bool onAtOpen = steps == Steps::OpenOn || steps == Steps::Release ||
                              steps == Steps::LostAndBack;
        // The other input does the opposite: it is linked to nothing.
        SetInput(input, onAtOpen);
        SetInput(3 - input, !onAtOpen);
        for (int output : {1, 2}) {
            const bool on = before.contains(QString("Power%1=1").arg(output));
            QCOMPARE(m_sim->Command(QString("output %1 %2").arg(output).arg(on ? "on" : "off")),
                     QString("OK"));
        }

        CController& c = Open(QString("[Inputs]\nlink%1=%2\n").arg(input).arg(link).toUtf8() + outputs);
        QVERIFY(c.Connection().Board());
        const bool known = ParseInputLink(link).has_value();
        QCOMPARE(m_messages.lines.filter(QString("link%1=%2").arg(input).arg(link)).size(),
                 known ? 0 : 1);
        QSignalSpy switched(&c.Service(), &CBoardService::switched);
        InputTick();
        switch (steps) {
        case Steps::OpenOn:
        case Steps::OpenOff:
            break;
        case Steps::Press:
        case Steps::Release:
            SetInput(input, !onAtOpen);
            InputTick();
            break;
        case Steps::PressTwice:
            for (const bool on : {true, false, true}) {
                SetInput(input, on);
                InputTick();
            }
            break;
        case Steps::LostAndBack:
            QCOMPARE(m_sim->Command("unplug"), QString("OK"));
            InputTick();
            QTRY_VERIFY(!c.Connection().Board());
            QCOMPARE(c.Service().Snapshot().inputs[input - 1], Level::Unknown);
            QCOMPARE(m_sim->Command("output 1 off"), QString("OK"));
            QCOMPARE(m_sim->Command("plug"), QString("OK"));
            QTRY_VERIFY_WITH_TIMEOUT(c.Connection().Board(), 3000);
            InputTick();
            break;
        }
        QCOMPARE(BoardState(), after);
        // What switched was asked for by the input, and nothing else asked.
        if (link == "none" || !known)
            QCOMPARE(switched.size(), 0);
        for (const QList<QVariant>& call : switched)
            QCOMPARE(call.at(2).value<SwitchSource>(), SwitchSource::Input);
    }
};

QTEST_GUILESS_MAIN(TestInputLinks)
#include "test_input_links.moc"
