// Repeating rules: the moments a rule switches at (weekdays, dates, local
// time with its clock changes, sun events from libnova against almanac
// figures, polar days) and the RULES table beside the schedule table.

#include "schedule/RuleCalendar.h"
#include "schedule/RuleStore.h"
#include "schedule/RuleText.h"
#include "schedule/ScheduleStore.h"
#include "schedule/SunEvents.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <sqlite3.h>

#include <ctime>

using namespace quorvel;

namespace {

// Sets the process's time zone for one case and puts the old one back.
class ZoneScope {
public:
    // Whether TZ was set is kept apart from its value, because qgetenv gives an empty array both
    // for a variable that is missing and for one that is empty.
    explicit ZoneScope(const QByteArray& zone)
        : m_had(qEnvironmentVariableIsSet("TZ")), m_saved(qgetenv("TZ"))
    {
        qputenv("TZ", zone);
        // The C library keeps the zone it last read. tzset makes it read TZ again, so local time
        // conversions made after this line follow the new zone.
        tzset();
    }
    // A failed QVERIFY or QCOMPARE returns from the test function, and this destructor still runs
    // then, so one failed row does not pass its zone on to the next.
    ~ZoneScope()
    {
        // An unset TZ stands for the system's zone, an empty one for UTC. Writing back the saved
        // empty value would therefore change the zone of a process that had no TZ at first.
        if (m_had)
            qputenv("TZ", m_saved);
        else
            qunsetenv("TZ");
        tzset();
    }

private:
    bool m_had;
    QByteArray m_saved;
};

// A moment written with its UTC offset, "2027-03-28T03:30:00+02:00".
int64_t At(const QString& iso)
{
    // The offset in the text fixes the moment, so the result does not depend on the zone a
    // ZoneScope has set: the example above is 01:30:00 UTC anywhere. Text without an offset would
    // be read as local time.
    const QDateTime moment = QDateTime::fromString(iso, Qt::ISODate);
    Q_ASSERT(moment.isValid());
    return moment.toSecsSinceEpoch();
}

// Results are compared as UTC text, which is the same in any process zone and can be read in a
// failure message, unlike a count of seconds.
QString Utc(int64_t moment)
{
    return QDateTime::fromSecsSinceEpoch(moment, Qt::UTC).toString(Qt::ISODate);
}

// Keeps the order of the moments, so comparing the list with an expected one also checks that they
// come in time order.
QStringList UtcList(const std::vector<RuleMoment>& moments)
{
    QStringList list;
    for (const RuleMoment& m : moments)
        list << Utc(m.moment);
    return list;
}

// Sets the weekdays and the time alone; the anchor, dates and the rest stay at RepeatRule's
// defaults, so the tests using it need a default rule to be an enabled clock rule. Bit 0 of
// weekdays is Monday and bit 6 Sunday. 7, 30, 15 gives 25200 + 1800 + 15 = 27015 seconds.
RepeatRule ClockRule(uint8_t weekdays, int hour, int minute, int second = 0)
{
    RepeatRule rule;
    rule.weekdays = weekdays;
    rule.secondOfDay = hour * 3600 + minute * 60 + second;
    return rule;
}

// Latitude then longitude in degrees, north and east positive. Sydney gives the southern seasons
// and a zone far ahead of UTC; Tromso lies north of the Arctic Circle and gives the days without
// sunrise or sunset.
const GeoLocation kLondon{51.5074, -0.1278};
const GeoLocation kNewYork{40.7128, -74.0060};
const GeoLocation kSydney{-33.8688, 151.2093};
const GeoLocation kTromso{69.6492, 18.9553};

// Every SCHEDULE row as SQLite quotes its values, and the table's schema.
QStringList ScheduleRows(const QString& file)
{
    // Opened read-only, so that looking at the table cannot change it or create a missing file.
    // When the open or the prepare fails the list comes back empty, which the callers' comparisons
    // then show.
    sqlite3* db = nullptr;
    sqlite3_open_v2(QFile::encodeName(file).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    QStringList rows;
    sqlite3_stmt* stmt = nullptr;
    // quote() keeps the stored type visible: the text '1' and the number 1 come out differently,
    // and NULL comes out as a word instead of turning the whole joined string into NULL. The rowid
    // is included so that a row deleted and written again is noticed even with equal values.
    const char* sql =
        "SELECT (SELECT sql FROM sqlite_master WHERE name = 'SCHEDULE') UNION ALL "
        "SELECT rowid || '|' || quote([Number]) || '|' || quote([NPower]) || '|' || "
        "quote([StartDate]) || '|' || quote([EndDate]) || '|' || quote([Time]) || '|' || "
        "quote([Power]) || '|' || quote([ExecDate]) || '|' || quote([Exec]) FROM SCHEDULE";
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK) {
        while (sqlite3_step(stmt) == SQLITE_ROW)
            rows << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
    }
    // The statement has to go before the connection: sqlite3_close refuses to close while a
    // statement is still open. Finalizing the null statement left by a failed prepare does
    // nothing.
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return rows;
}

// Runs SQL on a connection of the test's own, as another program would.
bool RunSql(const QString& file, const char* sql)
{
    // Without the create flag a missing file is an error, not a new empty database. The connection
    // is closed before returning, so the write is committed and no lock is left for the store
    // under test.
    sqlite3* db = nullptr;
    sqlite3_open_v2(QFile::encodeName(file).constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
    const bool ok = sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

} // namespace

// A slot whose name ends in _data fills a table, and QtTest runs the slot of the same name once
// for each row. Cases that depend on local time hold a ZoneScope, and cases that store something
// take a file of their own from NewFile, so rows do not affect each other.
class TestRepeatRules : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    int m_files = 0;

    // Gives a path and creates nothing; the store makes the file when it opens it. The count goes
    // up at each call (s1.mdb, s2.mdb and so on), so a test run once per row starts from an empty
    // database each time.
    QString NewFile() { return m_dir.filePath(QStringLiteral("s%1.mdb").arg(++m_files)); }

private slots:
    // A week from Monday 2027-03-01 in Berlin (no clock change in it).
    void weekdaysTimes_data()
    {
        // Values in the rows below must follow the order and exact types of these columns, since
        // QFETCH asks for them by name and type.
        QTest::addColumn<int>("weekdays");
        QTest::addColumn<int>("secondOfDay");
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<QStringList>("expected");
        const QString week = QStringLiteral("2027-03-01T00:00:00+01:00");
        const QString weekEnd = QStringLiteral("2027-03-08T00:00:00+01:00");
        // 7 * 3600 + 1800 is 27000, 07:30 in Berlin, which is 06:30 UTC at +01:00. The mask 0x7f
        // has all seven day bits.
        QTest::newRow("daily 07:30") << 0x7f << 7 * 3600 + 1800 << week << weekEnd
                                     << QStringList{"2027-03-01T06:30:00Z", "2027-03-02T06:30:00Z",
                                                    "2027-03-03T06:30:00Z", "2027-03-04T06:30:00Z",
                                                    "2027-03-05T06:30:00Z", "2027-03-06T06:30:00Z",
                                                    "2027-03-07T06:30:00Z"};
        // 0x1f is bits 0 to 4, Monday to Friday; 86399 is the last second a day can have.
        QTest::newRow("weekdays 23:59:59") << 0x1f << 86399 << week << weekEnd
                                           << QStringList{"2027-03-01T22:59:59Z", "2027-03-02T22:59:59Z",
                                                          "2027-03-03T22:59:59Z", "2027-03-04T22:59:59Z",
                                                          "2027-03-05T22:59:59Z"};
        // 0x60 is bits 5 and 6. Midnight of Saturday 6 March in Berlin is still Friday 23:00 in
        // UTC, so this row fails if the weekday is taken from the UTC date.
        QTest::newRow("weekends midnight") << 0x60 << 0 << week << weekEnd
                                           << QStringList{"2027-03-05T23:00:00Z", "2027-03-06T23:00:00Z"};
        // 0x05 is bits 0 and 2, so the gap on Tuesday shows that the bits are read one by one and
        // not as a range.
        QTest::newRow("mon,wed noon") << 0x05 << 12 * 3600 << week << weekEnd
                                      << QStringList{"2027-03-01T11:00:00Z", "2027-03-03T11:00:00Z"};
        QTest::newRow("sunday only") << 0x40 << 18 * 3600 << week << weekEnd
                                     << QStringList{"2027-03-07T17:00:00Z"};
        // from is in, to is out.
        QTest::newRow("bounds") << 0x7f << 7 * 3600 + 1800 << QStringLiteral("2027-03-01T07:30:00+01:00")
                                << QStringLiteral("2027-03-03T07:30:00+01:00")
                                << QStringList{"2027-03-01T06:30:00Z", "2027-03-02T06:30:00Z"};
        // With from equal to to, the half-open span holds no moment, even though the rule runs
        // daily.
        QTest::newRow("empty span") << 0x7f << 7 * 3600 << week << week << QStringList{};
    }
    void weekdaysTimes()
    {
        QFETCH(int, weekdays);
        QFETCH(int, secondOfDay);
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(QStringList, expected);
        // Must be set before the moments are computed, because a rule's time of day is taken in
        // the process's zone.
        ZoneScope zone("Europe/Berlin");
        RepeatRule rule = ClockRule(uint8_t(weekdays), 0, 0);
        rule.secondOfDay = secondOfDay;
        // A clock rule needs no place, so none is given.
        const std::vector<RuleMoment> moments = RuleMomentsBetween(rule, At(from), At(to), std::nullopt);
        QCOMPARE(UtcList(moments), expected);
        // QDate counts Monday as 1 and Sunday as 7, hence the minus one. For the weekend midnight
        // row the day is Saturday, 6, which tests bit 5 (0x20) of 0x60, although the moment falls
        // on Friday in UTC.
        for (const RuleMoment& m : moments)
            QVERIFY(weekdays & (1 << (m.day.dayOfWeek() - 1)));
    }

    void datesAndDisabled_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("last");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QStringList>("days");
        // Both dates are inclusive, so the 3rd to the 5th gives three days.
        QTest::newRow("first and last") << "2027-03-03" << "2027-03-05" << true
                                        << QStringList{"2027-03-03", "2027-03-04", "2027-03-05"};
        // Without a last date the rule itself has no end; the list stops at the 7th because the
        // span asked for stops at midnight before the 8th.
        QTest::newRow("first only") << "2027-03-06" << "" << true << QStringList{"2027-03-06", "2027-03-07"};
        QTest::newRow("last only") << "" << "2027-03-01" << true << QStringList{"2027-03-01"};
        QTest::newRow("after the span") << "2027-04-01" << "" << true << QStringList{};
        QTest::newRow("disabled") << "" << "" << false << QStringList{};
    }
    void datesAndDisabled()
    {
        QFETCH(QString, first);
        QFETCH(QString, last);
        QFETCH(bool, enabled);
        QFETCH(QStringList, days);
        ZoneScope zone("Europe/Berlin");
        RepeatRule rule = ClockRule(kEveryWeekday, 9, 0);
        // An empty text leaves the date at its default, which has to mean no limit on that side.
        if (!first.isEmpty())
            rule.firstDate = QDate::fromString(first, Qt::ISODate);
        if (!last.isEmpty())
            rule.lastDate = QDate::fromString(last, Qt::ISODate);
        rule.enabled = enabled;
        QStringList got;
        for (const RuleMoment& m : RuleMomentsBetween(rule, At("2027-03-01T00:00:00+01:00"),
                                                      At("2027-03-08T00:00:00+01:00"), std::nullopt))
            got << m.day.toString(Qt::ISODate);
        QCOMPARE(got, days);
    }

