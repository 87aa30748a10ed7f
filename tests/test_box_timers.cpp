// The windows' timers while a message box waits for a person: the real main
// window over the real simulator, with a real box that a timer of the test
// closes after ten seconds.

#include "core/Clock.h"
#include "core/ControlIds.h"
#include "schedule/ScheduleStore.h"
#include "settings/Settings.h"
#include "tests/SimProcess.h"
#include "ui/EditorDialogTemplate.h"
#include "ui/MorvaneDlg.h"
#include "ui/ScheduleEditor.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

using namespace quorvel;

namespace {

constexpr int kBoxOpenMs = 10000;

QMessageBox* OpenBox()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible())
            return box;
    }
    return nullptr;
}

} // namespace

class TestBoxTimers : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    CSystemClock m_clock;

private slots:
    void initTestCase()
    {
        QVERIFY(QDir::setCurrent(m_dir.path()));
        qputenv("XDG_RUNTIME_DIR", m_dir.filePath("run").toUtf8());
    }

    // A box raised by Power1's own switching tick (its read-back fails while
    // the cycle runs) stays open for ten seconds; meanwhile reading works
    // again, and both outputs go on switching every six seconds, each from
    // the state it reads, with the countdowns and the editor's clock running.
    void cycleGoesOnUnderTheBoxItRaised()
    {
        test::SimProcess sim;
        QVERIFY(sim.Start(m_dir.filePath("run/quorvel"), "COM3"));
        CSettings settings(CPasswordProtector(m_dir.filePath("key")));
        CScheduleStore store;
        QVERIFY(store.OpenDatabase().ok());
        CMorvaneDlg dialog(settings, store, m_clock);
        dialog.OnInitDialog();
        dialog.show();
        auto button = [&](int id) { return qobject_cast<QPushButton*>(dialog.GetDlgItem(id)); };
        button(IDC_SCHEDULE)->click();
        QVERIFY(dialog.Editor());
        auto* editorClock = qobject_cast<QLabel*>(dialog.Editor()->GetDlgItem(IDC_SCH_CLOCK));
        auto text = [&](int id) { return qobject_cast<QLineEdit*>(dialog.GetDlgItem(id))->text(); };

        button(IDC_TIMER)->click();
        QCOMPARE(sim.Command("fail get on"), QString("OK"));

        QPointer<QMessageBox> box;
        QString boxText;
        QStringList switched;  // by the time the box closes
        QSet<QString> countdowns[2];
        QSet<QString> editorTimes;
        bool closed = false;
        QTimer look;
        look.setInterval(100);
        connect(&look, &QTimer::timeout, this, [&] {
            if (closed)
                return;
            if (!box) {
                box = OpenBox();
                if (!box)
                    return;
                boxText = box->text();
                QCOMPARE(sim.Command("fail get off"), QString("OK"));
                QTimer::singleShot(kBoxOpenMs, box, [&] {
                    switched = sim.Lines().filter("Power");
                    closed = true;
                    box->accept();
                });
            }
            countdowns[0] << text(IDC_COUNTDOWN1);
            countdowns[1] << text(IDC_COUNTDOWN2);
            editorTimes << editorClock->text();
        });
        look.start();
        QTRY_VERIFY_WITH_TIMEOUT(closed, 30000);

        QCOMPARE(boxText, QString("Timer Stop First !!"));
        // On at the switching whose read failed and raised the box, off at
        // the next one under it: the unknown state was read before the
        // switching, not sent as a byte.
        QCOMPARE(switched.filter("Power1"), (QStringList{"Power1=1", "Power1=0"}));
        QCOMPARE(switched.filter("Power2"), (QStringList{"Power2=1", "Power2=0"}));
        QCOMPARE(sim.Command("state"), QString("Power1=0 Power2=0 Input1=off Input2=off"));
        for (const QSet<QString>& seen : countdowns)
            QVERIFY2(seen.size() >= 5, qPrintable(QStringList(seen.values()).join(',')));
        QVERIFY(editorTimes.size() >= 5);
        for (int id : {IDC_POWER1, IDC_POWER2})
            QCOMPARE(dialog.GetDlgItem(id)->property("pictureId").toInt(), int(kPictureOff));
    }
};

QTEST_MAIN(TestBoxTimers)
#include "test_box_timers.moc"
