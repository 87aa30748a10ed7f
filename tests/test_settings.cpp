/*
 * Checks how the settings in MV4613.ini are found, read, replaced by defaults and written back. A
 * typical test writes some file content, runs one reader over it and compares the values; where
 * writing matters, it compares the bytes of the file too. The login tests go through
 * SyncLoginSettings, which settles the stored name and password against the text in the boxes and
 * stores the password only in sealed form. The tests share one settings path and one message
 * recorder, which init resets, while the key folder is kept between tests.
 */
#include "core/MessageList.h"
#include "settings/HttpSettings.h"
#include "settings/InputLinks.h"
#include "settings/LocationSetting.h"
#include "settings/OutputNames.h"
#include "settings/PasswordProtector.h"
#include "settings/ProfileFile.h"
#include "settings/Settings.h"
#include "tests/TestSupport.h"

#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

using namespace quorvel;
using quorvel::test::ReadFile;
using quorvel::test::RecordedMessages;

class TestSettings : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    // Stands in for the program's message list. Tests count its lines to show that a problem is
    // told once, or not at all, so init has to clear it.
    RecordedMessages m_messages;

    QString IniPath() const { return m_dir.filePath("MV4613.ini"); }
    // Lies inside the temporary folder, so the tests that use it do not touch the key of the user
    // who runs them.
    QString KeyFolder() const { return m_dir.filePath("config/quorvel"); }
    // Each call makes a new protector over the same folder. A password sealed by the settings
    // object and opened by this one therefore shows that the key was stored on disk and found
    // again.
    CPasswordProtector Protector() const { return CPasswordProtector(KeyFolder()); }
    // Writes the content first and then points the settings at it. The second constructor argument
    // is the initial password, which applies when the file holds none that can be used.
    CSettings Settings(const QByteArray& content)
    {
        test::WriteFile(IniPath(), content);
        CSettings settings(Protector(), "40496213");
        settings.SetFilePath(IniPath());
        return settings;
    }
    QString StoredPassword() const
    {
        // Reads the raw text of the key, still sealed, with an empty default for a missing key.
        // The length limit of 1024 leaves room for sealed text, which is longer than the password.
        return CProfileFile(IniPath()).ReadString("GAE", "Password", {}, 1024);
    }