    // Almanac figures, to two minutes: sunrise and sunset as the published
    // tables give them for these places and days; civil twilight as the
    // NOAA solar calculator gives it.
    void sunEvents_data()
    {
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<double>("latitude");
        QTest::addColumn<double>("longitude");
        QTest::addColumn<QString>("day");
        QTest::addColumn<int>("event");
        QTest::addColumn<QString>("expected");
        const int rise = int(SunEvent::Sunrise), set = int(SunEvent::Sunset);
        const int dawn = int(SunEvent::CivilDawn), dusk = int(SunEvent::CivilDusk);
        // Takes a place as one value and spreads it over two columns. An empty expected text means
        // that the event does not happen on that day.
        auto row = [](const char* name, const char* zone, const GeoLocation& at, const char* day, int event,
                      const char* expected) {
            QTest::newRow(name) << QByteArray(zone) << at.latitude << at.longitude << QString::fromLatin1(day)
                                << event << QString::fromLatin1(expected);
        };
        row("London June rise", "Europe/London", kLondon, "2027-06-21", rise, "2027-06-21T04:43:00+01:00");
        row("London June set", "Europe/London", kLondon, "2027-06-21", set, "2027-06-21T21:21:00+01:00");
        // Civil twilight is bounded by the sun's centre being 6 degrees below the horizon. On this
        // day that is 48 minutes before sunrise, 03:55 against 04:43, and the dusk row lies 48
        // minutes after sunset.
        row("London June dawn", "Europe/London", kLondon, "2027-06-21", dawn, "2027-06-21T03:55:00+01:00");
        row("London June dusk", "Europe/London", kLondon, "2027-06-21", dusk, "2027-06-21T22:09:00+01:00");
        row("London December rise", "Europe/London", kLondon, "2027-12-21", rise, "2027-12-21T08:04:00Z");
        row("London December set", "Europe/London", kLondon, "2027-12-21", set, "2027-12-21T15:53:00Z");
        row("New York June rise", "America/New_York", kNewYork, "2027-06-21", rise, "2027-06-21T05:25:00-04:00");
        // After midnight UTC: the next UTC day's, found for this local day.
        row("New York June set", "America/New_York", kNewYork, "2027-06-21", set, "2027-06-21T20:31:00-04:00");
        row("New York December rise", "America/New_York", kNewYork, "2027-12-21", rise, "2027-12-21T07:17:00-05:00");
        row("New York December set", "America/New_York", kNewYork, "2027-12-21", set, "2027-12-21T16:32:00-05:00");
        // Before midnight UTC of the day before.
        row("Sydney December rise", "Australia/Sydney", kSydney, "2027-12-21", rise, "2027-12-21T05:41:00+11:00");
        row("Sydney December set", "Australia/Sydney", kSydney, "2027-12-21", set, "2027-12-21T20:05:00+11:00");
        // The UTC date is the day before here too: 07:00 at +10:00 is 21:00 UTC on 20 June.
        row("Sydney June rise", "Australia/Sydney", kSydney, "2027-06-21", rise, "2027-06-21T07:00:00+10:00");
        row("Sydney June set", "Australia/Sydney", kSydney, "2027-06-21", set, "2027-06-21T16:54:00+10:00");
        row("Tromso equinox rise", "Europe/Oslo", kTromso, "2027-03-20", rise, "2027-03-20T05:44:00+01:00");
        row("Tromso equinox set", "Europe/Oslo", kTromso, "2027-03-20", set, "2027-03-20T18:00:00+01:00");
        // Polar night: no sunrise, but the sun climbs above -6 degrees at noon.
        row("Tromso December rise", "Europe/Oslo", kTromso, "2027-12-21", rise, "");
        row("Tromso December set", "Europe/Oslo", kTromso, "2027-12-21", set, "");
        row("Tromso December dawn", "Europe/Oslo", kTromso, "2027-12-21", dawn, "2027-12-21T09:31:00+01:00");
        // Midnight sun: neither crossing.
        row("Tromso June rise", "Europe/Oslo", kTromso, "2027-06-21", rise, "");
        row("Tromso June set", "Europe/Oslo", kTromso, "2027-06-21", set, "");
        row("Tromso June dusk", "Europe/Oslo", kTromso, "2027-06-21", dusk, "");
    }
    void sunEvents()
    {
        QFETCH(QByteArray, zone);
        QFETCH(double, latitude);
        QFETCH(double, longitude);
        QFETCH(QString, day);
        QFETCH(int, event);
        QFETCH(QString, expected);
        // The day is a date in local time, so the zone decides which sunrise or sunset belongs to
        // it.
        ZoneScope scope(zone);
        const std::optional<int64_t> moment =
            SunEventOn(SunEvent(event), QDate::fromString(day, Qt::ISODate), {latitude, longitude});
        // Returning here keeps At from being given an empty text below. value_or is used because
        // the message may be built even when the check passes, and there is then no value to read.
        if (expected.isEmpty()) {
            QVERIFY2(!moment, qPrintable(Utc(moment.value_or(0))));
            return;
        }
        QVERIFY(moment);
        // The expected figures are whole minutes, so an exact comparison is not possible; 120
        // seconds is the margin to either side.
        QVERIFY2(std::abs(*moment - At(expected)) <= 120,
                 qPrintable(QStringLiteral("%1, expected %2").arg(Utc(*moment), Utc(At(expected)))));
    }

