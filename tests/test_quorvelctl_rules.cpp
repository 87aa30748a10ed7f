// quorvelctl's rules as plain functions: reading a status record from its
// fixed fields (commas and cut names in the user name), keeping the longer of
// a board's names, the command line (--count, the ports requests go to), and
// how set and watch conclude.

#include "net/ApiClient.h"
#include "net/RemoteRecords.h"
#include "tools/quorvelctl/CtlApi.h"
#include "tools/quorvelctl/CtlOptions.h"
#include "tools/quorvelctl/CtlOutput.h"
#include "tools/quorvelctl/CtlProgress.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>

#include <QtTest>

using namespace quorvel;
using namespace quorvel::ctl;

namespace {

// The MAC is given with hyphens; records carry it as twelve bare digits, which is what the tests
// compare deviceDigits with.
const QString kMac = QStringLiteral("00-1A-2B-3C-4D-5E");

// Forms of a record in the tables: status A, status B, change notification.
enum Kind { StatusA, StatusB, Change };

// Builds the record with the functions of the remote namespace instead of literal bytes, so
// building and reading are checked against each other. The form matters only for the two status
// kinds.
QByteArray RecordOf(Kind kind, const remote::BoardStates& states, const QString& user)
{
    if (kind == Change)
        return remote::ChangeNotification(kMac, states, user);
    return remote::StatusRecord(kMac, states, user,
                                kind == StatusA ? remote::StatusForm::A : remote::StatusForm::B);
}

// Everything but StatusA maps to form B, so a change notification is read back as form B.
remote::StatusForm FormOf(Kind kind)
{
    return kind == StatusA ? remote::StatusForm::A : remote::StatusForm::B;
}

// Fills up to 60 bytes with NULs. The text must not be longer than that, or the count goes
// negative; the longest one used here has 59 bytes.
QByteArray Padded(const QByteArray& text)
{
    return text + QByteArray(60 - text.size(), '\0');
}

// A board as quorvelctl keeps it. Only Power1 can be set, which is enough to tell from the result
// of a merge which of two views the states came from.
BoardView View(const QString& user, bool cut, bool power1 = false)
{
    BoardView view;
    view.mac = kMac;
    view.states.power1 = power1 ? 1 : 0;
    view.userName = user;
    view.userCut = cut;
    return view;
}

// A report with just what CSetProgress is given to judge by here: whether it is a change
// notification, and the two outputs. MAC and user name keep their defaults.
remote::StatusReport Record(bool change, bool power1, bool power2)
{
    remote::StatusReport record;
    record.change = change;
    record.states.power1 = power1 ? 1 : 0;
    record.states.power2 = power2 ? 1 : 0;
    return record;
}

// The outcome of one parse. The options are kept for a refused command line as well, because
// commandLine() checks the count in that case too.
struct Parsed {
    bool ok = false;
    Options options;
    std::string error;
};

Parsed Parse(const QStringList& words)
{
    // The first word stands for the program name, as in a real argv. This vector owns the
    // characters that argv points to, so it has to stay in place until ParseOptions returns.
    std::vector<QByteArray> bytes{"quorvelctl"};
    for (const QString& word : words)
        bytes.push_back(word.toLocal8Bit());
    std::vector<char*> argv;
    // The loop goes by reference: data() of a copy would point into a buffer that is gone after
    // the iteration. It also gives the writable char* that argv is made of.
    for (QByteArray& b : bytes)
        argv.push_back(b.data());
    Parsed parsed;
    parsed.ok = ParseOptions(int(argv.size()), argv.data(), &parsed.options, &parsed.error);
    return parsed;
}

} // namespace

// Test functions come with a _data function that fills their table; the test body then runs once
// for each row. The tests share no members. What could carry over from one to another is the
// token's environment variable, which urlCommandLine() removes when it ends.
class TestQuorvelctlRules : public QObject {
    Q_OBJECT

private slots:
    // Records as the service builds them, read back as a peer on a port of
    // the record's form reads them.
    void readsFixedFields_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("power1");
        QTest::addColumn<int>("power2");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("read");
        QTest::addColumn<bool>("cut");

