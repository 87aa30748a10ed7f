/*
 * Checks how Modbus address texts are parsed, with no device or connection involved. Rows of valid
 * texts must pass IsModbusTarget and ParseModbusAddress, and the parsed address is then compared
 * as a lock key and as one line of settings. Rows of invalid texts must fail with exactly the
 * expected error, so a reworded message in the parser needs the same change here. Each _data slot
 * fills the table that Qt Test feeds, row by row, to the slot of the same name.
 */
#include "device/ModbusAddress.h"

#include <QtTest>

using namespace quorvel;

class TestModbusAddress : public QObject {
    Q_OBJECT
private slots:
    void readsAddresses_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("lockKey");
        QTest::addColumn<QString>("settings");  // baud parity data stop unit coil input
        // With no port in the text the key still ends in :502, and unit falls back to 1. The
        // serial settings hold their defaults on a TCP address too.
        QTest::newRow("tcp, defaults") << "modbus-tcp://192.0.2.10" << "192.0.2.10:502"
                                       << "9600 N 8 1 1 0 0";
        // These are the highest accepted values. Coil and input stop at 65534 because each address
        // starts a pair, so 65534 also uses 65535, the last 16-bit number.
        QTest::newRow("tcp, all") << "modbus-tcp://192.0.2.10:1502?unit=255&coil=16&input=65534"
                                  << "192.0.2.10:1502" << "9600 N 8 1 255 16 65534";
        // The brackets stay in the key, since they separate the colons of the IPv6 address from
        // the one before the port.
        QTest::newRow("tcp, ipv6") << "modbus-tcp://[fd00::7]:1502" << "[fd00::7]:1502"
                                   << "9600 N 8 1 1 0 0";
        QTest::newRow("rtu, defaults") << "modbus-rtu:/dev/ttyUSB0" << "/dev/ttyUSB0"
                                       << "9600 N 8 1 1 0 0";
        // The lower-case parity=e must come out as E. The lock key is the bare device path, so
        // different settings for one line share one lock.
        QTest::newRow("rtu, all")
            << "modbus-rtu:/dev/ttyUSB0?baud=19200&parity=e&data=7&stop=2&unit=247&coil=8&input=4"
            << "/dev/ttyUSB0" << "19200 E 7 2 247 8 4";
    }

    void readsAddresses()
    {
        QFETCH(QString, text);
        QFETCH(QString, lockKey);
        QFETCH(QString, settings);
        QVERIFY(IsModbusTarget(text.toStdString()));
        const ParsedModbusAddress parsed = ParseModbusAddress(text.toStdString());
        QVERIFY2(parsed.ok(), parsed.error.c_str());
        const ModbusAddress& a = parsed.address;
        QCOMPARE(QString::fromStdString(ModbusLockKey(a)), lockKey);
        // All seven values go into one string, so a failure shows the whole set at once. QChar
        // makes parity print as a letter.
        QCOMPARE(QString("%1 %2 %3 %4 %5 %6 %7")
                     .arg(a.baud).arg(QChar(a.parity)).arg(a.dataBits).arg(a.stopBits)
                     .arg(a.unit).arg(a.coil).arg(a.input),
                 settings);
    }

    void namesWhatIsWrong_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("error");
        QTest::newRow("unknown scheme") << "ftp://192.0.2.10"
            << "unknown scheme \"ftp\" (modbus-tcp:// or modbus-rtu: expected)";
        QTest::newRow("a bare path") << "/dev/ttyUSB0"
            << "unknown scheme in \"/dev/ttyUSB0\" (modbus-tcp:// or modbus-rtu: expected)";
        QTest::newRow("port 0") << "modbus-tcp://192.0.2.10:0" << "port 0 is out of range 1-65535";
        QTest::newRow("port 70000") << "modbus-tcp://192.0.2.10:70000"
                                    << "port 70000 is out of range 1-65535";
        QTest::newRow("port empty") << "modbus-tcp://192.0.2.10:" << "port \"\" is not a number";
        QTest::newRow("missing host") << "modbus-tcp://:502" << "missing host";
        QTest::newRow("host name") << "modbus-tcp://relays.local:502"
            << "host \"relays.local\" is not a numeric IPv4 or IPv6 address";
        QTest::newRow("tcp unit 300") << "modbus-tcp://192.0.2.10?unit=300"
                                      << "unit 300 is out of range 1-255";
        // The gap inside the TCP range: 250 is below 255 but above 247, so it gets its own
        // message, while 300 in the row above fails the plain range.
        QTest::newRow("tcp unit 250") << "modbus-tcp://192.0.2.10?unit=250"
                                      << "unit 250 is out of range 1-247 (or 255)";
        QTest::newRow("rtu unit 300") << "modbus-rtu:/dev/ttyUSB0?unit=300"
                                      << "unit 300 is out of range 1-247";
        QTest::newRow("unit 0") << "modbus-rtu:/dev/ttyUSB0?unit=0" << "unit 0 is out of range 1-247";
        QTest::newRow("baud fast") << "modbus-rtu:/dev/ttyUSB0?baud=fast"
                                   << "baud rate \"fast\" is not a number";
        QTest::newRow("baud 1234") << "modbus-rtu:/dev/ttyUSB0?baud=1234"
                                   << "baud rate 1234 is not one of 1200 to 230400";
        QTest::newRow("parity") << "modbus-rtu:/dev/ttyUSB0?parity=X" << "parity \"X\" is not N, E or O";
        QTest::newRow("data bits") << "modbus-rtu:/dev/ttyUSB0?data=9" << "data bits 9 is out of range 5-8";
        QTest::newRow("missing device path") << "modbus-rtu:?baud=9600" << "missing device path";
        QTest::newRow("no path at all") << "modbus-rtu:" << "missing device path";
        QTest::newRow("relative path") << "modbus-rtu:ttyUSB0"
                                       << "device path \"ttyUSB0\" is not absolute";
        QTest::newRow("baud over tcp") << "modbus-tcp://192.0.2.10?baud=9600"
                                       << "baud applies to modbus-rtu only";
        QTest::newRow("unknown setting") << "modbus-tcp://192.0.2.10?relay=1"
                                         << "unknown setting \"relay\"";
        QTest::newRow("no value") << "modbus-tcp://192.0.2.10?unit" << "setting \"unit\" has no value";
        QTest::newRow("twice") << "modbus-tcp://192.0.2.10?unit=1&unit=2"
                               << "setting \"unit\" is given twice";
        // A minus sign makes the value no number at all, hence the quoted text instead of a range
        // message.
        QTest::newRow("negative coil") << "modbus-tcp://192.0.2.10?coil=-1"
                                       << "coil \"-1\" is not a number";
        // 65535 fits in 16 bits, but the second coil of the pair would be 65536.
        QTest::newRow("last coil") << "modbus-tcp://192.0.2.10?coil=65535"
                                   << "coil 65535 is out of range 0-65534";
    }

    void namesWhatIsWrong()
    {
        QFETCH(QString, text);
        QFETCH(QString, error);
        const ParsedModbusAddress parsed = ParseModbusAddress(text.toStdString());
        QVERIFY(!parsed.ok());
        QCOMPARE(QString::fromStdString(parsed.error), error);
    }
};

// The tests need no event loop, so no application object is created.
QTEST_APPLESS_MAIN(TestModbusAddress)
#include "test_modbus_address.moc"