    // A sun rule: the event plus its offset; days without the event are
    // skipped and reported, as is every sun day without a place.
    void sunRules_data()
    {
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<bool>("located");
        QTest::addColumn<double>("latitude");
        QTest::addColumn<double>("longitude");
        QTest::addColumn<int>("anchor");
        // Offsets are in minutes and signed, negative for before the event.
        QTest::addColumn<int>("offset");
        QTest::addColumn<int>("weekdays");
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<QStringList>("expected");  // moment (UTC) to two minutes, then "@" its day
        QTest::addColumn<QStringList>("skipped");
        const int sunrise = int(RuleAnchor::Sunrise), sunset = int(RuleAnchor::Sunset);
        // Sunset in London on this day is 15:53 UTC, and 30 minutes earlier gives 15:23.
        QTest::newRow("London sunset-30") << QByteArray("Europe/London") << true << kLondon.latitude
                                          << kLondon.longitude << sunset << -30 << 0x7f
                                          << "2027-12-21T00:00:00Z" << "2027-12-22T00:00:00Z"
                                          << QStringList{"2027-12-21T15:23:00Z@2027-12-21"} << QStringList{};
        // Twelve hours on lands on Tuesday; Monday's weekday and date decide.
        QTest::newRow("Monday's sunset+720 on Tuesday")
            << QByteArray("Europe/London") << true << kLondon.latitude << kLondon.longitude << sunset << 720
            << 0x01 << "2027-12-21T00:00:00Z" << "2027-12-22T00:00:00Z"
            << QStringList{"2027-12-21T03:53:00Z@2027-12-20"} << QStringList{};
        // The span ends at midnight before the 23rd, so three days are reported as skipped and the
        // 23rd is not.
        QTest::newRow("Tromso polar night") << QByteArray("Europe/Oslo") << true << kTromso.latitude
                                            << kTromso.longitude << sunrise << 0 << 0x7f
                                            << "2027-12-20T00:00:00+01:00" << "2027-12-23T00:00:00+01:00"
                                            << QStringList{}
                                            << QStringList{"2027-12-20", "2027-12-21", "2027-12-22"};
        QTest::newRow("Tromso midnight sun") << QByteArray("Europe/Oslo") << true << kTromso.latitude
                                             << kTromso.longitude << sunset << 15 << 0x7f
                                             << "2027-06-21T00:00:00+02:00" << "2027-06-22T00:00:00+02:00"
                                             << QStringList{} << QStringList{"2027-06-21"};
        // The zeros only fill the columns: located is false, so the test passes no place at all.
        // As coordinates, 0 and 0 would be a real point and give a sunrise.
        QTest::newRow("no place") << QByteArray("Europe/London") << false << 0.0 << 0.0 << sunrise << 0 << 0x7f
                                  << "2027-12-21T00:00:00Z" << "2027-12-23T00:00:00Z" << QStringList{}
                                  << QStringList{"2027-12-21", "2027-12-22"};
    }
    void sunRules()
    {
        QFETCH(QByteArray, zone);
        QFETCH(bool, located);
        QFETCH(double, latitude);
        QFETCH(double, longitude);
        QFETCH(int, anchor);
        QFETCH(int, offset);
        QFETCH(int, weekdays);
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(QStringList, expected);
        QFETCH(QStringList, skipped);
        ZoneScope scope(zone);
        RepeatRule rule;
        rule.anchor = RuleAnchor(anchor);
        rule.offsetMinutes = offset;
        rule.weekdays = uint8_t(weekdays);
        std::vector<QDate> skippedDays;
        // Having no place is expressed by an empty optional and not by special coordinates.
        const std::optional<GeoLocation> place =
            located ? std::optional<GeoLocation>(GeoLocation{latitude, longitude}) : std::nullopt;
        const std::vector<RuleMoment> moments = RuleMomentsBetween(rule, At(from), At(to), place, &skippedDays);
        // The sizes come first because the loop below indexes expected with the positions of
        // moments; a mismatch ends the test here instead of reading past the list.
        QCOMPARE(int(moments.size()), int(expected.size()));
        for (size_t i = 0; i < moments.size(); ++i) {
            // The two parts can name different dates. In the sunset+720 row the moment is 03:53 on
            // Tuesday the 21st, while the day is Monday the 20th, the day whose sunset was used.
            const QStringList parts = expected[int(i)].split(u'@');
            QVERIFY2(std::abs(moments[i].moment - At(parts[0])) <= 120, qPrintable(Utc(moments[i].moment)));
            QCOMPARE(moments[i].day.toString(Qt::ISODate), parts[1]);
        }
        QStringList skippedText;
        for (const QDate& day : skippedDays)
            skippedText << day.toString(Qt::ISODate);
        QCOMPARE(skippedText, skipped);
    }