        const QString eleven = QStringLiteral("abcdefghijk");
        const QString twelve = QStringLiteral("abcdefghijkl");
        const QString long20 = QStringLiteral("abcdefghijklmnopqrst");
        struct Row {
            const char* name;
            Kind kind;
            int power1, power2;
            // The name put into the record, and the name that has to come out. In "20 cut in A",
            // twenty letters go in and the first twelve come back.
            QString user, read;
            // Means that the name may have been cut, not that it was. Twelve letters in form B
            // come back complete but flagged, since a full field looks the same for a longer name.
            // In form A the comma after the name tells: with 11 letters it still fits, with 12 it
            // is lost. A change has room for 10 bytes, and a two-digit Power2 takes one byte more
            // from the name.
            bool cut;
        } rows[] = {
            {"admin, A", StatusA, 1, 0, "admin", "admin", false},
            {"admin, B", StatusB, 0, 1, "admin", "admin", false},
            {"admin, change", Change, 1, 1, "admin", "admin", false},
            {"empty name, A", StatusA, 0, 0, "", "", false},
            {"empty name, B", StatusB, 0, 0, "", "", false},
            {"comma, A", StatusA, 1, 0, "a,b", "a,b", false},
            {"comma, B", StatusB, 1, 0, "a,b", "a,b", false},
            {"comma, change", Change, 1, 0, "a,b", "a,b", false},
            {"trailing comma, A", StatusA, 0, 0, "ab,", "ab,", false},
            {"only commas, B", StatusB, 0, 0, ",,,", ",,,", false},
            {"11 fill A with its comma", StatusA, 0, 0, eleven, eleven, false},
            {"11 leave a NUL in B", StatusB, 0, 0, eleven, eleven, false},
            {"12 lose the comma of A", StatusA, 0, 0, twelve, twelve, true},
            {"12 fill B", StatusB, 0, 0, twelve, twelve, true},
            {"20 cut in A", StatusA, 0, 0, long20, twelve, true},
            {"20 cut in B", StatusB, 0, 0, long20, twelve, true},
            {"9 in a change", Change, 0, 0, "abcdefghi", "abcdefghi", false},
            {"10 fill a change", Change, 0, 0, "abcdefghij", "abcdefghij", true},
            {"20 cut in a change", Change, 0, 0, long20, "abcdefghij", true},
            {"commas cut, B", StatusB, 0, 0, "a,b,c,d,e,f,g,h", "a,b,c,d,e,f,", true},
            // "é" is two bytes: the cut splits the second of its kind.
            {"split character dropped", StatusB, 0, 0, "abcdefghijké", "abcdefghijk", true},
            {"whole character kept", StatusB, 0, 0, "abcdefghijé", "abcdefghijé", true},
            {"two-digit Power2", StatusB, 1, 10, "admin", "admin", false},
            {"two-digit Power2 shifts the cut", StatusB, 0, 10, twelve, "abcdefghijk", true},
        };
        // The kind travels through the table as an int and is cast back in the test.
        for (const Row& r : rows)
            QTest::newRow(r.name) << int(r.kind) << r.power1 << r.power2 << r.user << r.read
                                  << r.cut;
    }

    void readsFixedFields()
    {
        QFETCH(int, kind);
        QFETCH(int, power1);
        QFETCH(int, power2);
        QFETCH(QString, user);
        QFETCH(QString, read);
        QFETCH(bool, cut);
        // The first input is on and the second off, so a reader that swapped the two would be
        // noticed.
        const remote::BoardStates states{power1, power2, true, false};
        const QByteArray record = RecordOf(Kind(kind), states, user);
        const std::optional<remote::StatusFields> fields =
            remote::ReadStatusFields(record, FormOf(Kind(kind)));
        // Has to come before the comparisons: a failing QVERIFY returns, so an empty optional is
        // not dereferenced below.
        QVERIFY(fields);
        // The hyphens of kMac are gone, the order and the upper case of the digits stay.
        QCOMPARE(fields->report.deviceDigits, QByteArray("001A2B3C4D5E"));
        QCOMPARE(fields->report.states.power1, power1);
        QCOMPARE(fields->report.states.power2, power2);
        QVERIFY(fields->report.states.input1On);
        QVERIFY(!fields->report.states.input2On);
        QCOMPARE(fields->report.change, kind == Change);
        QCOMPARE(fields->report.userName, read);
        QCOMPARE(fields->userCut, cut);
    }

    void refusesOtherTexts_data()
    {
        QTest::addColumn<QByteArray>("record");
        // A well-formed status record of 54 bytes, 48 of them before the name. The rows further
        // down each break it in one place, so a refusal can be put down to that one change.
        const QByteArray good = "001A2B3C4D5E,00000001,2,00000001,2,0046133C4D5E,admin,";
        QTest::newRow("discovery request") << QByteArray("GETPOWER");
        QTest::newRow("switch command") << QByteArray("setpower,001A2B3C4D5E,01");
        QTest::newRow("all NUL") << QByteArray(60, '\0');
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("credential") << remote::CredentialRecord(kMac, "admin", "40496213");
        // Works on a copy, so that each row starts from the intact text. The result is padded to
        // 60 bytes, which keeps a wrong length from being the reason for the refusal.
        const auto changed = [&](const char* from, const char* to) {
            return Padded(QByteArray(good).replace(from, to));
        };
        QTest::newRow("lower-case digits") << changed("1A2B", "1a2b");
        // An input digit may not be 2, although an output may show a number such as 10. The
        // pattern runs on into the next field because both groups hold the same digits; ",2,0046"
        // picks the second one.
        QTest::newRow("input 2") << changed(",00000001,2,0046", ",00000021,2,0046");
        // The field of eight characters shrinks to seven here and grows to thirteen in the next
        // row. One extra character is allowed, as the two-digit Power2 rows above show.
        QTest::newRow("one output digit") << changed(",00000001,2,0000", ",0000001,2,0000");
        QTest::newRow("seven output digits")
            << changed(",00000001,2,0000", ",0000001111111,2,0000");
        QTest::newRow("no comma before the name") << changed("4D5E,admin", "4D5Eadmin");
        // 40 bytes end inside the last twelve-digit field. The next row has that field complete
        // but stops at 47 bytes, just before the comma that must close it.
        QTest::newRow("cut in the fixed fields") << good.left(40);
        QTest::newRow("fixed fields with no end") << good.left(47);
    }

    void refusesOtherTexts()
    {
        QFETCH(QByteArray, record);
        // Neither form may accept the text, so being lenient in one of them is enough to fail.
        for (const auto form : {remote::StatusForm::A, remote::StatusForm::B})
            QVERIFY(!remote::ReadStatusFields(record, form));
    }

    // Every prefix of a record, and the record with any one byte changed, is
    // read or refused without harm; what is read holds twelve digits and no
    // more of a name than the record has room for.
    void neverBreaksOnChangedRecords()
    {
        // The first record has a comma inside the name. The second has a name of 14 letters, more
        // than a change can hold, so its name field is full.
        const remote::BoardStates states{1, 0, true, false};
        for (const QByteArray& record :
             {RecordOf(StatusA, states, "a,b"), RecordOf(Change, states, "abcdefghijklmn")}) {
            QList<QByteArray> changed;
            // Runs from the empty text up to and including the whole record. For 60 bytes that
            // makes 61 prefixes.
            for (qsizetype n = 0; n <= record.size(); ++n)
                changed << record.left(n);
            for (qsizetype i = 0; i < record.size(); ++i) {
                // Two bytes with a meaning in the format, a digit, a letter, the first byte of a
                // two-byte UTF-8 character, and a byte that does not occur in UTF-8. At 60 bytes
                // this gives 360 changed copies.
                for (const char c : {'\0', ',', '9', 'A', '\xC3', '\xFF'}) {
                    QByteArray r = record;
                    r[i] = c;
                    changed << r;
                }
            }
            for (const QByteArray& r : changed) {
                for (const auto form : {remote::StatusForm::A, remote::StatusForm::B}) {
                    if (const auto fields = remote::ReadStatusFields(r, form)) {
                        QCOMPARE(fields->report.deviceDigits.size(), 12);
                        // 12 is the larger of the two name limits (12 for a status, 10 for a
                        // change), so the bound holds whichever kind the changed bytes are taken
                        // for.
                        QVERIFY(fields->report.userName.size() <= 12);
                    }
                }
            }
        }
    }

    // Device digits that begin with "34" do not make a status record a
    // change notification, nor the other way round.
    void digitsBeginningWith34()
    {
        // The same MAC goes out as a status record and as a change notification, and both are read
        // in form B, so only the record's own content can tell the two kinds apart.
        const QString mac = QStringLiteral("34-1A-2B-3C-4D-5E");
        const remote::BoardStates states{1, 0, false, false};
        const auto status =
            remote::ReadStatusFields(remote::StatusRecord(mac, states, "x", remote::StatusForm::B),
                                     remote::StatusForm::B);
        QVERIFY(status);
        QVERIFY(!status->report.change);
        QCOMPARE(status->report.deviceDigits, QByteArray("341A2B3C4D5E"));
        const auto change = remote::ReadStatusFields(remote::ChangeNotification(mac, states, "x"),
                                                     remote::StatusForm::B);
        QVERIFY(change);
        QVERIFY(change->report.change);
        QCOMPARE(change->report.deviceDigits, QByteArray("341A2B3C4D5E"));
    }

    // The known name stays, with its own cut mark, when the name read is cut and the known one
    // begins with it. In every other row the name read wins, even if it is shorter.
    void keepsTheLongerName_data()
    {
        QTest::addColumn<QString>("known");
        QTest::addColumn<bool>("knownCut");
        QTest::addColumn<QString>("read");
        QTest::addColumn<bool>("readCut");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<bool>("shownCut");
        QTest::newRow("change cuts the status name")
            << "abcdefghijkl" << true << "abcdefghij" << true << "abcdefghijkl" << true;
        QTest::newRow("whole name kept against its cut")
            << "abcdefghij" << false << "abcdefghij" << true << "abcdefghij" << false;
        // The known name does not begin with the longer one, so the new name is taken. It stays
        // marked as cut, because both readings were.
        QTest::newRow("longer cut replaces a shorter one")
            << "abcdefghij" << true << "abcdefghijkl" << true << "abcdefghijkl" << true;
        QTest::newRow("another cut name replaces it")
            << "abcdefghijkl" << true << "zyxwvutsrq" << true << "zyxwvutsrq" << true;
        // "abc" is the beginning of the known name too, but it was read whole, so it is a
        // different, shorter name and not a piece of the old one.
        QTest::newRow("a whole name replaces it")
            << "abcdefghijkl" << true << "abc" << false << "abc" << false;
        QTest::newRow("same whole name") << "admin" << false << "admin" << false << "admin"
                                         << false;
        QTest::newRow("comma name cut by a change")
            << "a,b,c,d,e,f" << true << "a,b,c,d,e," << true << "a,b,c,d,e,f" << true;
    }

    void keepsTheLongerName()
    {
        QFETCH(QString, known);
        QFETCH(bool, knownCut);
        QFETCH(QString, read);
        QFETCH(bool, readCut);
        QFETCH(QString, shown);
        QFETCH(bool, shownCut);
        // The newer record's states always win.
        const BoardView merged = Merged(View(known, knownCut, false), View(read, readCut, true));
        QCOMPARE(merged.userName, shown);
        QCOMPARE(merged.userCut, shownCut);
        // The known view has Power1 off and the newer one has it on, so 1 shows that the states
        // come from the newer record even where the older name was kept.
        QCOMPARE(merged.states.power1, 1);
    }

    // A cut name gets an ellipsis in the plain line only. The JSON keeps the bare name and says it
    // in userCut, so that a program reading it need not take the mark off again.
    void showsACutName_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<bool>("cut");
        QTest::addColumn<QString>("line");
        QTest::newRow("whole") << "a,b" << false
                               << "00-1A-2B-3C-4D-5E  Power1=off  Power2=off  Input1=off  "
                                  "Input2=off  user=a,b";
        QTest::newRow("cut") << "abcdefghijkl" << true
                             << QString::fromUtf8("00-1A-2B-3C-4D-5E  Power1=off  Power2=off  "
                                                  "Input1=off  Input2=off  user=abcdefghijkl…");
    }

    void showsACutName()
    {
        QFETCH(QString, user);
        QFETCH(bool, cut);
        QFETCH(QString, line);
        const BoardView view = View(user, cut);
        QCOMPARE(PlainLine(view, false), line);
        const QJsonObject json = JsonOf(view, false);
        QCOMPARE(json.value("user").toString(), user);
        QCOMPARE(json.value("userCut").toBool(), cut);
    }

    void commandLine_data()
    {
        QTest::addColumn<QStringList>("words");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("error");  // contained in the message
        QTest::addColumn<int>("count");
        QTest::addColumn<QList<int>>("ports");
        // Both the ports and their order are compared. Without --port a request goes to 15000
        // first and then to 14999.
        const QList<int> both{15000, 14999};
        QTest::newRow("defaults") << QStringList{"discover"} << true << "" << 0 << both;
        QTest::newRow("--port alone")
            << QStringList{"--port", "14999", "status", "001A2B3C4D5E"} << true << "" << 0
            << QList<int>{14999};
        // Naming a port that is among the defaults still narrows the requests to that one; 14999
        // is dropped.
        QTest::newRow("--port 15000 alone")
            << QStringList{"--port", "15000", "discover"} << true << "" << 0 << QList<int>{15000};
        QTest::newRow("count") << QStringList{"--count", "3", "watch"} << true << "" << 3 << both;
        // The largest value an int of 32 bits can hold. The row with 2147483648 checks the first
        // number above it.
        QTest::newRow("largest count") << QStringList{"--count", "2147483647", "watch"} << true
                                       << "" << 2147483647 << both;
        // Thirteen digits that mean 7: a number is too large by its value, not by the length of
        // its text.
        QTest::newRow("leading zeros") << QStringList{"--count", "0000000000007", "watch"} << true
                                       << "" << 7 << both;
        QTest::newRow("11 digits") << QStringList{"--count", "99999999999", "watch"} << false
                                   << "--count 99999999999 is too large" << 0 << both;
        QTest::newRow("one above the largest")
            << QStringList{"--count", "2147483648", "watch"} << false
            << "too large: quorvelctl counts to at most 2147483647" << 0 << both;
        // Also too long for a 64-bit integer, so the answer must not depend on the number fitting
        // a wider type first.
        QTest::newRow("50 digits") << QStringList{"--count", QString(50, u'9'), "watch"} << false
                                   << "is too large" << 0 << both;
        QTest::newRow("zero") << QStringList{"--count", "0", "watch"} << false
                              << "--count needs a whole number above 0" << 0 << both;
        QTest::newRow("negative") << QStringList{"--count", "-1", "watch"} << false
                                  << "--count needs a whole number above 0" << 0 << both;
        // Only digits are taken. Common conversion functions would accept "+1" as 1.
        QTest::newRow("sign") << QStringList{"--count", "+1", "watch"} << false
                              << "--count needs a whole number above 0" << 0 << both;
        QTest::newRow("words") << QStringList{"--count", "ten", "watch"} << false
                               << "--count needs a whole number above 0" << 0 << both;
        // The count itself is valid and is stored before the command turns out not to take one,
        // hence the 1 in a refused row.
        QTest::newRow("count off watch") << QStringList{"--count", "1", "discover"} << false
                                         << "--count applies only to watch" << 1 << both;
        QTest::newRow("-h") << QStringList{"-h"} << true << "" << 0 << both;
        QTest::newRow("--version") << QStringList{"--version"} << true << "" << 0 << both;
    }

    void commandLine()
    {
        QFETCH(QStringList, words);
        QFETCH(bool, ok);
        QFETCH(QString, error);
        QFETCH(int, count);
        QFETCH(QList<int>, ports);
        const Parsed parsed = Parse(words);
        QCOMPARE(parsed.ok, ok);
        QVERIFY2(QString::fromStdString(parsed.error).contains(error), parsed.error.c_str());
        // Checked for refused command lines too: a count that was not accepted leaves the default
        // 0. The ports are compared only for accepted ones, so their column does not matter in the
        // other rows.
        QCOMPARE(parsed.options.count, count);
        if (ok) {
            const std::vector<int> asked = RequestPorts(parsed.options);
            QCOMPARE(QList<int>(asked.begin(), asked.end()), ports);
        }
    }

    // --url: the commands of the JSON API, the token from --token or the
    // environment (the option first), and the UDP options refused with it.
    void urlCommandLine_data()
    {
        QTest::addColumn<QStringList>("words");
        QTest::addColumn<QByteArray>("environment");  // QUORVEL_TOKEN; null: unset
        QTest::addColumn<QString>("error");           // contained in the message; empty: taken
        QTest::addColumn<int>("output");
        QTest::addColumn<int>("seconds");
        QTest::addColumn<QString>("token");
        const QString url = "http://127.0.0.1:8080";
        // A default-constructed QByteArray is null, while QByteArray("") is empty but not null.
        // The test uses that to tell a variable that is not set from one set to nothing.
        const QByteArray unset;
        QTest::newRow("on") << QStringList{"--url", url, "--token", "t1", "on", "1"} << unset << "" << 1 << 0 << "t1";
        QTest::newRow("off, token from the environment")
            << QStringList{"--url", url, "off", "2"} << QByteArray("t2") << "" << 2 << 0 << "t2";
        QTest::newRow("option beats environment")
            << QStringList{"--url", url, "--token", "t1", "toggle", "2"} << QByteArray("t2") << "" << 2 << 0 << "t1";
        // The bounds of a pulse, 1 and 86400 seconds, are both accepted; 0 and 86401 further down
        // are refused. The longest one also goes with an https URL that has an IPv6 address, a
        // port and a slash at the end.
        QTest::newRow("pulse, shortest") << QStringList{"--url", url, "--token", "t", "pulse", "1", "1"} << unset << "" << 1 << 1 << "t";
        QTest::newRow("pulse, longest") << QStringList{"--url", "https://[::1]:8443/", "--token", "t", "pulse", "2", "86400"}
                                        << unset << "" << 2 << 86400 << "t";
        QTest::newRow("status") << QStringList{"--url", url, "--token", "t", "--json", "status"} << unset << "" << 0 << 0 << "t";
        QTest::newRow("status with a MAC") << QStringList{"--url", url, "--token", "t", "status", "001A2B3C4D5E"} << unset
                                           << "usage: quorvelctl --url URL status" << 0 << 0 << "";
        QTest::newRow("no token") << QStringList{"--url", url, "status"} << unset << "--url needs a token" << 0 << 0 << "";
        // A variable that is set but empty counts as no token and gives the same message as one
        // that is not set.
        QTest::newRow("empty environment") << QStringList{"--url", url, "status"} << QByteArray("") << "--url needs a token" << 0 << 0 << "";
        QTest::newRow("token without url") << QStringList{"--token", "t", "discover"} << unset << "--token goes with --url" << 0 << 0 << "";
        QTest::newRow("output 3") << QStringList{"--url", url, "--token", "t", "on", "3"} << unset << "the output is 1 or 2, not \"3\"" << 0 << 0 << "";
        QTest::newRow("output as word") << QStringList{"--url", url, "--token", "t", "off", "Power1"} << unset << "the output is 1 or 2" << 0 << 0 << "";
        QTest::newRow("pulse 0 s") << QStringList{"--url", url, "--token", "t", "pulse", "1", "0"} << unset
                                   << "from 1 to 86400, not \"0\"" << 0 << 0 << "";
        QTest::newRow("pulse 86401 s") << QStringList{"--url", url, "--token", "t", "pulse", "1", "86401"} << unset
                                       << "from 1 to 86400, not \"86401\"" << 0 << 0 << "";
        QTest::newRow("pulse without seconds") << QStringList{"--url", url, "--token", "t", "pulse", "1"} << unset
                                               << "usage: quorvelctl --url URL pulse N SECONDS" << 0 << 0 << "";
        QTest::newRow("UDP command") << QStringList{"--url", url, "--token", "t", "discover"} << unset
                                     << "unknown command with --url: discover" << 0 << 0 << "";
        // The scheme is required; an address with a port is not completed to http.
        QTest::newRow("not a URL") << QStringList{"--url", "127.0.0.1:8080", "--token", "t", "status"} << unset
                                   << "the URL must be http:// or https://" << 0 << 0 << "";
        QTest::newRow("ftp") << QStringList{"--url", "ftp://h", "--token", "t", "status"} << unset
                             << "the URL must be http:// or https://" << 0 << 0 << "";
        QTest::newRow("with --target") << QStringList{"--url", url, "--token", "t", "--target", "127.0.0.1", "status"}
                                       << unset << "--target does not go with --url" << 0 << 0 << "";
        QTest::newRow("with --show-login") << QStringList{"--url", url, "--token", "t", "--show-login", "status"}
                                           << unset << "--show-login does not go with --url" << 0 << 0 << "";
    }

    void urlCommandLine()
    {
        QFETCH(QStringList, words);
        QFETCH(QByteArray, environment);
        QFETCH(QString, error);
        QFETCH(int, output);
        QFETCH(int, seconds);
        QFETCH(QString, token);
        if (environment.isNull())
            qunsetenv(kApiTokenVariable);
        else
            qputenv(kApiTokenVariable, environment);
        // The guard runs on each way out, including the return of a failing check, so a token set
        // for one row cannot reach the next row or another test.
        const auto restore = qScopeGuard([] { qunsetenv(kApiTokenVariable); });
        const Parsed parsed = Parse(words);
        QCOMPARE(parsed.ok, error.isEmpty());
        QVERIFY2(QString::fromStdString(parsed.error).contains(error), parsed.error.c_str());
        // Output, seconds and token of a refused command line are not checked; the zeros and empty
        // texts in those rows only fill the columns.
        if (!parsed.ok)
            return;
        QCOMPARE(parsed.options.output, output);
        QCOMPARE(parsed.options.seconds, seconds);
        QCOMPARE(QString::fromStdString(parsed.options.token), token);
    }

    // What --url prints of the state: names, states, a running pulse with
    // the state it ends in, inputs and the board; control characters of a
    // name as "?".
    void showsApiState()
    {
        const QJsonObject state = QJsonDocument::fromJson(R"({
            "outputs": [{"number": 1, "name": "Kitchen\u001bpump", "state": "on",
                         "pulse": {"on": true, "remaining": 42, "ends": "2026-12-17T08:05:51Z"}},
                        {"number": 2, "name": "Power2", "state": "on",
                         "pulse": {"on": false, "remaining": 1, "ends": "2026-12-17T08:05:10Z"}}],
            "inputs": [{"number": 1, "name": "Input1", "state": "off"},
                       {"number": 2, "name": "Door", "state": "on"}],
            "board": {"port": "COM3", "state": "open"}})").object();
        // The word after "pulse:" is the state the output goes to when the pulse ends, the
        // opposite of the pulse's "on". Output 1 has "on": true with 42 s remaining, which gives
        // "off in 42 s". The "ends" time is not printed.
        QCOMPARE(ApiStateLines(state), (QStringList{"output 1  Kitchen?pump: on, pulse: off in 42 s",
                                                    "output 2  Power2: on, pulse: on in 1 s",
                                                    "input  1  Input1: off",
                                                    "input  2  Door: on",
                                                    "board     open (COM3)"}));
        // A copy in which insert() replaces whole members, so the inputs stay while the outputs
        // become a single one. A null pulse leaves only the state, and an empty port leaves out
        // the brackets after the board's state.
        QJsonObject idle = state;
        idle.insert("outputs", QJsonArray{QJsonObject{{"number", 1}, {"name", "Power1"}, {"state", "off"},
                                                      {"pulse", QJsonValue::Null}}});
        idle.insert("board", QJsonObject{{"port", ""}, {"state", "looking"}});
        QCOMPARE(ApiStateLines(idle).first(), QString("output 1  Power1: off"));
        QCOMPARE(ApiStateLines(idle).last(), QString("board     looking"));
    }

    void apiExitCodes_data()
    {
        QTest::addColumn<int>("failure");
        QTest::addColumn<int>("code");
        using F = ApiAnswer::Failure;
        QTest::newRow("answered") << int(F::None) << int(kExitOk);
        // No answer at all, whether nothing listens or the time ran out, shares one exit code. The
        // refusals share another, and so does an answer that is not the state: something did
        // reply, but not with what was asked for.
        QTest::newRow("nothing listens") << int(F::NotReached) << int(kExitNoAnswer);
        QTest::newRow("time-out") << int(F::TimedOut) << int(kExitNoAnswer);
        QTest::newRow("token refused") << int(F::TokenRefused) << int(kExitRefused);
        QTest::newRow("request refused") << int(F::Refused) << int(kExitRefused);
        QTest::newRow("not the state") << int(F::BadAnswer) << int(kExitRefused);
    }

    void apiExitCodes()
    {
        QFETCH(int, failure);
        QFETCH(int, code);
        ApiAnswer answer;
        answer.failure = ApiAnswer::Failure(failure);
        QCOMPARE(ExitCodeOf(answer), code);
    }

    void helpAndVersion()
    {
        // Help and version need no command. The table above checks only that such lines are
        // accepted, this test that the flag is set.
        QVERIFY(Parse({"-h"}).options.help);
        QVERIFY(Parse({"--help"}).options.help);
        QVERIFY(Parse({"--version"}).options.version);
        QVERIFY(QByteArray(UsageText()).contains("-h, --help"));
    }

    // set's records in the order they come: c change notification, s status
    // record before set asked, S status record after; then "+" for the states
    // asked for, "-" for others. The last column is the end: 0 confirmed at
    // that record, else the exit code when the time is up.
    void setConcludes_data()
    {
        QTest::addColumn<QStringList>("records");
        QTest::addColumn<int>("end");
        QTest::newRow("nothing") << QStringList{} << int(kExitNoAnswer);
        QTest::newRow("change with the states") << QStringList{"c+"} << 0;
        QTest::newRow("status after asking") << QStringList{"S+"} << 0;
        // The states match, but the record was sent before set asked, so it proves nothing about
        // the request. The exit code is the same as if nothing had come.
        QTest::newRow("status before asking") << QStringList{"s+"} << int(kExitNoAnswer);
        QTest::newRow("old status, then nothing") << QStringList{"s-"} << int(kExitNoAnswer);
        QTest::newRow("answered with others") << QStringList{"S-"} << int(kExitNotReached);
        QTest::newRow("change with others") << QStringList{"c-"} << int(kExitNotReached);
        // The first record would end in kExitNotReached if the time were up then. The change that
        // follows has the wanted states and confirms, which gives 0.
        QTest::newRow("others, then the states") << QStringList{"S-", "c+"} << 0;
        QTest::newRow("old status, then the change") << QStringList{"s-", "c+"} << 0;
    }

    void setConcludes()
    {
        QFETCH(QStringList, records);
        QFETCH(int, end);
        // Asks for Power1 on and Power2 off. A "+" record shows just that; a "-" record has both
        // outputs off.
        CSetProgress progress(true, false);
        // -1 stands for "not confirmed"; it is no exit code, so it cannot be mixed up with the 0
        // of a confirmation.
        int result = -1;
        for (const QString& r : records) {
            const bool wanted = r[1] == u'+';
            // The second argument says that the status came after asking, and is true only for
            // "S". A change notification is passed with false and still confirms if its states
            // match.
            const auto step = progress.Take(Record(r[0] == u'c', wanted, false), r[0] == u'S');
            if (step == CSetProgress::Step::Confirmed) {
                result = 0;
                break;
            }
            // A status from before asking is passed over whatever it shows, and ExitAtDeadline()
            // later treats it as no answer. Records with other states count as answers, which
            // makes the end kExitNotReached.
            QCOMPARE(step, r[0] == u's' ? CSetProgress::Step::Passed : CSetProgress::Step::Other);
        }
        QCOMPARE(result < 0 ? progress.ExitAtDeadline() : result, end);
    }

    void showsStates_data()
    {
        QTest::addColumn<int>("power1");
        QTest::addColumn<int>("power2");
        QTest::addColumn<bool>("on1");
        QTest::addColumn<bool>("on2");
        QTest::addColumn<bool>("shows");
        QTest::newRow("off off") << 0 << 0 << false << false << true;
        QTest::newRow("on off") << 1 << 0 << true << false << true;
        // Any number other than 0 is on, so comparing with 1 would be wrong here. Both outputs
        // have to match, as the two rows below check one at a time.
        QTest::newRow("byte 10 is on") << 10 << 1 << true << true << true;
        QTest::newRow("other Power2") << 1 << 1 << true << false << false;
        QTest::newRow("other Power1") << 0 << 0 << true << false << false;
    }

    void showsStates()
    {
        QFETCH(int, power1);
        QFETCH(int, power2);
        QFETCH(bool, on1);
        QFETCH(bool, on2);
        QFETCH(bool, shows);
        // The inputs are off in every row; it is the two outputs that are varied against the
        // states asked for.
        QCOMPARE(Shows(remote::BoardStates{power1, power2, false, false}, on1, on2), shows);
    }

    // A count of 0 means that none was given, and then one printed record is enough for success.
    // With a count, the full number is needed: 1 of 3 ends as no answer, 3 of 3 as success.
    void watchConcludes_data()
    {
        QTest::addColumn<int>("printed");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("code");
        QTest::newRow("nothing seen") << 0 << 0 << int(kExitNoAnswer);
        QTest::newRow("some seen") << 2 << 0 << int(kExitOk);
        QTest::newRow("fewer than counted") << 1 << 3 << int(kExitNoAnswer);
        QTest::newRow("nothing of a count") << 0 << 1 << int(kExitNoAnswer);
        QTest::newRow("all counted") << 3 << 3 << int(kExitOk);
    }

    void watchConcludes()
    {
        QFETCH(int, printed);
        QFETCH(int, count);
        QFETCH(int, code);
        QCOMPARE(WatchExitAtDeadline(printed, count), code);
    }
};

// The tests call plain functions and need no event loop, so this main creates no application
// object. The .moc file is included because the class with Q_OBJECT is defined in this source file
// and not in a header.
QTEST_APPLESS_MAIN(TestQuorvelctlRules)
#include "test_quorvelctl_rules.moc"
