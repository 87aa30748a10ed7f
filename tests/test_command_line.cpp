/*
 * Checks how argument lists become a mode, option values or an error text, and how the paths given
 * there, the home folders and the folder of the executable decide where files go. A method ending
 * in _data fills a table, and Qt Test then runs the method of the same name once per row, so a new
 * case is normally just a new row. Parsing and the choice of locations work on values passed in.
 * The last two tests instead change the process environment and the permissions of a temporary
 * folder.
 */
#include "app/CommandLine.h"
#include "settings/FileLocations.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

using namespace quorvel;

// The program's options and where they put its files.
class TestCommandLine : public QObject {
    Q_OBJECT
private slots:
    void parse_data()
    {
        using Mode = CommandLine::Mode;
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("config");
        QTest::addColumn<QString>("dataDir");
        QTest::addColumn<bool>("error");
        // The mode travels as an int because the column is declared int, and Qt Test insists that
        // the added, fetched and compared types agree. A path left out is a null QString, which
        // compares equal to an empty one.
        const auto row = [](const char* tag, QStringList arguments, Mode mode, QString config = {},
                            QString dataDir = {}) {
            QTest::newRow(tag) << arguments << int(mode) << config << dataDir << false;
        };
        // The mode and the two paths are only fillers here: parse() returns once the error flag
        // has matched, before it looks at them.
        const auto bad = [](const char* tag, QStringList arguments) {
            QTest::newRow(tag) << arguments << 0 << QString() << QString() << true;
        };
        row("none", {}, Mode::Window);
        row("-h", {"-h"}, Mode::Help);
        // "--headless" with "--schedule-list" is refused further down as two modes, so help has to
        // be decided before that conflict is reported.
        row("--help beats the rest", {"--headless", "--schedule-list", "--help"}, Mode::Help);
        row("--version", {"--version"}, Mode::Version);
        // Covers both spellings of an option's value: as the next word and after an equals sign.
        row("both paths", {"--config", "a.ini", "--data-dir=/srv/q"}, Mode::Window, "a.ini", "/srv/q");
        row("headless", {"--headless", "--data-dir", "d"}, Mode::Headless, "", "d");
        row("list", {"--schedule-list", "--json"}, Mode::ScheduleList);
        row("add", {"--schedule-add", "Power1", "ON", "2026/12/18", "2026/12/20", "08:00:00"},
            Mode::ScheduleAdd);
        row("delete", {"--schedule-delete", "3"}, Mode::ScheduleDelete);
        row("delete all", {"--schedule-delete-all"}, Mode::ScheduleDeleteAll);
        row("web password", {"--set-web-password", "--config", "a.ini"}, Mode::SetWebPassword, "a.ini");
        row("web token", {"--web-token", "cron"}, Mode::WebToken);
        row("web token revoke", {"--web-token-revoke=cron"}, Mode::WebTokenRevoke);
        // 86400 is the longest pulse accepted and 1, in the next row, the shortest. The rejected
        // rows with 0 and 86401 sit just outside these limits, so a limit moved by one fails a
        // row.
        row("pulse", {"--pulse", "2", "86400", "--token", "t", "--url", "http://[::1]:8080"}, Mode::Pulse);
        row("pulse, shortest", {"--pulse", "1", "1", "--config", "a.ini"}, Mode::Pulse, "a.ini");
        row("rule list", {"--rule-list", "--json"}, Mode::RuleList);
        row("rule add", {"--rule-add", "Power1", "ON", "sunset-30", "--days", "mon,fri", "--catch-up"},
            Mode::RuleAdd);
        row("rule delete", {"--rule-delete", "4"}, Mode::RuleDelete);
        row("rule enable", {"--rule-enable=4"}, Mode::RuleEnable);
        row("rule disable", {"--rule-disable", "4", "--data-dir", "d"}, Mode::RuleDisable, "", "d");
        bad("unknown option", {"--bogus"});
        bad("config without value", {"--config"});
        bad("empty data dir", {"--data-dir="});
        bad("stray word", {"COM3"});
        bad("two modes", {"--headless", "--schedule-list"});
        // One word fewer than the accepted "add" row: the time is missing.
        bad("add short", {"--schedule-add", "Power1", "ON", "2026/12/18", "2026/12/20"});
        bad("cycle without headless", {"--cycle", "5,5"});
        bad("cycle one value", {"--headless", "--cycle", "5"});
        // The second value is large enough and the first is not, so a check that lets one good
        // value excuse the other would fail here.
        bad("cycle short", {"--headless", "--cycle", "3,7"});
        bad("cycle not a number", {"--headless", "--cycle", "abc"});
        bad("cycle fraction", {"--headless", "--cycle", "5.5,6"});
        bad("json without list", {"--headless", "--json"});
        bad("web token without name", {"--web-token"});
        // The same name on both sides does not reconcile them: each option picks its own mode.
        bad("web token and revoke", {"--web-token", "a", "--web-token-revoke", "a"});
        bad("pulse output 3", {"--pulse", "3", "5"});
        bad("pulse output 0", {"--pulse", "0", "5"});
        bad("pulse 0 s", {"--pulse", "1", "0"});
        bad("pulse 86401 s", {"--pulse", "1", "86401"});
        bad("pulse fraction", {"--pulse", "1", "1.5"});
        bad("pulse without seconds", {"--pulse", "1"});
        bad("pulse with a third word", {"--pulse", "1", "5", "x"});
        bad("pulse and headless", {"--pulse", "1", "5", "--headless"});
        // The token and the address are accepted only together with --pulse. This row tries one
        // beside another mode, the next row tries the other with no mode at all.
        bad("token without pulse", {"--headless", "--token", "t"});
        bad("url without pulse", {"--url", "http://127.0.0.1:8080"});
        bad("rule add short", {"--rule-add", "Power1", "ON"});
        bad("rule add long", {"--rule-add", "Power1", "ON", "07:00", "x"});
        bad("rule delete without id", {"--rule-delete"});
        bad("days without rule add", {"--rule-list", "--days", "daily"});
        bad("catch-up without rule add", {"--schedule-list", "--catch-up"});
        bad("json with rule add", {"--rule-add", "Power1", "ON", "07:00", "--json"});
        bad("rule and schedule", {"--rule-list", "--schedule-list"});
    }