    // A time in the hour skipped when clocks go forward runs just after the
    // jump; one in the hour repeated when they go back runs once, at its
    // first showing.
    void clockChanges_data()
    {
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QString>("time");
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<QStringList>("expected");
        // At 01:00 UTC the clocks go from 02:00 to 03:00, so 02:30 is never shown. Counted with
        // the old offset, 02:30 at +01:00 is 01:30 UTC, which the clocks show as 03:30.
        QTest::newRow("Berlin forward") << QByteArray("Europe/Berlin") << "02:30" << "2027-03-28T00:00:00+01:00"
                                        << "2027-03-29T00:00:00+02:00"
                                        << QStringList{Utc(At("2027-03-28T03:30:00+02:00"))};
        // 02:30 is shown twice, at 00:30 UTC (+02:00) and at 01:30 UTC (+01:00). One moment is
        // expected, the first.
        QTest::newRow("Berlin back") << QByteArray("Europe/Berlin") << "02:30" << "2027-10-31T00:00:00+02:00"
                                     << "2027-11-01T00:00:00+01:00"
                                     << QStringList{Utc(At("2027-10-31T02:30:00+02:00"))};
        // Three days running, one moment each: 00:30 UTC on the 30th and 31st, then 01:30 UTC on 1
        // November. The steps are 24 and 25 hours, so adding a fixed 86400 seconds per day would
        // fail here.
        QTest::newRow("Berlin around") << QByteArray("Europe/Berlin") << "02:30" << "2027-10-30T00:00:00+02:00"
                                       << "2027-11-02T00:00:00+01:00"
                                       << QStringList{Utc(At("2027-10-30T02:30:00+02:00")),
                                                      Utc(At("2027-10-31T02:30:00+02:00")),
                                                      Utc(At("2027-11-01T02:30:00+01:00"))};
        // Same rule with an offset west of UTC: 02:30 at -05:00 is 07:30 UTC, shown as 03:30 at
        // -04:00.
        QTest::newRow("New York forward") << QByteArray("America/New_York") << "02:30"
                                          << "2027-03-14T00:00:00-05:00" << "2027-03-15T00:00:00-04:00"
                                          << QStringList{Utc(At("2027-03-14T03:30:00-04:00"))};
        // The repeated hour here runs from 01:00 to 02:00, so the time is 01:30; the first showing
        // is 05:30 UTC and the second, not expected, 06:30 UTC.
        QTest::newRow("New York back") << QByteArray("America/New_York") << "01:30"
                                       << "2027-11-07T00:00:00-04:00" << "2027-11-08T00:00:00-05:00"
                                       << QStringList{Utc(At("2027-11-07T01:30:00-04:00"))};
    }
    void clockChanges()
    {
        QFETCH(QByteArray, zone);
        QFETCH(QString, time);
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(QStringList, expected);
        ZoneScope scope(zone);
        RepeatRule rule;
        QString error;
        // Fills in the anchor and time alone. The weekdays stay at their default, which has to
        // include Saturday, Sunday and Monday for the rows above to hold.
        QVERIFY2(ParseRuleWhen(time, &rule, &error), qPrintable(error));
        QCOMPARE(UtcList(RuleMomentsBetween(rule, At(from), At(to), std::nullopt)), expected);
    }

