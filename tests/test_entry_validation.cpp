#include "schedule/EntryValidation.h"

#include <QtTest>

using quorvel::EntryCheck;
using quorvel::EntryCheckInput;
using quorvel::EntryMode;

Q_DECLARE_METATYPE(EntryMode)

namespace {

QDateTime At(int y, int mo, int d, int h, int mi, int s, int ms = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms));
}

} // namespace

class TestEntryValidation : public QObject {
    Q_OBJECT
private slots:
    void validateEntry_data()
    {
        QTest::addColumn<EntryMode>("mode");
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("end");
        QTest::addColumn<QString>("time");
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<QDateTime>("fresh");
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QDateTime>("repair");

        const EntryMode New = EntryMode::New, Edit = EntryMode::Edit;
        const QDateTime now = At(2012, 5, 30, 10, 59, 30);
        const QDateTime fresh = At(2012, 5, 30, 10, 59, 42);
        const QDateTime none;
        const QString ok;
        const QString startWrong = QStringLiteral("Start Date Wrong !!");
        const QString endWrong = QStringLiteral("End Date < Start Date !!");

        QTest::newRow("start today passes")
            << New << "2012/05/30" << "2012/05/30" << "12:00:00" << now << fresh << 0 << ok << none;
        QTest::newRow("start yesterday")
            << New << "2012/05/29" << "2012/06/30" << "12:00:00" << now << fresh << 1 << startWrong
            << fresh;
        QTest::newRow("start yesterday, record already running")
            << Edit << "2012/05/29" << "2012/06/30" << "12:00:00" << now << fresh << 1 << startWrong
            << fresh;
        QTest::newRow("start checked before end")
            << New << "2012/05/29" << "2012/05/01" << "00:00:00" << now << fresh << 1 << startWrong
            << fresh;
        QTest::newRow("end before start, new: start date")
            << New << "2012/06/02" << "2012/06/01" << "12:00:00" << now << fresh << 2 << endWrong
            << At(2012, 6, 2, 10, 59, 30);
        QTest::newRow("end before start, edit: remembered end date")
            << Edit << "2012/06/02" << "2012/06/01" << "12:00:00" << now << fresh << 2 << endWrong
            << At(2012, 7, 15, 0, 0, 0);
        QTest::newRow("end split at dashes")
            << New << "2012/06/02" << "2012-6-1" << "12:00:00" << now << fresh << 2 << endWrong
            << At(2012, 6, 2, 10, 59, 30);
        QTest::newRow("setting time passed: fresh reading plus a minute")
            << New << "2012/05/30" << "2012/05/30" << "10:59:00" << now << now << 3
            << "Setting Time < Now {10:59:30} !!" << At(2012, 5, 30, 11, 0, 30);
        QTest::newRow("setting time message without leading zeros")
            << Edit << "2012/05/30" << "2012/05/30" << "09:05:02" << At(2012, 5, 30, 9, 5, 3)
            << At(2012, 5, 30, 9, 5, 4) << 3 << "Setting Time < Now {9:5:4} !!"
            << At(2012, 5, 30, 9, 6, 4);
        QTest::newRow("setting time repair crosses midnight")
            << New << "2012/05/30" << "2012/05/30" << "23:00:00" << At(2012, 5, 30, 23, 59, 30)
            << At(2012, 5, 30, 23, 59, 30) << 3 << "Setting Time < Now {23:59:30} !!"
            << At(2012, 5, 31, 0, 0, 30);
        QTest::newRow("setting time checked on the end date")
            << New << "2012/05/30" << "2012/05/31" << "00:00:00" << now << fresh << 0 << ok << none;
        QTest::newRow("end equals start, time equals now")
            << New << "2012/05/30" << "2012/05/30" << "10:59:30" << now << fresh << 0 << ok << none;
        // A picker that shows no value gives an empty text.
        QTest::newRow("no start")
            << New << "" << "2012/06/30" << "12:00:00" << now << fresh << 1 << startWrong << fresh;
        QTest::newRow("no end: start date")
            << New << "2012/05/30" << "" << "12:00:00" << now << fresh << 2 << endWrong
            << At(2012, 5, 30, 10, 59, 30);
        QTest::newRow("no time, end date later")
            << New << "2012/05/30" << "2012/06/30" << "" << now << fresh << 3
            << "Setting Time < Now {10:59:42} !!" << At(2012, 5, 30, 11, 0, 42);
        QTest::newRow("now within its second")
            << New << "2012/05/30" << "2012/05/30" << "10:59:30" << At(2012, 5, 30, 10, 59, 30, 900)
            << fresh << 0 << ok << none;
    }

    void validateEntry()
    {
        QFETCH(EntryMode, mode);
        QFETCH(QString, start);
        QFETCH(QString, end);
        QFETCH(QString, time);
        QFETCH(QDateTime, now);
        QFETCH(QDateTime, fresh);
        QFETCH(int, result);
        QFETCH(QString, message);
        QFETCH(QDateTime, repair);

        EntryCheckInput input;
        input.mode = mode;
        input.startDate = start;
        input.endDate = end;
        input.time = time;
        input.now = now;
        input.fresh = fresh;
        input.rememberedEndDate = QDate(2012, 7, 15);

        const EntryCheck check = quorvel::ValidateEntry(input);
        QCOMPARE(check.result, result);
        QCOMPARE(check.message, message);
        QCOMPARE(check.repair, repair);
    }
};

QTEST_APPLESS_MAIN(TestEntryValidation)
#include "test_entry_validation.moc"
