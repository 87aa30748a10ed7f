/*
 * Checks the MQTT rules that need no broker: which messages count as commands, how an ignored
 * message is shown, what is announced to Home Assistant, how client ids are formed and how the
 * [MQTT] section is read. Most tests are tables, with a _data function giving the rows and its
 * namesake running once per row. The topic tests call functions of the mqtt namespace and compare
 * what they return. The settings tests write a real ini file into a temporary folder and read it
 * back, since reading can also change the file: a plain password is replaced by its sealed form.
 */
#include "net/MqttTopics.h"
#include "settings/MqttSettings.h"
#include "settings/ProfileFile.h"
#include "tests/TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

using namespace quorvel;

// Lets the optional be a column type in the command table; addColumn and QFETCH need its type
// registered with Qt.
Q_DECLARE_METATYPE(std::optional<mqtt::SetCommand>)

class TestMqttRules : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;

    // One path serves all the settings tests, so each of them must write the file before relying
    // on what it holds.
    QString IniPath() const { return m_dir.filePath("MV4613.ini"); }
    // The folder decides which keys are used: a second protector over the same folder opens what
    // the first one sealed, one over another folder does not.
    CPasswordProtector Protector(const QString& folder = "keys") const
    {
        return CPasswordProtector(m_dir.filePath(folder));
    }
    // Replaces the whole file, so no key of an earlier row survives. Since the read may seal a
    // password, the file can differ afterwards from what was written here.
    MqttSettingsRead Read(const QByteArray& section, const QString& keys = "keys")
    {
        test::WriteFile(IniPath(), "[MQTT]\n" + section);
        return ReadMqttSettings(IniPath(), "001A2B3C4D5E", Protector(keys));
    }
    // Takes the value as it stands in the file, without the protector, so a test can see whether
    // it is sealed.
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
        // An empty optional means that the message is not a command and is to be ignored.
        const Command none;
        // Only the output and the toggle flag are set; the other fields keep their defaults, so a
        // parser that also filled in a state or a duration would fail the comparison.
        auto toggle = [](int output) {
            return Command(mqtt::SetCommand{.output = output, .toggle = true});
        };
        // The values are the output's number and the wanted state. The duration is left out and
        // keeps its default, which tells a plain switch from a pulse.
        QTest::newRow("power1 on") << "qv/a/power1/set" << "ON" << Command({1, true});
        QTest::newRow("power1 off") << "qv/a/power1/set" << "OFF" << Command({1, false});
        QTest::newRow("power2 on") << "qv/a/power2/set" << "ON" << Command({2, true});
        QTest::newRow("power2 off") << "qv/a/power2/set" << "OFF" << Command({2, false});
        QTest::newRow("power1 toggle") << "qv/a/power1/set" << "TOGGLE" << toggle(1);
        QTest::newRow("power2 toggle") << "qv/a/power2/set" << "TOGGLE" << toggle(2);
        // The payload must match to the letter: other case, an added blank or further text makes
        // it no command.
        QTest::newRow("lower case") << "qv/a/power1/set" << "on" << none;
        QTest::newRow("toggle lower case") << "qv/a/power1/set" << "toggle" << none;
        QTest::newRow("toggle with more") << "qv/a/power2/set" << "TOGGLE,5" << none;
        QTest::newRow("trailing blank") << "qv/a/power1/set" << "ON " << none;
        QTest::newRow("number") << "qv/a/power1/set" << "1" << none;
        QTest::newRow("empty") << "qv/a/power2/set" << "" << none;
        // The topic without /set is where the state is published, so a state message must never be
        // taken for a command.
        QTest::newRow("state topic") << "qv/a/power1" << "ON" << none;
        QTest::newRow("input") << "qv/a/input1/set" << "ON" << none;
        QTest::newRow("power3") << "qv/a/power3/set" << "ON" << none;
        QTest::newRow("other prefix") << "qv/b/power1/set" << "ON" << none;
        // "qv/ab" begins with the characters of "qv/a" but is another topic level, so comparing
        // only the start of the text would not be enough.
        QTest::newRow("longer prefix") << "qv/ab/power1/set" << "ON" << none;
        QTest::newRow("deeper") << "qv/a/power1/set/x" << "ON" << none;
        // A number alone means on for that many seconds; the state may also be given before a
        // comma, as in the next row.
        QTest::newRow("pulse seconds") << "qv/a/power1/pulse" << "5" << Command({1, true, 5});
        QTest::newRow("pulse on") << "qv/a/power2/pulse" << "ON,1" << Command({2, true, 1});
        // 86400 seconds, one day, is the longest pulse taken; 86401 below is refused, and so is 0
        // at the other end.
        QTest::newRow("pulse off") << "qv/a/power1/pulse" << "OFF,86400" << Command({1, false, 86400});
        QTest::newRow("pulse too long") << "qv/a/power1/pulse" << "86401" << none;
        QTest::newRow("pulse zero") << "qv/a/power1/pulse" << "ON,0" << none;
        QTest::newRow("pulse not whole") << "qv/a/power1/pulse" << "2.5" << none;
        QTest::newRow("pulse negative") << "qv/a/power1/pulse" << "-3" << none;
        QTest::newRow("pulse state only") << "qv/a/power1/pulse" << "ON" << none;
        QTest::newRow("pulse no seconds") << "qv/a/power1/pulse" << "OFF," << none;
        // 99999999999 does not fit a 32-bit int, whose largest value is 2147483647. It must be
        // refused and not wrap round to some shorter pulse.
        QTest::newRow("pulse overflow") << "qv/a/power1/pulse" << "99999999999" << none;
        // Each topic takes only its own form: no seconds on /set, no toggle on /pulse.
        QTest::newRow("pulse on set topic") << "qv/a/power1/set" << "ON,5" << none;
        QTest::newRow("toggle on pulse topic") << "qv/a/power1/pulse" << "TOGGLE" << none;
    }

    void setCommands()
    {
        QFETCH(QString, topic);
        QFETCH(QString, payload);
        QFETCH(std::optional<mqtt::SetCommand>, expected);
        // The string views below do not own their bytes, so these arrays have to live until the
        // call is over.
        const QByteArray t = topic.toUtf8(), p = payload.toUtf8();
        QCOMPARE(mqtt::ParseSetCommand("qv/a", std::string_view(t.constData(), t.size()),
                                       std::string_view(p.constData(), p.size())),
                 expected);
    }

    // What an ignored message shows of itself in the message list.
    void excerpts_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("shown");
        const QString x32(32, u'x');
        const QString euro = QString::fromUtf8("\u20ac");
        const QString grin = QString::fromUtf8("\U0001F600");
        QTest::newRow("plain") << QByteArray("TOGGLE2") << "TOGGLE2";
        QTest::newRow("empty") << QByteArray() << "";
        QTest::newRow("blanks kept") << QByteArray(" ON ") << " ON ";
        // The tab gives one question mark; carriage return, line feed and escape give three. The
        // "[2J" after the escape is printable and stays, and the bell gives the last one.
        QTest::newRow("controls") << QByteArray("ON\tOFF\r\n\x1b[2J\a") << "ON?OFF???[2J?";
        // The length is given because the constructor would otherwise stop at the zero byte and
        // leave only "O".
        QTest::newRow("nul") << QByteArray("O\0N", 3) << "O?N";
        // The C1 control takes two bytes in UTF-8 but counts as one character, so it gives one
        // question mark.
        QTest::newRow("DEL and C1") << QByteArray("a\x7f\xc2\x85") << "a??";
        // The literal is split because "b" is a hex digit and would be read as part of the escape
        // before it.
        QTest::newRow("line separator") << QByteArray("a\xe2\x80\xa8" "b") << "a?b";
        // This character would turn the direction of the text after it, so the list would show
        // something other than what was sent.
        QTest::newRow("bidi override") << QByteArray("\xe2\x80\xae" "FFO") << "?FFO";
        QTest::newRow("not UTF-8") << QByteArray("\xff" "ON") << "?ON";
        QTest::newRow("UTF-8 kept") << QByteArray("K\xc3\xbc" "che \xe2\x82\xac")
                                    << QString::fromUtf8("K\u00fcche \u20ac");
        QTest::newRow("32 characters") << QByteArray(32, 'x') << x32;
        // One character over the limit is enough for the dots, which come on top of the 32
        // characters kept.
        QTest::newRow("33 characters") << QByteArray(33, 'x') << x32 + "...";
        QTest::newRow("a megabyte") << QByteArray(1 << 20, 'x') << x32 + "...";
        QTest::newRow("a megabyte of newlines") << QByteArray(1 << 20, '\n')
                                                << QString(32, u'?') + "...";
        // The limit counts characters, not bytes: 32 bytes would end inside the eleventh euro
        // sign, as ten of them take 30.
        QTest::newRow("3-byte characters") << QByteArray("\xe2\x82\xac").repeated(40)
                                           << euro.repeated(32) + "...";
        // Each of these takes two UTF-16 units in a QString, so the 32 kept are 64 units long.
        // Counting units would keep only 16.
        QTest::newRow("4-byte characters") << QByteArray("\xf0\x9f\x98\x80").repeated(40)
                                           << grin.repeated(32) + "...";
        // 31 and 1 make exactly 32 characters, so there are no dots, although the text has 33
        // UTF-16 units and 35 bytes.
        QTest::newRow("32 with a 4-byte one") << QByteArray(31, 'x') + "\xf0\x9f\x98\x80"
                                               << QString(31, u'x') + grin;
    }

    void excerpts()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, shown);
        QCOMPARE(mqtt::Excerpt(std::string_view(text.constData(), text.size()), 32), shown);
    }

    void discoveryNamesTheBoardAndItsTopics()
    {
        // An empty discovery prefix yields no configs at all, which is how the empty discovery
        // setting turns the announcements off.
        QVERIFY(mqtt::DiscoveryConfigs("", "qv/a", "001A2B3C4D5E", "00-1A-2B-3C-4D-5E").empty());
        const auto configs = mqtt::DiscoveryConfigs("homeassistant", "quorvel/001A2B3C4D5E",
                                                    "001A2B3C4D5E", "00-1A-2B-3C-4D-5E");
        // The order is fixed as Power1, Power2, Input1, Input2; the tests here pick their configs
        // by that index.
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
        // An input can only be read, so its config must not offer a topic for commands.
        QVERIFY(!input2.contains("command_topic"));
    }

    // Each discovery config against what Home Assistant's MQTT switch and
    // binary_sensor take: no key they do not know, the keys they need, and
    // default_entity_id (which replaced object_id) with the domain.
    void discoveryFitsHomeAssistant_data()
    {
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<int>("entity");
        QTest::addColumn<QString>("component");
        QTest::addColumn<QString>("entityId");  // empty: not known in advance
        const QString digits = "quorvel/001A2B3C4D5E";
        QTest::newRow("power1") << digits << 0 << "switch" << "switch.quorvel_001a2b3c4d5e_power1";
        QTest::newRow("power2") << digits << 1 << "switch" << "switch.quorvel_001a2b3c4d5e_power2";
        QTest::newRow("input1") << digits << 2 << "binary_sensor"
                                << "binary_sensor.quorvel_001a2b3c4d5e_input1";
        QTest::newRow("input2") << digits << 3 << "binary_sensor"
                                << "binary_sensor.quorvel_001a2b3c4d5e_input2";
        // With a prefix of its own the id also depends on that prefix, so these rows check its
        // form and not an exact text.
        QTest::newRow("own prefix power2") << "qv/a" << 1 << "switch" << "";
        QTest::newRow("own prefix input1") << "qv/a" << 2 << "binary_sensor" << "";
    }

    void discoveryFitsHomeAssistant()
    {
        QFETCH(QString, prefix);
        QFETCH(int, entity);
        QFETCH(QString, component);
        QFETCH(QString, entityId);
        // What one component takes: the keys that must be there and all those that may be.
        struct Schema {
            QStringList needed;
            QStringList accepted;
        };
        const QStringList common = {
            "availability", "availability_mode", "availability_template", "availability_topic",
            "default_entity_id", "device", "device_class", "enabled_by_default", "encoding",
            "entity_category", "entity_picture", "icon", "json_attributes_template",
            "json_attributes_topic", "name", "payload_available", "payload_not_available",
            "payload_off", "payload_on", "qos", "state_topic", "unique_id", "value_template"};
        // unique_id and device tie the entity to the board's device.
        const QMap<QString, Schema> schemas = {
            {"switch",
             {{"command_topic", "state_topic", "unique_id", "device"},
              common + QStringList{"command_template", "command_topic", "optimistic", "retain",
                                   "state_off", "state_on"}}},
            {"binary_sensor",
             {{"state_topic", "unique_id", "device"},
              common + QStringList{"expire_after", "force_update", "off_delay"}}},
        };
        const auto configs =
            mqtt::DiscoveryConfigs("homeassistant", prefix, "001A2B3C4D5E", "00-1A-2B-3C-4D-5E");
        QCOMPARE(configs.size(), size_t(4));
        const mqtt::Retained& retained = configs[size_t(entity)];
        // The second topic level names the component, as in homeassistant/switch/...; value()
        // gives an empty array if the level is missing, so the check fails cleanly.
        QCOMPARE(retained.topic.split('/').value(1), component.toUtf8());
        QJsonParseError error;
        const QJsonObject config = QJsonDocument::fromJson(retained.payload, &error).object();
        QCOMPARE(error.error, QJsonParseError::NoError);
        const Schema schema = schemas.value(component);
        // Both directions are checked: first that no key is unknown to the component, then that no
        // needed key is absent.
        for (const QString& key : config.keys())
            QVERIFY2(schema.accepted.contains(key), qPrintable(component + " takes no " + key));
        for (const QString& key : schema.needed)
            QVERIFY2(config.contains(key), qPrintable(component + " needs " + key));
        // Home Assistant takes either the list or the single topic, not both in one config.
        QVERIFY(!(config.contains("availability") && config.contains("availability_topic")));
        const QJsonArray identifiers = config["device"]["identifiers"].toArray();
        QVERIFY(!identifiers.isEmpty() && identifiers[0].isString());
        // What the board publishes is what Home Assistant compares with.
        QCOMPARE(config["payload_on"].toString(), QString(mqtt::OnOff(true)));
        QCOMPARE(config["payload_off"].toString(), QString(mqtt::OnOff(false)));
        const QString id = config["default_entity_id"].toString();
        // For Power1 the unique id quorvel_001A2B3C4D5E_power1 becomes
        // switch.quorvel_001a2b3c4d5e_power1: the domain, a dot and the id in lower case.
        QCOMPARE(id, component + '.' + config["unique_id"].toString().toLower());
        QVERIFY2(QRegularExpression("^[a-z0-9_]+\\.[a-z0-9_]+$").match(id).hasMatch(),
                 qPrintable(id));
        if (!entityId.isEmpty())
            QCOMPARE(id, entityId);
    }

    // A renamed output or input is shown by its name and stays the same
    // entity: its ids and topics keep the fixed names.
    void discoveryShowsNamesKeepsIds()
    {
        PointNames names;
        // The arrays count from 0, so this is Power2 and the next line is Input1. The two left
        // unnamed must fall back to their fixed names.
        names.outputs[1] = QStringLiteral("Hall light");
        // The quotes have to be escaped in the payload, or it would not parse as JSON below.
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
            // With the name taken out of both, the rest must be equal, so a name that slipped into
            // an id, a topic or the device would be noticed.
            config.remove("name");
            QJsonObject before = QJsonDocument::fromJson(plain[i].payload).object();
            before.remove("name");
            QCOMPARE(config, before);
        }
    }

    // Two programs on one host with prefixes of their own are two devices.
    void ownPrefixesAreOwnDevices()
    {
        // Board and discovery prefix are the same in both calls; only the topic prefix differs, so
        // every difference below comes from it.
        const auto a = mqtt::DiscoveryConfigs("ha", "qv/a", "001A2B3C4D5E", "00-1A-2B-3C-4D-5E");
        const auto b = mqtt::DiscoveryConfigs("ha", "qv/b", "001A2B3C4D5E", "00-1A-2B-3C-4D-5E");
        const QJsonObject powerA = QJsonDocument::fromJson(a[0].payload).object();
        const QJsonObject powerB = QJsonDocument::fromJson(b[0].payload).object();
        QVERIFY(powerA["unique_id"].toString().startsWith("quorvel_001A2B3C4D5E_"));
        QVERIFY(powerA["unique_id"] != powerB["unique_id"]);
        QVERIFY(a[0].topic != b[0].topic);
        QVERIFY(powerA["device"]["identifiers"][0] != powerB["device"]["identifiers"][0]);
        QCOMPARE(powerA["state_topic"].toString(), "qv/a/power1");
        // The same input must give the same topic again, or a later run would announce the board
        // as another device.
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

    // A broker drops a connected client when another connects with the same id, so the id has to
    // differ between settings files yet stay the same for one file, however its path is spelled.
    void clientIds()
    {
        QFETCH(QString, settingsFile);
        QFETCH(QString, otherFile);
        QFETCH(bool, same);
        const QByteArray id = mqtt::ClientId("001A2B3C4D5E", settingsFile);
        // The id is the board's digits followed by eight hex digits; the next check shows that
        // these depend on the settings file.
        QVERIFY(QRegularExpression("^quorvel-001A2B3C4D5E-[0-9A-F]{8}$").match(QString(id)).hasMatch());
        QCOMPARE(id == mqtt::ClientId("001A2B3C4D5E", otherFile), same);
        // The board counts too: with the same file and one digit changed, the id differs.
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
        // No key at all: MQTT is off, and the prefix is made from the board's digits so that two
        // boards do not share topics.
        QTest::newRow("none") << QByteArray() << false << "127.0.0.1" << 1883 << digitsPrefix
                              << "homeassistant" << false;
        QTest::newRow("enabled") << QByteArray("enabled=1\n") << true << "127.0.0.1" << 1883
                                 << digitsPrefix << "homeassistant" << false;
        // "yes" does not turn MQTT on, unlike the 1 in the row before.
        QTest::newRow("enabled other text") << QByteArray("enabled=yes\n") << false << "127.0.0.1"
                                            << 1883 << digitsPrefix << "homeassistant" << false;
        // With no port given, tls moves the default from 1883 to 8883.
        QTest::newRow("tls port") << QByteArray("tls=1\n") << false << "127.0.0.1" << 8883
                                  << digitsPrefix << "homeassistant" << false;
        // The slash at the end of the prefix is dropped; kept, it would put an empty level into
        // topics, as in site/b1//power1.
        QTest::newRow("given") << QByteArray("host=broker.lan\nport=1884\nprefix=site/b1/\n"
                                             "discovery=ha\ninsecure=1\n")
                               << false << "broker.lan" << 1884 << "site/b1" << "ha" << true;
        // A key that is there but empty differs from a missing one: it stays empty instead of
        // taking the default.
        QTest::newRow("discovery off") << QByteArray("discovery=\n") << false << "127.0.0.1"
                                       << 1883 << digitsPrefix << "" << false;
        // 99999 is above the highest port, 65535, so the default is used and not a number cut to
        // 16 bits.
        QTest::newRow("bad port") << QByteArray("port=99999\n") << false << "127.0.0.1" << 1883
                                  << digitsPrefix << "homeassistant" << false;
    }

    void settingsAndTheirDefaults()
    {
        QFETCH(QByteArray, section);
        const MqttSettings s = Read(section).settings;
        // QTEST compares with the column of that name in the current row, so no fetch is needed.
        QTEST(s.enabled, "enabled");
        QTEST(s.host, "host");
        QTEST(s.port, "port");
        QTEST(s.prefix, "prefix");
        QTEST(s.discovery, "discovery");
        QTEST(s.insecure, "insecure");
    }

    // In MQTT + and # are wildcards for subscribing and may not stand in a topic that is published
    // to, which both keys are used to build.
    void wildcardTopicKeysKeepMqttOff_data()
    {
        QTest::addColumn<QByteArray>("section");
        QTest::addColumn<QString>("refusedKey");
        QTest::newRow("plain") << QByteArray("enabled=1\nprefix=site/b1\ndiscovery=ha\n") << "";
        QTest::newRow("prefix +") << QByteArray("enabled=1\nprefix=site/+/b1\n") << "prefix";
        QTest::newRow("prefix #") << QByteArray("enabled=1\nprefix=site/#\n") << "prefix";
        // A plus inside a level is no wildcard to a broker but is still not allowed there, so it
        // is refused as well.
        QTest::newRow("prefix + in a level") << QByteArray("enabled=1\nprefix=a+b\n") << "prefix";
        QTest::newRow("discovery #") << QByteArray("enabled=1\ndiscovery=#\n") << "discovery";
        QTest::newRow("discovery +") << QByteArray("enabled=1\ndiscovery=ha/+\n") << "discovery";
    }

    void wildcardTopicKeysKeepMqttOff()
    {
        QFETCH(QByteArray, section);
        QFETCH(QString, refusedKey);
        const MqttSettingsRead read = Read(section);
        // Each row asks for MQTT with enabled=1, so when it is off here, the refused key is the
        // reason.
        QCOMPARE(read.settings.enabled, refusedKey.isEmpty());
        if (refusedKey.isEmpty()) {
            QCOMPARE(read.refusal, QString());
            return;
        }
        // The text must name the key at fault, so that the user knows which line of the section to
        // change.
        QVERIFY2(read.refusal.contains("key " + refusedKey + " in section [MQTT]"),
                 qPrintable(read.refusal));
        QVERIFY(read.refusal.contains("MQTT stays off"));
    }

    void plainPasswordIsSealedOnRead()
    {
        // Comma, blank and quotes are in the password on purpose: they must come through the ini
        // file and the sealing unchanged.
        const MqttSettingsRead first = Read("password=s3cret, \"x\"\n");
        QCOMPARE(first.problem, QString());
        QCOMPARE(first.settings.password, "s3cret, \"x\"");
        QVERIFY(CPasswordProtector::IsProtected(StoredPassword()));
        const QString sealed = StoredPassword();
        // Calls the reader directly, because Read() would write the plain password again. The new
        // protector shares only the key folder with the first.
        const MqttSettingsRead again = ReadMqttSettings(IniPath(), "001A2B3C4D5E", Protector());
        QCOMPARE(again.settings.password, "s3cret, \"x\"");
        QCOMPARE(StoredPassword(), sealed);  // opened, not sealed anew
    }

    void unopenedPasswordIsKept()
    {
        // Called for its effect on the file: the password is sealed there with the keys of the
        // default folder.
        Read("password=s3cret\n");
        const QString sealed = StoredPassword();
        const QByteArray file = test::ReadFile(IniPath());
        // The same file is read with another key folder, as if the settings had been copied
        // without their keys.
        const MqttSettingsRead other =
            ReadMqttSettings(IniPath(), "001A2B3C4D5E", Protector("other"));
        QVERIFY(other.problem.startsWith("Stored MQTT password cannot be read"));
        // The password comes back empty with the problem told beside it, so the sealed text is not
        // handed on as if it were the password.
        QCOMPARE(other.settings.password, QString());
        // The file must be unchanged byte for byte: the sealed password can still be opened once
        // the right keys are back.
        QCOMPARE(test::ReadFile(IniPath()), file);
        QCOMPARE(StoredPassword(), sealed);
    }
};

// Nothing here needs a display, so the program runs with a core application only.
QTEST_GUILESS_MAIN(TestMqttRules)
#include "test_mqtt_rules.moc"