    void whenAndDaysText_data()
    {
        QTest::addColumn<QString>("when");
        QTest::addColumn<QString>("days");
        QTest::addColumn<QString>("whenShown");  // empty: refused
        QTest::addColumn<QString>("daysShown");
        QTest::newRow("HH:MM") << "07:30" << "daily" << "07:30:00" << "daily";
        QTest::newRow("HH:MM:SS") << "23:59:59" << "weekdays" << "23:59:59" << "weekdays";
        QTest::newRow("sunset-30") << "sunset-30" << "weekends" << "sunset-30" << "weekends";
        // Letter case does not matter on input, and the days are shown from Monday on, whatever
        // order they were given in.
        QTest::newRow("sunrise+15") << "Sunrise+15" << "sun,mon" << "sunrise+15" << "mon,sun";
        // A zero offset is left out of the shown text, and a list naming all seven days is shown
        // as the short word.
        QTest::newRow("dawn") << "dawn+0" << "mon,tue,wed,thu,fri,sat,sun" << "dawn" << "daily";
        // 720 minutes, twelve hours, is the largest offset taken; the next row goes one minute
        // further and is refused.
        QTest::newRow("dusk-720") << "dusk-720" << "fri" << "dusk-720" << "fri";
        QTest::newRow("offset too far") << "dusk-721" << "fri" << "" << "fri";
        QTest::newRow("hour 24") << "24:00" << "daily" << "" << "daily";
        QTest::newRow("noon word") << "noon" << "daily" << "" << "daily";
        // One unknown name refuses the whole list; the known day beside it is not kept.
        QTest::newRow("bad day") << "07:00" << "mon,funday" << "07:00:00" << "";
        QTest::newRow("no days") << "07:00" << "" << "07:00:00" << "";
    }
    void whenAndDaysText()
    {
        QFETCH(QString, when);
        QFETCH(QString, days);
        QFETCH(QString, whenShown);
        QFETCH(QString, daysShown);
        RepeatRule rule;
        QString error;
        // The two texts are judged separately, so a row with a bad time still checks its days. A
        // refused time must be quoted in the error, so that the user sees which text was meant.
        QCOMPARE(ParseRuleWhen(when, &rule, &error), !whenShown.isEmpty());
        if (!whenShown.isEmpty())
            QCOMPARE(RuleWhenText(rule), whenShown);
        else
            QVERIFY(error.contains(when));
        uint8_t mask = 0;
        QCOMPARE(ParseRuleDays(days, &mask, &error), !daysShown.isEmpty());
        if (!daysShown.isEmpty())
            QCOMPARE(RuleDaysText(mask), daysShown);
    }