private slots:
    void init()
    {
        QFile::remove(IniPath());
        m_messages.lines.clear();
    }

    void settingsFileLiesBesideItsOwnExecutable_data()
    {
        QTest::addColumn<QString>("exe");
        QTest::addColumn<QString>("expected");
        // Only a file name that is exactly quorvel, in lower case and without an extension, puts
        // the settings beside the executable. The folder's name does not count, and otherwise the
        // bare name is used, which is relative to the working directory.
        QTest::newRow("own name") << "/opt/q/bin/quorvel" << "/opt/q/bin/MV4613.ini";
        QTest::newRow("other name") << "/opt/q/bin/quorvel-sim" << "MV4613.ini";
        QTest::newRow("name case") << "/opt/q/bin/Quorvel" << "MV4613.ini";
        QTest::newRow("windows name") << "/opt/q/bin/Quorvel.exe" << "MV4613.ini";
        QTest::newRow("folder named quorvel") << "/home/u/quorvel/tool" << "MV4613.ini";
        QTest::newRow("no path") << "Error" << "MV4613.ini";
        QTest::newRow("empty") << "" << "MV4613.ini";
    }

    void settingsFileLiesBesideItsOwnExecutable()
    {
        QFETCH(QString, exe);
        QFETCH(QString, expected);
        QCOMPARE(SettingsFilePath(exe), expected);
    }

    void runningProcessUsesWorkingDirectory()
    {
        // This test program is not named quorvel.
        QCOMPARE(SettingsFilePath(), QString("MV4613.ini"));
    }

    void syslogSettings_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("port");
        QTest::newRow("no file") << QByteArray() << false << "0.0.0.0" << "514";
        QTest::newRow("on") << QByteArray("[Syslog]\nsyslog_flag=1\nsyslog_IP=10.1.2.3\nsyslog_Port=1514\n")
                            << true << "10.1.2.3" << "1514";
        QTest::newRow("yes is off") << QByteArray("[Syslog]\nsyslog_flag=yes\n") << false << "0.0.0.0" << "514";
        QTest::newRow("01 is off") << QByteArray("[Syslog]\nsyslog_flag=01\n") << false << "0.0.0.0" << "514";
        QTest::newRow("0 is off") << QByteArray("[Syslog]\nsyslog_flag=0\n") << false << "0.0.0.0" << "514";
        QTest::newRow("empty values") << QByteArray("[Syslog]\r\nsyslog_flag=\r\nsyslog_IP=\r\nsyslog_Port=\r\n")
                                      << false << "0.0.0.0" << "514";
        // The flag is a 1 with twenty zeros after it: cut to its limit of 9 characters it is still
        // not the single 1 that turns syslog on. The 80 characters of address and port are cut to
        // 49.
        QTest::newRow("cut at limits")
            << QByteArray("[Syslog]\nsyslog_flag=1") + QByteArray(20, '0') + "\nsyslog_IP=" +
                   QByteArray(80, '9') + "\nsyslog_Port=" + QByteArray(80, '5') + "\n"
            << false << QString(49, '9') << QString(49, '5');
    }

    void syslogSettings()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, enabled);
        QFETCH(QString, address);
        QFETCH(QString, port);
        CSettings settings = Settings(content);
        settings.ReadSyslogSettings(m_messages);
        QCOMPARE(settings.SyslogEnabled(), enabled);
        QCOMPARE(settings.SyslogAddress(), address);
        QCOMPARE(settings.SyslogPort(), port);
        QVERIFY(settings.SyslogFlagText().size() <= 9);
        QCOMPARE(ReadFile(IniPath()), content);  // reading never writes
    }

    // Where quorvel --pulse finds the web server of the settings file.
    void localApiUrl_data()
    {
        QTest::addColumn<QByteArray>("http");  // lines of [HTTP]
        QTest::addColumn<QString>("url");
        // With no listen key the server is taken to be on the loopback address at port 8080.
        QTest::newRow("default") << QByteArray() << "http://127.0.0.1:8080";
        QTest::newRow("every IPv4 address") << QByteArray("listen=0.0.0.0:8443\n") << "http://127.0.0.1:8443";
        QTest::newRow("every IPv6 address") << QByteArray("listen=[::]:80\n") << "http://[::1]:80";
        QTest::newRow("one IPv6 address") << QByteArray("listen=[fd00::5]:8080\n") << "http://[fd00::5]:8080";
        QTest::newRow("a name") << QByteArray("listen=relay.lan:9000\n") << "http://relay.lan:9000";
        // https needs both the certificate and the key. With the certificate alone, two rows
        // further down, the URL stays http.
        QTest::newRow("TLS") << QByteArray("listen=0.0.0.0:8443\ntls_cert=/c.pem\ntls_key=/k.pem\n")
                             << "https://127.0.0.1:8443";
        QTest::newRow("certificate without key") << QByteArray("tls_cert=/c.pem\n") << "http://127.0.0.1:8080";
        // Port 0 lets the system pick a free port at the start, so the settings file cannot tell
        // which one it was. The URL is empty here, as it is for a port missing or above 65535.
        QTest::newRow("port chosen at the start") << QByteArray("listen=127.0.0.1:0\n") << "";
        QTest::newRow("no port") << QByteArray("listen=127.0.0.1\n") << "";
        QTest::newRow("IPv6 without port") << QByteArray("listen=[::1]\n") << "";
        QTest::newRow("port out of range") << QByteArray("listen=127.0.0.1:65536\n") << "";
    }

    void localApiUrl()
    {
        QFETCH(QByteArray, http);
        QFETCH(QString, url);
        QVERIFY(test::WriteFile(IniPath(), "[HTTP]\n" + http));
        QCOMPARE(LocalApiUrl(ReadHttpSettings(IniPath())), url);
    }

    // [HTTP] hosts: the names a request's Host may give besides the machine's.
    void httpHosts_data()
    {
        QTest::addColumn<QByteArray>("http");  // lines of [HTTP]
        QTest::addColumn<QStringList>("hosts");
        QTest::newRow("none") << QByteArray() << QStringList();
        QTest::newRow("one") << QByteArray("hosts=relays.example\n") << QStringList{"relays.example"};
        // The list is split at commas, blanks around a name are trimmed and empty entries are
        // dropped. A port that is part of an entry stays with it.
        QTest::newRow("several, spaces, empty ones")
            << QByteArray("hosts= relays.example , ,proxy.lan:443,\n")
            << QStringList{"relays.example", "proxy.lan:443"};
        QTest::newRow("any") << QByteArray("hosts=*\n") << QStringList{"*"};
    }

    void httpHosts()
    {
        QFETCH(QByteArray, http);
        QVERIFY(test::WriteFile(IniPath(), "[HTTP]\n" + http));
        // QTEST compares with the data column of that name directly, so hosts needs no QFETCH of
        // its own.
        QTEST(ReadHttpSettings(IniPath()).hosts, "hosts");
    }

    void pointNames_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QStringList>("names");  // Power1, Power2, Input1, Input2
        // These defaults are the fixed names themselves. They are also what a name falls back to
        // when nothing usable is left of it.
        const QStringList defaults{"Power1", "Power2", "Input1", "Input2"};
        const QByteArray long70 = QByteArray(70, 'x');
        QTest::newRow("no file") << QByteArray() << defaults;
        // Section and key names are matched without regard to case: [inputs] and NAME1 work like
        // [Inputs] and name1.
        QTest::newRow("all four")
            << QByteArray("[Outputs]\nname1=Kitchen pump\nname2=Hall light\n"
                          "[inputs]\nNAME1=Door\nname2=Window\n")
            << QStringList{"Kitchen pump", "Hall light", "Door", "Window"};
        QTest::newRow("one set, rest default")
            << QByteArray("[Outputs]\nname2=Fan\n") << QStringList{"Power1", "Fan", "Input1", "Input2"};
        // A pair of quotes around a value is taken off before the blanks are trimmed, so quoted
        // blanks leave nothing and the default applies.
        QTest::newRow("empty and blank give the default")
            << QByteArray("[Outputs]\nname1=\nname2=\"   \"\n[Inputs]\nname1=\"\"\n") << defaults;
        // Blanks at both ends go, tabs and blanks from outside ASCII included, while the three
        // between the words are kept as written.
        QTest::newRow("blanks trimmed, inner kept")
            << QByteArray("[Outputs]\nname1=\"  Pump   two \"\n[Inputs]\nname2=\t\xe3\x80\x80Gate\xc2\xa0\n")
            << QStringList{"Pump   two", "Power2", "Input1", "Gate"};
        // Only the control characters themselves are dropped, so the printable "[31m" after the
        // escape character stays. A name made of nothing else falls back to its default. The
        // literal is split before B because a hex escape would take the B as another digit.
        QTest::newRow("control characters dropped")
            << QByteArray("[Outputs]\nname1=Pu\x01mp\x1b[31m\nname2=A\x7f\xc2\x85" "B\tC\n"
                          "[Inputs]\nname1=\x02\x03\n")
            << QStringList{"Pump[31m", "ABC", "Input1", "Input2"};
        QTest::newRow("line separators dropped")
            << QByteArray("[Outputs]\nname1=One\xe2\x80\xa8Two\xe2\x80\xa9\n")
            << QStringList{"OneTwo", "Power2", "Input1", "Input2"};
        QTest::newRow("cut at 64 characters")
            << QByteArray("[Outputs]\nname1=") + long70 + "\n"
            << QStringList{QString(64, 'x'), "Power2", "Input1", "Input2"};
        // 64 characters, each two UTF-16 units: cut by characters, none split.
        QByteArray emoji;
        // Each of these characters takes four bytes in UTF-8 and two units in a QString. A limit
        // of 64 QString units would keep only 32 of them, and one counted in bytes only 16; the
        // expected name keeps 64 whole characters, which is 128 units.
        for (int i = 0; i < 70; ++i)
            emoji += "\xf0\x9f\x92\xa1";
        QString bulbs;
        for (int i = 0; i < 64; ++i)
            bulbs += QString::fromUtf8("\xf0\x9f\x92\xa1");
        QTest::newRow("cut by characters") << QByteArray("[Inputs]\nname1=") + emoji + "\n"
                                           << QStringList{"Power1", "Power2", bulbs, "Input2"};
        // The name is not escaped when it is read, so code that puts it into markup has to do so
        // itself. Quotes that do not enclose the whole value are part of the name.
        QTest::newRow("markup kept as text")
            << QByteArray("[Outputs]\nname1=<b>Pump</b> & \"co\"\n")
            << QStringList{"<b>Pump</b> & \"co\"", "Power2", "Input1", "Input2"};
        QTest::newRow("other sections and keys ignored")
            << QByteArray("[Output]\nname1=No\n[Outputs]\nname3=No\nname=No\n") << defaults;
    }

    void pointNames()
    {
        QFETCH(QByteArray, content);
        QFETCH(QStringList, names);
        // For empty content no file is written at all; init has removed the last one, so the row
        // tests a file that does not exist.
        if (!content.isEmpty())
            QVERIFY(test::WriteFile(IniPath(), content));
        const PointNames read = ReadPointNames(IniPath());
        QCOMPARE((QStringList{read.outputs[0], read.outputs[1], read.inputs[0], read.inputs[1]}),
                 names);
        // Looks an output up by its fixed name and gives the name from the settings. A fixed name
        // that does not exist gives an empty string, not a default.
        QCOMPARE(read.OutputNamed("Power2"), names[1]);
        QCOMPARE(read.OutputNamed("Power3"), QString());
    }

    // [Location]: both keys in range give the place; anything else none,
    // and a key that is there but unusable is named.
    void location_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("set");
        QTest::addColumn<double>("latitude");
        QTest::addColumn<double>("longitude");
        QTest::addColumn<QString>("problem");
        // The problem text stays empty whenever nothing is written wrongly: also for a missing
        // section or for one missing key, though the place is then not set. Only a key that is
        // there with an unusable value is reported.
        QTest::newRow("London") << QByteArray("[Location]\nlatitude=51.5074\nlongitude=-0.1278\n") << true
                                << 51.5074 << -0.1278 << "";
        // Both limits belong to the range, and blanks around a number are allowed.
        QTest::newRow("edges") << QByteArray("[Location]\nlatitude= -90 \nlongitude=180\n") << true << -90.0
                               << 180.0 << "";
        QTest::newRow("no section") << QByteArray("[Board]\nDeviceDir=/tmp\n") << false << 0.0 << 0.0 << "";
        QTest::newRow("longitude missing") << QByteArray("[Location]\nlatitude=10\n") << false << 0.0 << 0.0 << "";
        QTest::newRow("latitude past the pole")
            << QByteArray("[Location]\nlatitude=90.5\nlongitude=0\n") << false << 0.0 << 0.0
            << "[Location] latitude \"90.5\" is not a number from -90 to 90";
        QTest::newRow("longitude past the date line")
            << QByteArray("[Location]\nlatitude=0\nlongitude=-181\n") << false << 0.0 << 0.0
            << "[Location] longitude \"-181\" is not a number from -180 to 180";
        // Both keys are at fault, so both are named, joined by a semicolon. 51N is refused as a
        // whole instead of being read as 51, and nan is refused although number parsers commonly
        // accept it.
        QTest::newRow("not a number") << QByteArray("[Location]\nlatitude=51N\nlongitude=nan\n") << false << 0.0
                                      << 0.0
                                      << "[Location] latitude \"51N\" is not a number from -90 to 90; "
                                         "[Location] longitude \"nan\" is not a number from -180 to 180";
    }
    void location()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, set);
        QFETCH(double, latitude);
        QFETCH(double, longitude);
        QFETCH(QString, problem);
        QVERIFY(test::WriteFile(IniPath(), content));
        // Starts with a text that no row expects, so the reader has to write to it even when there
        // is no problem; leaving it alone on success would fail the comparison below.
        QString why = QStringLiteral("not written");
        const std::optional<LocationSetting> place = ReadLocationSetting(IniPath(), &why);
        QCOMPARE(place.has_value(), set);
        // The coordinates can be read only when a place was returned; the check before it has
        // already failed the test if that differs from what the row expects.
        if (place) {
            QCOMPARE(place->latitude, latitude);
            QCOMPARE(place->longitude, longitude);
        }
        QCOMPARE(why, problem);
    }

    // links: what Input1 and Input2 drive, as the value that names it.
    void inputLinks_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QStringList>("links");
        QTest::addColumn<QStringList>("problems");
        const QStringList none{"none", "none"};
        QTest::newRow("no file") << QByteArray() << none << QStringList();
        QTest::newRow("follow and toggle")
            << QByteArray("[Inputs]\nlink1=follow2\nlink2=toggle1\n")
            << QStringList{"follow2", "toggle1"} << QStringList();
        QTest::newRow("the other two")
            << QByteArray("[Inputs]\nlink1=toggle2\nlink2=follow1\n")
            << QStringList{"toggle2", "follow1"} << QStringList();
        // Values, like keys, are matched without regard to case, and blanks or quotes around them
        // do not matter.
        QTest::newRow("case and blanks")
            << QByteArray("[inputs]\nLINK1=  Follow1 \nlink2=\"NONE\"\n")
            << QStringList{"follow1", "none"} << QStringList();
        QTest::newRow("empty is none") << QByteArray("[Inputs]\nlink1=\n") << none << QStringList();
        // An unknown value turns into none and adds a problem that quotes it as written. toggle
        // without a number is unknown too, since it names no output.
        QTest::newRow("unknown values")
            << QByteArray("[Inputs]\nlink1=follow3\nlink2=toggle\n") << none
            << QStringList{"Inputs setting link1=follow3 is not none, follow1, follow2, toggle1 or "
                           "toggle2; none applies",
                           "Inputs setting link2=toggle is not none, follow1, follow2, toggle1 or "
                           "toggle2; none applies"};
        // The links are judged one by one: a bad link1 does not cost the good link2 its effect.
        QTest::newRow("one bad, the other kept")
            << QByteArray("[Inputs]\nlink1=on\nlink2=toggle2\n") << QStringList{"none", "toggle2"}
            << QStringList{"Inputs setting link1=on is not none, follow1, follow2, toggle1 or "
                           "toggle2; none applies"};
        QTest::newRow("other sections and keys ignored")
            << QByteArray("[Outputs]\nlink1=follow1\n[Inputs]\nlink3=follow1\nlink=toggle1\n")
            << none << QStringList();
    }

    void inputLinks()
    {
        QFETCH(QByteArray, content);
        QFETCH(QStringList, links);
        QFETCH(QStringList, problems);
        if (!content.isEmpty())
            QVERIFY(test::WriteFile(IniPath(), content));
        const InputLinksRead read = ReadInputLinks(IniPath());
        QStringList named;
        for (const InputLink& link : read.links) {
            // An output number of 0 goes with the mode None and with no other mode, so code can
            // test either of the two.
            QCOMPARE(link.output == 0, link.mode == LinkMode::None);
            // Turns each link back into the text of the setting, so the expected column can be
            // written the way the file is.
            named << (link.mode == LinkMode::None     ? QString("none")
                      : link.mode == LinkMode::Follow ? QString("follow%1").arg(link.output)
                                                      : QString("toggle%1").arg(link.output));
        }
        QCOMPARE(named, links);
        QCOMPARE(read.problems, problems);
    }

    void nameWithFixed_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("shown");
        // The fixed name is added in brackets so that a renamed output can still be told which one
        // it is; where the two are the same it is not repeated.
        QTest::newRow("renamed") << "Kitchen pump" << "Kitchen pump (Power1)";
        QTest::newRow("default") << "Power1" << "Power1";
    }

    void nameWithFixed()
    {
        QFETCH(QString, name);
        QFETCH(QString, shown);
        QCOMPARE(NameWithFixed(name, "Power1"), shown);
    }

    void loginChoice_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("write");
        // The text in the box wins if there is any, then the stored value, then the default. A
        // write is asked for only when the result differs from what is stored: admin against
        // nothing stored is written, bob from an empty box is not.
        QTest::newRow("both empty take the default") << "" << "" << "admin" << true;
        QTest::newRow("typed replaces stored") << "bob" << "alice" << "alice" << true;
        QTest::newRow("typed with nothing stored") << "" << "alice" << "alice" << true;
        QTest::newRow("empty box shows stored") << "bob" << "" << "bob" << false;
        QTest::newRow("same text") << "bob" << "bob" << "bob" << false;
        QTest::newRow("case matters") << "bob" << "Bob" << "Bob" << true;
    }

    void loginChoice()
    {
        QFETCH(QString, stored);
        QFETCH(QString, box);
        QFETCH(QString, value);
        QFETCH(bool, write);
        const LoginChoice choice = ReconcileLogin(stored, box, "admin");
        QCOMPARE(choice.value, value);
        // The box receives the chosen value too, so what the user sees and what the program uses
        // cannot drift apart.
        QCOMPARE(choice.box, value);
        QCOMPARE(choice.write, write);
    }

    void firstOpenWritesDefaultsSealed()
    {
        CSettings settings = Settings("[Syslog]\nsyslog_flag=1\n");
        QString user, password;
        // The return value is a notice to show to the user; empty means there is nothing to tell.
        // Both strings start empty, like boxes opened for the first time, and come back filled.
        QVERIFY(settings.SyncLoginSettings(&user, &password, m_messages).isEmpty());
        QCOMPARE(user, QString("admin"));
        QCOMPARE(password, QString("40496213"));
        QCOMPARE(settings.UserName(), QString("admin"));
        QCOMPARE(settings.Password(), QString("40496213"));
        const QByteArray file = ReadFile(IniPath());
        // The new section is added behind the existing one, which keeps its bytes. The prefix
        // marks the password as sealed, and the next check makes sure that its plain text is
        // nowhere in the file.
        QVERIFY(file.startsWith("[Syslog]\nsyslog_flag=1\n[GAE]\nUsername=admin\nPassword=qvsb1:"));
        QVERIFY(!file.contains("40496213"));
        QCOMPARE(Protector().Open(StoredPassword()).plain, QString("40496213"));
        QVERIFY(m_messages.lines.isEmpty());
    }

    void typedUserNameReplacesStored()
    {
        CSettings settings = Settings("[GAE]\nUsername=bob\n");
        QString user = "alice", password;
        QVERIFY(settings.SyncLoginSettings(&user, &password, m_messages).isEmpty());
        QCOMPARE(user, QString("alice"));
        QCOMPARE(CProfileFile(IniPath()).ReadString("GAE", "Username", {}, 49), QString("alice"));

        // Simulates the user emptying the box: an empty box does not erase the stored name but
        // shows it again.
        user.clear();
        QVERIFY(settings.SyncLoginSettings(&user, &password, m_messages).isEmpty());
        QCOMPARE(user, QString("alice"));
    }

    void plainPasswordIsKeptAndSealed()
    {
        // The file holds a password in plain text, as typed in by hand. It has to be used as it
        // stands, and the first sync replaces it in the file by its sealed form.
        CSettings settings = Settings("[GAE]\nUsername=bob\nPassword=hunter2\n");
        QString user, password;
        QVERIFY(settings.SyncLoginSettings(&user, &password, m_messages).isEmpty());
        QCOMPARE(user, QString("bob"));
        QCOMPARE(password, QString("hunter2"));
        QVERIFY(CPasswordProtector::IsProtected(StoredPassword()));
        QCOMPARE(Protector().Open(StoredPassword()).plain, QString("hunter2"));

        // A changed password is sealed afresh; the next open shows it.
        const QString before = StoredPassword();
        // Holds a blank and a semicolon, which starts a comment in ini files, so the password also
        // has to survive such characters on its way through the file.
        password = "n3w pass;word";
        QVERIFY(settings.SyncLoginSettings(&user, &password, m_messages).isEmpty());
        QCOMPARE_NE(StoredPassword(), before);
        // A fresh, empty box, so the text it shows can only come from what was stored, not from
        // the variable that was typed into.
        QString shown;
        QVERIFY(settings.SyncLoginSettings(&user, &shown, m_messages).isEmpty());
        QCOMPARE(shown, QString("n3w pass;word"));
    }

    // A sealed password that this run cannot open: the file keeps it byte for
    // byte, the initial password is used, and a box says why, until the user
    // types a new password.
    void unopenedPasswordIsKeptUntilOneIsTyped_data()
    {
        QTest::addColumn<QString>("fault");
        // The first two faults leave this run with no key at all, the third with a key that does
        // not fit, and the fourth with the right key but altered text. The outcome has to be the
        // same for the four.
        QTest::newRow("key file removed") << "key removed";
        QTest::newRow("another config folder") << "other XDG_CONFIG_HOME";
        QTest::newRow("another user's key") << "other key";
        QTest::newRow("damaged text") << "damaged";
    }

    void unopenedPasswordIsKeptUntilOneIsTyped()
    {
        QFETCH(QString, fault);
        const QByteArray configHome = qgetenv("XDG_CONFIG_HOME");
        // Restores the variable however the test ends. A failing check returns early, and the
        // later tests would otherwise run with a folder that has since been deleted.
        const auto restore = qScopeGuard([&] { qputenv("XDG_CONFIG_HOME", configHome); });
        QTemporaryDir homes;
        const QString ownHome = homes.filePath("own");
        const QString otherHome = homes.filePath("other");

        // The password as the owner set it, sealed with the owner's key.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(ownHome));
        {
            // Made without arguments, these settings take their key folder from XDG_CONFIG_HOME,
            // set just above. The check that the key file exists proves that this is where the key
            // went.
            CSettings owner;
            owner.SetFilePath(IniPath());
            QString user, password = "0wner pw";
            QVERIFY(owner.SyncLoginSettings(&user, &password, m_messages).isEmpty());
        }
        const QString ownKey = ownHome + "/quorvel/password.key";
        QVERIFY(QFile::exists(ownKey));
        if (fault == "key removed") {
            QVERIFY(QFile::remove(ownKey));
        } else if (fault == "other XDG_CONFIG_HOME") {
            qputenv("XDG_CONFIG_HOME", QFile::encodeName(otherHome));
        } else if (fault == "other key") {
            // Sealing something with no key present makes a new one in the same place, so the
            // reader finds a key file but not the one the password was sealed with.
            QVERIFY(QFile::remove(ownKey));
            QVERIFY(CPasswordProtector(ownHome + "/quorvel").Protect("anything"));
        } else {
            QByteArray file = ReadFile(IniPath());
            // Position 20 counts from the start of the 6-character prefix, so the prefix stays
            // whole and the text is still recognised as sealed. Swapping A and B makes sure the
            // character really changes and remains a letter.
            const qsizetype at = file.indexOf("qvsb1:") + 20;
            file[at] = file[at] == 'A' ? 'B' : 'A';
            QVERIFY(test::WriteFile(IniPath(), file));
        }
        const QByteArray sealedFile = ReadFile(IniPath());
        // Worked out under the environment the reader will see. The key is present for the other
        // key and the damaged text and absent for the remaining two faults; reading must not
        // change that.
        const QString readerKey = CPasswordProtector().KeyFilePath();
        const bool readerHadKey = QFile::exists(readerKey);
        // Drops what the owner's run may have recorded, so that the single line counted below is
        // the reader's.
        m_messages.lines.clear();

        CSettings reader;
        reader.SetFilePath(IniPath());
        QString user, password;
        // The problem is told in two ways: as the returned notice and as one recorded message that
        // gives the reason in brackets.
        const QString notice = reader.SyncLoginSettings(&user, &password, m_messages);
        QCOMPARE(ReadFile(IniPath()), sealedFile);
        QCOMPARE(notice, QString(kUnopenedPasswordText));
        QCOMPARE(reader.Password(), QString(QUORVEL_INITIAL_PASSWORD));
        QCOMPARE(password, QString(QUORVEL_INITIAL_PASSWORD));
        QCOMPARE(user, QString("admin"));
        QCOMPARE(QFile::exists(readerKey), readerHadKey);  // no key made for nothing
        QCOMPARE(m_messages.lines.size(), 1);
        QVERIFY(m_messages.lines.front().startsWith("Stored password cannot be read ("));

        // Later opens with the box as shown, or emptied, write nothing and
        // do not raise the box again.
        for (QString box : {password, QString()}) {
            // box is a copy, first with the initial password as shown and then empty. Neither
            // counts as typing a new password, so the sealed text, which the right key could still
            // open, is not overwritten.
            QVERIFY(reader.SyncLoginSettings(&user, &box, m_messages).isEmpty());
            QCOMPARE(box, QString(QUORVEL_INITIAL_PASSWORD));
            QCOMPARE(reader.Password(), QString(QUORVEL_INITIAL_PASSWORD));
            QCOMPARE(ReadFile(IniPath()), sealedFile);
        }

        // A typed password replaces it, sealed with this run's key.
        password = "typed n3w";
        QVERIFY(reader.SyncLoginSettings(&user, &password, m_messages).isEmpty());
        QCOMPARE(reader.Password(), QString("typed n3w"));
        // From here on the old sealed text is gone for good, which is why only a password that the
        // user has typed may lead to this write.
        QCOMPARE_NE(ReadFile(IniPath()), sealedFile);
        QVERIFY(!ReadFile(IniPath()).contains("typed"));
        QCOMPARE(CPasswordProtector().Open(StoredPassword()).plain, QString("typed n3w"));
        QString shown;
        QVERIFY(reader.SyncLoginSettings(&user, &shown, m_messages).isEmpty());
        QCOMPARE(shown, QString("typed n3w"));
    }

    void unopenedPasswordIsRaisedOncePerStoredText()
    {
        // Has the prefix of a sealed password but nothing behind it that can be opened.
        CSettings settings = Settings("[GAE]\nPassword=qvsb1:AAAAbroken\n");
        QString user, password;
        QCOMPARE(settings.SyncLoginSettings(&user, &password, m_messages),
                 QString(kUnopenedPasswordText));
        // The stored text is the same as before, so the user has been told and the call stays
        // quiet. The notice is tied to the text, not to the run: a different one that cannot be
        // opened raises it again.
        QVERIFY(settings.SyncLoginSettings(&user, &password, m_messages).isEmpty());
        // Another program puts another text there that cannot be opened either.
        CProfileFile(IniPath()).WriteString("GAE", "Password", "qvsb1:BBBBbroken");
        QCOMPARE(settings.SyncLoginSettings(&user, &password, m_messages),
                 QString(kUnopenedPasswordText));
        QCOMPARE(StoredPassword(), QString("qvsb1:BBBBbroken"));
    }

    void passwordNeverStoredInTheClear()
    {
        // An ordinary file stands where the key folder's parent would have to be, so the folder
        // cannot be made and no key can be stored. This works whatever rights the test runs with,
        // unlike a read-only folder.
        QFile blocker(m_dir.filePath("blocker"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        CSettings settings(CPasswordProtector(m_dir.filePath("blocker/quorvel")), "40496213");
        settings.SetFilePath(IniPath());
        QString user, password = "typed";
        QVERIFY(settings.SyncLoginSettings(&user, &password, m_messages).isEmpty());
        // The typed password still applies for this run. Only saving it fails, and that is told in
        // one message instead of falling back to plain text in the file.
        QCOMPARE(settings.Password(), QString("typed"));
        QVERIFY(!ReadFile(IniPath()).contains("typed"));
        QCOMPARE(m_messages.lines.size(), 1);
        QVERIFY(m_messages.lines.front().startsWith("Password not saved"));
    }

    void badFileKeepsOtherKeys()
    {
        // The length is given because the second byte is zero, where a plain C string would end.
        const QByteArray junk("\x01\x00\xff", 3);
        // Mixes what a hand-edited file may contain: a key given twice, bytes that are no text, a
        // line without an equals sign and a name longer than its limit. The first syslog_flag
        // counts, so syslog is on.
        const QByteArray before = "[Syslog]\r\nsyslog_flag=1\r\nsyslog_flag=0\r\n" + junk +
                                  "\r\nno equals\r\n[GAE]\r\nUsername=" + QByteArray(200, 'u') +
                                  "\r\nExtra=a,b;\"c\" d\r\n[Mine]\r\nx=1\r\n";
        CSettings settings = Settings(before);
        settings.ReadSyslogSettings(m_messages);
        QVERIFY(settings.SyslogEnabled());
        QString user, password;
        QVERIFY(settings.SyncLoginSettings(&user, &password, m_messages).isEmpty());
        // The name is cut to 49 characters when read, but the file keeps its 200: the shortened
        // text is not taken for something the user typed and is not written back.
        QCOMPARE(user, QString(49, 'u'));

        const QByteArray after = ReadFile(IniPath());
        // The password goes in at the end of [GAE], behind Extra and with the file's own line
        // ends. Added at the end of the file it would belong to [Mine] and would not be found
        // again.
        QVERIFY(after.startsWith("[Syslog]\r\nsyslog_flag=1\r\nsyslog_flag=0\r\n" + junk +
                                 "\r\nno equals\r\n[GAE]\r\nUsername=" + QByteArray(200, 'u') +
                                 "\r\nExtra=a,b;\"c\" d\r\nPassword=qvsb1:"));
        QVERIFY(after.endsWith("\r\n[Mine]\r\nx=1\r\n"));
    }

    // A file over the limit: every key takes its default, nothing is written
    // over it, and the message list names it once.
    void oversizeFileIsToldOnceAndLeftAlone()
    {
        // The lone semicolon at the end opens a comment line, so the padding that follows changes
        // the size of the file but none of its settings.
        QByteArray before = "[Syslog]\nsyslog_flag=1\nsyslog_Port=1514\n[GAE]\nUsername=bob\n"
                            "Password=plain\n[Board]\nDeviceDir=/nowhere\n;";
        // Pads the content to one byte over the limit: the text so far, the filler and the final
        // line break add up to kMaxBytes + 1, the 1048577 bytes that the message has to name.
        before += QByteArray(CProfileFile::kMaxBytes + 1 - before.size() - 1, 'x') + "\n";
        CSettings settings = Settings(before);
        settings.ReadSyslogSettings(m_messages);
        QVERIFY(!settings.SyslogEnabled());
        QCOMPARE(settings.SyslogPort(), QString("514"));
        QVERIFY(!settings.DeviceDirectorySet());
        // Opened twice to show that the second sync adds no message. Defaults are given both times
        // although the file has a name and a password in it.
        for (int open = 0; open < 2; ++open) {
            QString user, password;
            QVERIFY(settings.SyncLoginSettings(&user, &password, m_messages).isEmpty());
            QCOMPARE(user, QString("admin"));
            QCOMPARE(password, QString("40496213"));
        }
        // Writing has to be refused too: a file that was not read cannot be put back whole, and
        // its contents would be lost. These calls add no message of their own.
        settings.WriteSyslogFlag(true);
        settings.WriteSyslogPort("99");
        QCOMPARE(ReadFile(IniPath()), before);
        QCOMPARE(m_messages.lines.size(), 1);
        const QString told = m_messages.lines.front();
        for (const QString& part : {IniPath(), QString("1048577 bytes"), QString("defaults apply")})
            QVERIFY2(told.contains(part), qPrintable(told));
    }

    void unwritableFileIsNotReported()
    {
        CSettings settings(Protector(), "40496213");
        // The folder does not exist, so nothing can be read or saved. The defaults apply for the
        // run and no message is raised, unlike a password that cannot be sealed, which is
        // reported.
        settings.SetFilePath(m_dir.filePath("missing/MV4613.ini"));
        QString user, password;
        QVERIFY(settings.SyncLoginSettings(&user, &password, m_messages).isEmpty());
        settings.WriteSyslogPort("514");
        QCOMPARE(user, QString("admin"));
        QCOMPARE(password, QString("40496213"));
        QVERIFY(m_messages.lines.isEmpty());
    }
};

// Gives a main function without an application object; the .moc file below is needed because the
// Q_OBJECT class is defined in this source file.
QTEST_APPLESS_MAIN(TestSettings)
#include "test_settings.moc"
