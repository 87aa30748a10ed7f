#include "net/MqttTopics.h"
#include "settings/MqttSettings.h"
#include "settings/ProfileFile.h"
#include "tests/TestSupport.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

using namespace quorvel;

Q_DECLARE_METATYPE(std::optional<mqtt::SetCommand>)

class TestMqttRules : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;

    QString IniPath() const { return m_dir.filePath("MV4613.ini"); }
    CPasswordProtector Protector(const QString& folder = "keys") const
    {
        return CPasswordProtector(m_dir.filePath(folder));
    }
    MqttSettingsRead Read(const QByteArray& section, const QString& keys = "keys")
    {
        test::WriteFile(IniPath(), "[MQTT]\n" + section);
        return ReadMqttSettings(IniPath(), "001A2B3C4D5E", Protector(keys));
    }
    QString StoredPassword() const
    {
        return CProfileFile(IniPath()).ReadString("MQTT", "password", {}, 1024);
    }

private slots:
    void setCommands_data()
    {
        using Command = std::optional<mqtt::SetCommand>;
        QTest::addColumn<QString>("topic");
        QTest::addColumn<QString>("payload");
        QTest::addColumn<Command>("expected");
        const Command none;
        QTest::newRow("power1 on") << "qv/a/power1/set" << "ON" << Command({1, true});
        QTest::newRow("power1 off") << "qv/a/power1/set" << "OFF" << Command({1, false});
        QTest::newRow("power2 on") << "qv/a/power2/set" << "ON" << Command({2, true});
        QTest::newRow("power2 off") << "qv/a/power2/set" << "OFF" << Command({2, false});
        QTest::newRow("lower case") << "qv/a/power1/set" << "on" << none;
        QTest::newRow("trailing blank") << "qv/a/power1/set" << "ON " << none;
        QTest::newRow("number") << "qv/a/power1/set" << "1" << none;
        QTest::newRow("empty") << "qv/a/power2/set" << "" << none;
        QTest::newRow("state topic") << "qv/a/power1" << "ON" << none;
        QTest::newRow("input") << "qv/a/input1/set" << "ON" << none;
        QTest::newRow("power3") << "qv/a/power3/set" << "ON" << none;
        QTest::newRow("other prefix") << "qv/b/power1/set" << "ON" << none;
        QTest::newRow("longer prefix") << "qv/ab/power1/set" << "ON" << none;
        QTest::newRow("deeper") << "qv/a/power1/set/x" << "ON" << none;
        QTest::newRow("pulse seconds") << "qv/a/power1/pulse" << "5" << Command({1, true, 5});
        QTest::newRow("pulse on") << "qv/a/power2/pulse" << "ON,1" << Command({2, true, 1});
        QTest::newRow("pulse off") << "qv/a/power1/pulse" << "OFF,86400" << Command({1, false, 86400});
        QTest::newRow("pulse too long") << "qv/a/power1/pulse" << "86401" << none;
        QTest::newRow("pulse zero") << "qv/a/power1/pulse" << "ON,0" << none;
        QTest::newRow("pulse not whole") << "qv/a/power1/pulse" << "2.5" << none;
        QTest::newRow("pulse negative") << "qv/a/power1/pulse" << "-3" << none;
        QTest::newRow("pulse state only") << "qv/a/power1/pulse" << "ON" << none;
        QTest::newRow("pulse no seconds") << "qv/a/power1/pulse" << "OFF," << none;
        QTest::newRow("pulse overflow") << "qv/a/power1/pulse" << "99999999999" << none;
        QTest::newRow("pulse on set topic") << "qv/a/power1/set" << "ON,5" << none;
    }

    void setCommands()
    {
        QFETCH(QString, topic);
        QFETCH(QString, payload);
        QFETCH(std::optional<mqtt::SetCommand>, expected);
        const QByteArray t = topic.toUtf8(), p = payload.toUtf8();
        QCOMPARE(mqtt::ParseSetCommand("qv/a", std::string_view(t.constData(), t.size()),
                                       std::string_view(p.constData(), p.size())),
                 expected);
    }

    void discoveryNamesTheBoardAndItsTopics()
    {
        QVERIFY(mqtt::DiscoveryConfigs("", "qv/a", "001A2B3C4D5E", "00-1A-2B-3C-4D-5E").empty());
        const auto configs = mqtt::DiscoveryConfigs("homeassistant", "quorvel/001A2B3C4D5E",
                                                    "001A2B3C4D5E", "00-1A-2B-3C-4D-5E");
        QCOMPARE(configs.size(), size_t(4));
        QCOMPARE(configs[0].topic, "homeassistant/switch/quorvel_001A2B3C4D5E_power1/config");
        QCOMPARE(configs[3].topic,
                 "homeassistant/binary_sensor/quorvel_001A2B3C4D5E_input2/config");
        const QJsonObject power1 = QJsonDocument::fromJson(configs[0].payload).object();
        QCOMPARE(power1["unique_id"].toString(), "quorvel_001A2B3C4D5E_power1");
        QCOMPARE(power1["state_topic"].toString(), "quorvel/001A2B3C4D5E/power1");
        QCOMPARE(power1["command_topic"].toString(), "quorvel/001A2B3C4D5E/power1/set");
        QCOMPARE(power1["availability_topic"].toString(), "quorvel/001A2B3C4D5E/availability");
        QCOMPARE(power1["device"]["identifiers"][0].toString(), "quorvel_001A2B3C4D5E");
        const QJsonObject input2 = QJsonDocument::fromJson(configs[3].payload).object();
        QCOMPARE(input2["state_topic"].toString(), "quorvel/001A2B3C4D5E/input2");
        QVERIFY(!input2.contains("command_topic"));
    }

    // A renamed output or input is shown by its name and stays the same
    // entity: its ids and topics keep the fixed names.
    void discoveryShowsNamesKeepsIds()
    {
        PointNames names;
        names.outputs[1] = QStringLiteral("Hall light");
        names.inputs[0] = QStringLiteral("Door \"front\"");
        const auto plain = mqtt::DiscoveryConfigs("ha", "qv/a", "001A2B3C4D5E", "00-1A-2B-3C-4D-5E");
        const auto named =
            mqtt::DiscoveryConfigs("ha", "qv/a", "001A2B3C4D5E", "00-1A-2B-3C-4D-5E", names);
        const QString shown[] = {"Power1", "Hall light", "Door \"front\"", "Input2"};
        QCOMPARE(named.size(), size_t(4));
        for (size_t i = 0; i < named.size(); ++i) {
            QCOMPARE(named[i].topic, plain[i].topic);
            QJsonObject config = QJsonDocument::fromJson(named[i].payload).object();
            QCOMPARE(config["name"].toString(), shown[i]);
            config.remove("name");
            QJsonObject before = QJsonDocument::fromJson(plain[i].payload).object();
            before.remove("name");
            QCOMPARE(config, before);
        }
    }

    // Two programs on one host with prefixes of their own are two devices.
    void ownPrefixesAreOwnDevices()
    {
        const auto a = mqtt::DiscoveryConfigs("ha", "qv/a", "001A2B3C4D5E", "00-1A-2B-3C-4D-5E");
        const auto b = mqtt::DiscoveryConfigs("ha", "qv/b", "001A2B3C4D5E", "00-1A-2B-3C-4D-5E");
        const QJsonObject powerA = QJsonDocument::fromJson(a[0].payload).object();
        const QJsonObject powerB = QJsonDocument::fromJson(b[0].payload).object();
        QVERIFY(powerA["unique_id"].toString().startsWith("quorvel_001A2B3C4D5E_"));
        QVERIFY(powerA["unique_id"] != powerB["unique_id"]);
        QVERIFY(a[0].topic != b[0].topic);
        QVERIFY(powerA["device"]["identifiers"][0] != powerB["device"]["identifiers"][0]);
        QCOMPARE(powerA["state_topic"].toString(), "qv/a/power1");
        QCOMPARE(mqtt::DiscoveryConfigs("ha", "qv/a", "001A2B3C4D5E", "00-1A-2B-3C-4D-5E")[0].topic,
                 a[0].topic);
    }

    void clientIds_data()
    {
        QTest::addColumn<QString>("settingsFile");
        QTest::addColumn<QString>("otherFile");
        QTest::addColumn<bool>("same");
        QTest::newRow("same file") << "/srv/a/MV4613.ini" << "/srv/a/MV4613.ini" << true;
        QTest::newRow("same file, another spelling") << "/srv/a/MV4613.ini" << "/srv/a/../a/MV4613.ini" << true;
        QTest::newRow("another folder") << "/srv/a/MV4613.ini" << "/srv/b/MV4613.ini" << false;
        QTest::newRow("another name") << "/srv/a/MV4613.ini" << "/srv/a/other.ini" << false;
    }

    void clientIds()
    {
        QFETCH(QString, settingsFile);
        QFETCH(QString, otherFile);
        QFETCH(bool, same);
        const QByteArray id = mqtt::ClientId("001A2B3C4D5E", settingsFile);
        QVERIFY(QRegularExpression("^quorvel-001A2B3C4D5E-[0-9A-F]{8}$").match(QString(id)).hasMatch());
        QCOMPARE(id == mqtt::ClientId("001A2B3C4D5E", otherFile), same);
        QVERIFY(id != mqtt::ClientId("0A1A2B3C4D5E", settingsFile));
    }

    void settingsAndTheirDefaults_data()
    {
        QTest::addColumn<QByteArray>("section");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<QString>("discovery");
        QTest::addColumn<bool>("insecure");
        const QString digitsPrefix = "quorvel/001A2B3C4D5E";
        QTest::newRow("none") << QByteArray() << false << "127.0.0.1" << 1883 << digitsPrefix
                              << "homeassistant" << false;
        QTest::newRow("enabled") << QByteArray("enabled=1\n") << true << "127.0.0.1" << 1883
                                 << digitsPrefix << "homeassistant" << false;
        QTest::newRow("enabled other text") << QByteArray("enabled=yes\n") << false << "127.0.0.1"
                                            << 1883 << digitsPrefix << "homeassistant" << false;
        QTest::newRow("tls port") << QByteArray("tls=1\n") << false << "127.0.0.1" << 8883
                                  << digitsPrefix << "homeassistant" << false;
        QTest::newRow("given") << QByteArray("host=broker.lan\nport=1884\nprefix=site/b1/\n"
                                             "discovery=ha\ninsecure=1\n")
                               << false << "broker.lan" << 1884 << "site/b1" << "ha" << true;
        QTest::newRow("discovery off") << QByteArray("discovery=\n") << false << "127.0.0.1"
                                       << 1883 << digitsPrefix << "" << false;
        QTest::newRow("bad port") << QByteArray("port=99999\n") << false << "127.0.0.1" << 1883
                                  << digitsPrefix << "homeassistant" << false;
    }

    void settingsAndTheirDefaults()
    {
        QFETCH(QByteArray, section);
        const MqttSettings s = Read(section).settings;
        QTEST(s.enabled, "enabled");
        QTEST(s.host, "host");
        QTEST(s.port, "port");
        QTEST(s.prefix, "prefix");
        QTEST(s.discovery, "discovery");
        QTEST(s.insecure, "insecure");
    }

    void wildcardTopicKeysKeepMqttOff_data()
    {
        QTest::addColumn<QByteArray>("section");
        QTest::addColumn<QString>("refusedKey");
        QTest::newRow("plain") << QByteArray("enabled=1\nprefix=site/b1\ndiscovery=ha\n") << "";
        QTest::newRow("prefix +") << QByteArray("enabled=1\nprefix=site/+/b1\n") << "prefix";
        QTest::newRow("prefix #") << QByteArray("enabled=1\nprefix=site/#\n") << "prefix";
        QTest::newRow("prefix + in a level") << QByteArray("enabled=1\nprefix=a+b\n") << "prefix";
        QTest::newRow("discovery #") << QByteArray("enabled=1\ndiscovery=#\n") << "discovery";
        QTest::newRow("discovery +") << QByteArray("enabled=1\ndiscovery=ha/+\n") << "discovery";
    }

    void wildcardTopicKeysKeepMqttOff()
    {
        QFETCH(QByteArray, section);
        QFETCH(QString, refusedKey);
        const MqttSettingsRead read = Read(section);
        QCOMPARE(read.settings.enabled, refusedKey.isEmpty());
        if (refusedKey.isEmpty()) {
            QCOMPARE(read.refusal, QString());
            return;
        }
        QVERIFY2(read.refusal.contains("key " + refusedKey + " in section [MQTT]"),
                 qPrintable(read.refusal));
        QVERIFY(read.refusal.contains("MQTT stays off"));
    }

    void plainPasswordIsSealedOnRead()
    {
        const MqttSettingsRead first = Read("password=s3cret, \"x\"\n");
        QCOMPARE(first.problem, QString());
        QCOMPARE(first.settings.password, "s3cret, \"x\"");
        QVERIFY(CPasswordProtector::IsProtected(StoredPassword()));
        const QString sealed = StoredPassword();
        const MqttSettingsRead again = ReadMqttSettings(IniPath(), "001A2B3C4D5E", Protector());
        QCOMPARE(again.settings.password, "s3cret, \"x\"");
        QCOMPARE(StoredPassword(), sealed);  // opened, not sealed anew
    }

    void unopenedPasswordIsKept()
    {
        Read("password=s3cret\n");
        const QString sealed = StoredPassword();
        const QByteArray file = test::ReadFile(IniPath());
        const MqttSettingsRead other =
            ReadMqttSettings(IniPath(), "001A2B3C4D5E", Protector("other"));
        QVERIFY(other.problem.startsWith("Stored MQTT password cannot be read"));
        QCOMPARE(other.settings.password, QString());
        QCOMPARE(test::ReadFile(IniPath()), file);
        QCOMPARE(StoredPassword(), sealed);
    }
};

QTEST_GUILESS_MAIN(TestMqttRules)
#include "test_mqtt_rules.moc"