    void jsonForms_data()
    {
        QTest::addColumn<QJsonObject>("input");
        QTest::addColumn<QString>("error");  // empty: taken, and it comes back as written
        // Leaves out weekdays, dates, name and switches, which shows that they are optional.
        QTest::newRow("time rule") << QJsonObject{{"output", "Power1"}, {"state", "ON"}, {"when", "07:30"}} << "";
        QTest::newRow("all fields")
            << QJsonObject{{"output", "Power2"}, {"state", "OFF"}, {"when", "sunset-30"},
                           {"weekdays", QJsonArray{"mon", "fri"}}, {"first", "2027-01-01"},
                           {"last", "2027-12-31"}, {"enabled", false}, {"catchUp", true}, {"name", "Porch"}}
            << "";
        QTest::newRow("anchor and offset")
            << QJsonObject{{"output", "Power1"}, {"state", "ON"}, {"anchor", "dawn"}, {"offset", 10}} << "";
        // The clock form split into two fields; the seconds have to survive, as the value is
        // compared in full.
        QTest::newRow("anchor and time")
            << QJsonObject{{"output", "Power1"}, {"state", "ON"}, {"anchor", "time"}, {"time", "06:00:05"}} << "";
        QTest::newRow("no when") << QJsonObject{{"output", "Power1"}, {"state", "ON"}} << "when";
        QTest::newRow("bad output") << QJsonObject{{"output", "Power3"}, {"state", "ON"}, {"when", "07:00"}}
                                    << "output";
        // An empty list is refused, whereas leaving the field out, as the first row does, is
        // accepted.
        QTest::newRow("no weekday") << QJsonObject{{"output", "Power1"}, {"state", "ON"}, {"when", "07:00"},
                                                   {"weekdays", QJsonArray{}}}
                                    << "weekday";
        QTest::newRow("first after last")
            << QJsonObject{{"output", "Power1"}, {"state", "ON"}, {"when", "07:00"}, {"first", "2027-02-01"},
                           {"last", "2027-01-01"}}
            << "first date";
        // Dates with slashes are what the schedule table's records use; rules take the ISO form
        // with hyphens and nothing is converted.
        QTest::newRow("bad date") << QJsonObject{{"output", "Power1"}, {"state", "ON"}, {"when", "07:00"},
                                                 {"first", "2027/02/01"}}
                                  << "first";
        // 65 characters, one more than the limit of 64 that the store's own refusal names.
        QTest::newRow("name too long")
            << QJsonObject{{"output", "Power1"}, {"state", "ON"}, {"when", "07:00"}, {"name", QString(65, u'x')}}
            << "name";
        // A number is not taken as a truth value, so 1 does not pass for true.
        QTest::newRow("enabled not bool")
            << QJsonObject{{"output", "Power1"}, {"state", "ON"}, {"when", "07:00"}, {"enabled", 1}} << "enabled";
    }
    void jsonForms()
    {
        QFETCH(QJsonObject, input);
        QFETCH(QString, error);
        RepeatRule rule;
        // A marker to show that a refused input leaves the caller's rule as it was, not half
        // filled in.
        rule.name = QStringLiteral("untouched");
        QString why;
        QCOMPARE(RuleFromJson(input, &rule, &why), error.isEmpty());
        if (!error.isEmpty()) {
            QVERIFY2(why.contains(error, Qt::CaseInsensitive), qPrintable(why));
            QCOMPARE(rule.name, QStringLiteral("untouched"));
            return;
        }
        const QJsonObject output = RuleToJson(rule);
        // Checks the fields that were given; the output may hold more. A clock rule's "when" comes
        // back under "time" with seconds added, so 07:30 is compared with the first five
        // characters of 07:30:00. A sun rule's "when" has to come back unchanged.
        for (auto it = input.begin(); it != input.end(); ++it) {
            if (it.key() == QLatin1String("when") && rule.anchor == RuleAnchor::Clock)
                QCOMPARE(output.value("time").toString().left(5), it.value().toString().left(5));
            else
                QCOMPARE(output.value(it.key()), it.value());
        }
        // The form written must itself be accepted and give the same form again, so a rule can be
        // read, sent back and stored without drifting.
        RepeatRule again;
        QVERIFY(RuleFromJson(output, &again, &why));
        QCOMPARE(RuleToJson(again), output);
    }