    void parse()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, error);
        // The program's name goes in front because the parser takes the list in the form of argv,
        // where the first entry is not an option.
        const CommandLine line = ParseCommandLine(QStringList{"quorvel"} + arguments);
        // Compared in both directions: a bad row that parses fails here, and so does a good row
        // that yields an error text.
        QCOMPARE(!line.error.isEmpty(), error);
        if (error)
            return;
        QTEST(int(line.mode), "mode");
        QTEST(line.files.configFile, "config");
        QTEST(line.files.dataDir, "dataDir");
    }

    void parseValues()
    {
        // The blank after the comma is typed on purpose: "5, 7" must give "7" without it. The
        // values remain strings.
        const CommandLine cycle = ParseCommandLine({"quorvel", "--headless", "--cycle", "5, 7"});
        QCOMPARE(cycle.cycleSeconds1, QString("5"));
        QCOMPARE(cycle.cycleSeconds2, QString("7"));
        // A --cycle that was given but cannot be used says what is wrong with it.
        for (const char* typed : {"5", "abc", "5,x", "5,6,7"}) {
            const QString error = ParseCommandLine({"quorvel", "--headless", "--cycle", typed}).error;
            QVERIFY2(error.startsWith("--cycle needs two whole numbers S1,S2"), qPrintable(error));
        }
        // "3,7" is well formed but too small, so it gets a different message from the malformed
        // values above.
        QCOMPARE(ParseCommandLine({"quorvel", "--headless", "--cycle", "3,7"}).error,
                 QString("--cycle: S1 and S2 must each be at least 5 (Timer1 < 5 && Timer2 < 5 ?!)"));
        const CommandLine add = ParseCommandLine(
            {"quorvel", "--schedule-add", "Power2", "OFF", "2026/12/18", "2026/12/20", "08:00:00"});
        QCOMPARE(add.scheduleEntry,
                 QStringList({"Power2", "OFF", "2026/12/18", "2026/12/20", "08:00:00"}));
        QCOMPARE(ParseCommandLine({"quorvel", "--schedule-delete", "12"}).schedulePosition,
                 QString("12"));
        QVERIFY(ParseCommandLine({"quorvel", "--schedule-list", "--json"}).json);
        QCOMPARE(ParseCommandLine({"quorvel", "--web-token-revoke", "cron"}).webTokenName, QString("cron"));
        // Output and seconds arrive as numbers, already checked against their ranges, while token
        // and address are handed on as typed.
        const CommandLine pulse =
            ParseCommandLine({"quorvel", "--pulse", "2", "30", "--token", "qvt_x", "--url", "http://h:1"});
        QCOMPARE(pulse.pulseOutput, 2);
        QCOMPARE(pulse.pulseSeconds, 30);
        QCOMPARE(pulse.token, QString("qvt_x"));
        QCOMPARE(pulse.url, QString("http://h:1"));
        const CommandLine rule = ParseCommandLine({"quorvel", "--rule-add", "Power2", "OFF", "sunrise+15", "--days",
                                                   "weekends", "--from", "2027-01-01", "--until", "2027-02-01",
                                                   "--name", "Porch", "--catch-up"});
        // Only the three words belonging to --rule-add are collected, in the order typed. The
        // options after them, and their values, must not end up in this list.
        QCOMPARE(rule.ruleWords, QStringList({"Power2", "OFF", "sunrise+15"}));
        QCOMPARE(rule.ruleDays, QString("weekends"));
        QCOMPARE(rule.ruleFrom, QString("2027-01-01"));
        QCOMPARE(rule.ruleUntil, QString("2027-02-01"));
        QCOMPARE(rule.ruleName, QString("Porch"));
        QVERIFY(rule.ruleCatchUp);
        // The flag stays false unless the option is given.
        QVERIFY(!ParseCommandLine({"quorvel", "--rule-add", "Power2", "OFF", "07:00"}).ruleCatchUp);
        // The three options select different modes but deliver the id through the same field.
        for (const char* option : {"--rule-delete", "--rule-enable", "--rule-disable"})
            QCOMPARE(ParseCommandLine({"quorvel", option, "9"}).ruleId, QString("9"));
    }

    void locations_data()
    {
        QTest::addColumn<bool>("installed");
        QTest::addColumn<QString>("config");
        QTest::addColumn<QString>("dataDir");
        QTest::addColumn<QString>("settingsFile");
        QTest::addColumn<QString>("dataFolder");
        // Relative options are resolved against the working directory, so the expected paths are
        // built from it at run time. "data/../d" must come out as the working directory plus "/d",
        // with the dots resolved.
        const QString cwd = QDir::currentPath();
        // Empty: the executable's name rule, and the working directory.
        QTest::newRow("build tree") << false << "" << "" << "" << "";
        QTest::newRow("installed") << true << "" << "" << "/home/u/.config/quorvel/MV4613.ini"
                                   << "/home/u/.local/share/quorvel";
        QTest::newRow("build tree, options") << false << "/etc/q.ini" << "/srv/q" << "/etc/q.ini" << "/srv/q";
        QTest::newRow("installed, options") << true << "/etc/q.ini" << "/srv/q" << "/etc/q.ini" << "/srv/q";
        QTest::newRow("installed, relative options") << true << "q.ini" << "data/../d" << cwd + "/q.ini"
                                                     << cwd + "/d";
        // Each path falls back by itself: a given settings file leaves the data folder at its
        // installed default.
        QTest::newRow("installed, config only") << true << "/etc/q.ini" << "" << "/etc/q.ini"
                                                << "/home/u/.local/share/quorvel";
    }

    void locations()
    {
        QFETCH(bool, installed);
        QFETCH(QString, config);
        QFETCH(QString, dataDir);
        // The two home folders are passed in as fixed text, so the rows give the same result
        // whoever runs the test.
        const FileLocations chosen = ChooseFileLocations(installed, {config, dataDir},
                                                         "/home/u/.config", "/home/u/.local/share");
        QTEST(chosen.settingsFile, "settingsFile");
        QTEST(chosen.dataFolder, "dataFolder");
    }

    void xdgFoldersTakeOnlyAbsolutePaths()
    {
        // Three rules in one go: an absolute path is taken, its trailing slash is dropped ("/cfg/"
        // gives "/cfg"), and a relative one is ignored in favour of the default below HOME. The
        // variables stay changed for the rest of the process.
        qputenv("HOME", "/home/u");
        qputenv("XDG_CONFIG_HOME", "/cfg/");
        qputenv("XDG_DATA_HOME", "relative/data");
        QCOMPARE(ConfigHome(), QString("/cfg"));
        QCOMPARE(DataHome(), QString("/home/u/.local/share"));
    }

    void unwritableFolderIsInstalled()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // No file of this name is created. The answer changes with the write permission of the
        // folder alone.
        const QString exe = dir.filePath("quorvel");
        QVERIFY(!IsInstalledCopy(exe));
        // Root may write despite the permission bits, so the second half could not show an
        // unwritable folder. The writable case above has been checked by then.
        if (::geteuid() == 0)
            QSKIP("root may write any folder");
        QVERIFY(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner));
        QVERIFY(IsInstalledCopy(exe));
        // Gives the write permission back before dir goes out of scope and removes the folder.
        QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
};

QTEST_APPLESS_MAIN(TestCommandLine)
#include "test_command_line.moc"