    // RULES comes beside an existing schedule and leaves it as it was.
    void rulesBesideSchedule()
    {
        const QString file = NewFile();
        {
            // The inner scope closes this store, so the table is on disk and the store opened
            // further down finds it as one left by an earlier run.
            CScheduleStore store;
            QVERIFY(store.OpenDatabase(file).ok());
            QVERIFY(store.OpenTable().ok());
            QVERIFY(store.AppendRecord({"Power1", "2027/01/01", "2027/01/09", "08:00:00", "ON"}).ok());
            QVERIFY(store.AppendRecord({"Power2", "2027/01/02", "2027/01/08", "09:00:00", "OFF"}).ok());
        }
        const QStringList before = ScheduleRows(file);
        QCOMPARE(before.size(), 4);  // the schema, the header and two records
        CScheduleStore store;
        QVERIFY(store.OpenDatabase(file).ok());
        QVERIFY(store.OpenTable().ok());
        // Works through the schedule store given to it, so RULES lands in the same database file
        // as SCHEDULE; that is why the schedule has to be compared afterwards.
        CRuleStore rules(store);
        QVERIFY(rules.OpenTable().ok());
        QVERIFY(rules.OpenTable().ok());  // once there, left alone
        RepeatRule rule = ClockRule(0x1f, 7, 30);
        // The rule is passed by pointer because its new id is written back into it; the delete
        // below depends on that.
        QVERIFY(rules.AddRule(&rule).ok());
        QVERIFY(rules.DeleteRule(rule.id).ok());
        QCOMPARE(ScheduleRows(file), before);
        // The count leaves out the header row, so it is 2 where ScheduleRows has 4 entries.
        QCOMPARE(store.GetRecordCount(), 2);
    }

    void storeOperations()
    {
        const QString file = NewFile();
        CScheduleStore store;
        QVERIFY(store.OpenDatabase(file).ok());
        QVERIFY(store.OpenTable().ok());
        CRuleStore rules(store);
        QVERIFY(rules.OpenTable().ok());
        int64_t version = 0, versionAfter = 0;
        // Taken after both tables exist and before the writes below, as the base for the two
        // version checks further down.
        QVERIFY(store.DataVersion(&version).ok());

        // Filled in with values that differ from one another, so that a column left out or swapped
        // shows up when the rule is read back. Output counts from 0, so 1 is the second one.
        RepeatRule first = ClockRule(0x1f, 7, 30, 15);
        first.output = 1;
        first.on = false;
        first.firstDate = QDate(2027, 1, 1);
        first.lastDate = QDate(2027, 12, 31);
        first.catchUp = true;
        first.name = QStringLiteral("Pump");
        // The opposite case: a sun rule with a negative offset and no dates or name, so the empty
        // values go through the table too.
        RepeatRule second;
        second.anchor = RuleAnchor::CivilDusk;
        second.offsetMinutes = -45;
        second.weekdays = 0x40;
        // The checks on this count ask for at least two more, one per write, and do not fix how
        // many changes a single write makes.
        uint64_t changes = store.ChangeCount();
        QVERIFY(rules.AddRule(&first).ok());
        QVERIFY(rules.AddRule(&second).ok());
        QVERIFY(first.id > 0 && second.id > first.id);
        QVERIFY(store.ChangeCount() >= changes + 2);

        std::vector<RepeatRule> read;
        QVERIFY(rules.ReadRules(&read).ok());
        QCOMPARE(int(read.size()), 2);
        // Comparing the JSON forms covers the fields they hold in one step, the id written back by
        // AddRule aside. The rules are expected in the order they were added.
        QCOMPARE(RuleToJson(read[0]), RuleToJson(first));
        QCOMPARE(RuleToJson(read[1]), RuleToJson(second));

        changes = store.ChangeCount();
        QVERIFY(rules.SetRuleEnabled(first.id, false).ok());
        QVERIFY(rules.SetLastRun(second.id, 1'800'000'000).ok());
        QVERIFY(store.ChangeCount() >= changes + 2);
        QVERIFY(rules.ReadRules(&read).ok());
        QVERIFY(!read[0].enabled);
        QCOMPARE(read[1].lastRun, int64_t(1'800'000'000));
        QVERIFY(rules.SetRuleEnabled(first.id, true).ok());
        QVERIFY(rules.ReadRules(&read).ok());
        QVERIFY(read[0].enabled);
        // This connection's own writes leave its data version; another's move it.
        QVERIFY(store.DataVersion(&versionAfter).ok());
        QCOMPARE(versionAfter, version);
        // The update has to hit a row, since a statement that changes nothing would not move the
        // version. Id 1 is the first rule added to this new table.
        QVERIFY(RunSql(file, "UPDATE RULES SET name = 'x' WHERE id = 1"));
        QVERIFY(store.DataVersion(&versionAfter).ok());
        QVERIFY(versionAfter != version);

        // An id that no rule has, to see how the operations treat a rule that is gone.
        const int64_t gone = second.id + 100;
        for (const StoreResult& result : {rules.DeleteRule(gone), rules.SetRuleEnabled(gone, true)}) {
            QVERIFY(!result.ok());
            QVERIFY(CScheduleStore::IsRecordGone(result));
        }
        // Unlike the two calls above, noting a run for a missing rule succeeds, so a caller whose
        // rule was deleted in the meantime gets no error.
        QVERIFY(rules.SetLastRun(gone, 5).ok());
        QVERIFY(rules.DeleteRule(first.id).ok());
        // Deleting the same id twice: the second call reports the record as gone instead of
        // quietly succeeding.
        QVERIFY(CScheduleStore::IsRecordGone(rules.DeleteRule(first.id)));
        QVERIFY(rules.ReadRules(&read).ok());
        QCOMPARE(int(read.size()), 1);
        QCOMPARE(read[0].id, second.id);
    }

    void refusedRules_data()
    {
        // The number picks the case in the switch of refusedRules, so rows and cases have to be
        // changed together. The message column is a piece of text the refusal must contain.
        QTest::addColumn<int>("field");
        QTest::addColumn<QString>("message");
        QTest::newRow("output") << 0 << "Power1 or Power2";
        QTest::newRow("no weekday") << 1 << "weekday";
        QTest::newRow("weekdays past Sunday") << 2 << "weekday";
        QTest::newRow("offset") << 3 << "offset";
        QTest::newRow("second of day") << 4 << "time";
        QTest::newRow("first after last") << 5 << "first date";
        QTest::newRow("long name") << 6 << "64";
        QTest::newRow("two-line name") << 7 << "one line";
    }
    void refusedRules()
    {
        QFETCH(int, field);
        QFETCH(QString, message);
        CScheduleStore store;
        QVERIFY(store.OpenDatabase(NewFile()).ok());
        CRuleStore rules(store);
        QVERIFY(rules.OpenTable().ok());
        // Starts from the defaults and spoils one thing, so the refusal can have one cause only;
        // checking the message then shows that it was refused for that cause.
        RepeatRule rule;
        switch (field) {
        case 0: rule.output = 2; break;
        case 1: rule.weekdays = 0; break;
        // Bit 7 belongs to no day, as Sunday is bit 6. The mask is not zero, so a check for an
        // empty mask alone would let it through.
        case 2: rule.weekdays = 0x80; break;
        case 3: rule.anchor = RuleAnchor::Sunset; rule.offsetMinutes = 721; break;
        // One past 86399, the last second of a day.
        case 4: rule.secondOfDay = 86400; break;
        case 5: rule.firstDate = QDate(2027, 2, 1); rule.lastDate = QDate(2027, 1, 31); break;
        case 6: rule.name = QString(65, u'n'); break;
        default: rule.name = QStringLiteral("a\nb"); break;
        }
        const StoreResult result = rules.AddRule(&rule);
        QVERIFY(!result.ok());
        QVERIFY2(result.message.contains(message), qPrintable(result.message));
        // A refusal must also leave the table empty, not just report an error.
        std::vector<RepeatRule> read;
        QVERIFY(rules.ReadRules(&read).ok());
        QVERIFY(read.empty());
    }

    // Rows written by hand with values no rule can have are left out and
    // named; the good ones still come.
    void junkRows()
    {
        const QString file = NewFile();
        {
            // Creates the empty table and closes it again, so the rows can be put in by hand past
            // the checks in AddRule.
            CScheduleStore store;
            QVERIFY(store.OpenDatabase(file).ok());
            CRuleStore rules(store);
            QVERIFY(rules.OpenTable().ok());
        }
        // Rows 2 to 7 have one bad value each and are named after it. SQLite keeps text that is
        // not a number even in an integer column, which is how 'seven' and 'never' get in. Row 8
        // is valid apart from its last_run.
        QVERIFY(RunSql(file,
                       "INSERT INTO RULES (id, output, state, weekdays, anchor, second_of_day, offset_minutes, "
                       "first_date, last_date, enabled, catch_up, name, last_run) VALUES "
                       "(1, 0, 1, 127, 'time', 3600, 0, NULL, NULL, 1, 0, 'good', 0), "
                       "(2, 5, 1, 127, 'time', 3600, 0, NULL, NULL, 1, 0, 'output', 0), "
                       "(3, 0, 1, 127, 'noon', 3600, 0, NULL, NULL, 1, 0, 'anchor', 0), "
                       "(4, 0, 1, 0, 'time', 3600, 0, NULL, NULL, 1, 0, 'weekdays', 0), "
                       "(5, 0, 1, 127, 'time', 3600, 0, '2027-13-01', NULL, 1, 0, 'date', 0), "
                       "(6, 0, 1, 127, 'time', 'seven', 0, NULL, NULL, 1, 0, 'text', 0), "
                       "(7, 0, 1, 127, 'sunset', 0, 9999, NULL, NULL, 1, 0, 'offset', 0), "
                       "(8, 1, 0, 3, 'dusk', 0, -20, NULL, NULL, 0, 1, 'good too', 'never')"));
        CScheduleStore store;
        QVERIFY(store.OpenDatabase(file).ok());
        CRuleStore rules(store);
        // The table is there already; opening it must keep the rows just inserted.
        QVERIFY(rules.OpenTable().ok());
        std::vector<RepeatRule> read;
        QVERIFY(rules.ReadRules(&read).ok());
        QCOMPARE(int(read.size()), 2);
        QCOMPARE(read[0].name, QStringLiteral("good"));
        QCOMPARE(read[1].name, QStringLiteral("good too"));
        // An unreadable last run does not cost the rule its place in the list; it counts as 0. Bad
        // values in the fields that decide when and what to switch do.
        QCOMPARE(read[1].lastRun, int64_t(0));
        QCOMPARE(read[1].offsetMinutes, -20);
        // The extra parentheses keep the macro from splitting the braced list at its commas. The
        // ids are expected in ascending order.
        QCOMPARE(rules.SkippedIds(), (std::vector<int64_t>{2, 3, 4, 5, 6, 7}));
    }
};

// Runs the tests on a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestRepeatRules)
#include "test_repeat_rules.moc"
