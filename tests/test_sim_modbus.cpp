// The simulator as a Modbus TCP module, seen by a plain libmodbus client.

#include "tests/SimProcess.h"

#include <QUrl>
#include <QtTest>

#include <modbus.h>

#include <cerrno>
#include <memory>

using namespace quorvel::test;

namespace {

// std::unique_ptr calls its deleter only for a non-null pointer, so a failed modbus_new_tcp never
// gets here. modbus_free releases the context alone, so the socket has to be closed first.
struct CloseModbus {
    void operator()(modbus_t* context) const
    {
        modbus_close(context);
        modbus_free(context);
    }
};
using Modbus = std::unique_ptr<modbus_t, CloseModbus>;

// A client connected to "modbus-tcp://HOST:PORT", talking to the given unit;
// nothing when the connection is refused.
Modbus Connect(const QString& address, int unit = 1)
{
    const QUrl url(address);
    Modbus client(modbus_new_tcp(qPrintable(url.host()), url.port()));
    // The chain stops at the first failing call, so the unit and the 2 s answer timeout are in
    // place before the connection is made. The unplug test reads errno after a null result, so
    // clean-up added on this path must not overwrite it.
    if (!client || modbus_set_slave(client.get(), unit) != 0 ||
        modbus_set_response_timeout(client.get(), 2, 0) != 0 || modbus_connect(client.get()) != 0)
        return nullptr;
    return client;
}

} // namespace

class TestSimModbus : public QObject {
    Q_OBJECT
    std::unique_ptr<SimProcess> m_sim;
    QString m_address;
    Modbus m_client;

    // Reads both coils in one request and gives them as digits, coil 0 first: "10" means only
    // Power1 is on. A failed read gives the error text instead, so a QCOMPARE against digits fails
    // and shows the reason.
    QString Coils()
    {
        // libmodbus stores one byte per coil, 0 or 1. A byte it left unwritten would print as 119
        // and could not pass for a coil value.
        uint8_t bits[2] = {0x77, 0x77};
        if (modbus_read_bits(m_client.get(), 0, 2, bits) != 2)
            return QString("error %1").arg(modbus_strerror(errno));
        return QString("%1%2").arg(bits[0]).arg(bits[1]);
    }

private slots:
    void init()
    {
        m_sim = std::make_unique<SimProcess>();
        m_address = m_sim->StartModbusTcp();
        QVERIFY2(m_address.startsWith("modbus-tcp://127.0.0.1:"), qPrintable(m_address));
        // QUrl gives port -1 when the address has none, so this rejects both a missing port and
        // port 0.
        QVERIFY(QUrl(m_address).port() > 0);
        m_client = Connect(m_address);
        QVERIFY(m_client);
    }

    // The client closes its connection while the simulator is still running; the process ends
    // after it.
    void cleanup()
    {
        m_client.reset();
        m_sim.reset();
    }

    void coilWritesSwitchTheOutputs_data()
    {
        QTest::addColumn<int>("coil");
        QTest::addColumn<QString>("coils");
        QTest::newRow("coil 0 is Power1") << 0 << "10";
        QTest::newRow("coil 1 is Power2") << 1 << "01";
    }

    void coilWritesSwitchTheOutputs()
    {
        QFETCH(int, coil);
        QFETCH(QString, coils);
        // Coils count from 0 and the console's outputs from 1, so coil 1 is checked as Power2.
        const int output = coil + 1;
        QCOMPARE(Coils(), QString("00"));
        // No enable first: a module's coils switch as they are written.
        QCOMPARE(modbus_write_bit(m_client.get(), coil, 1), 1);
        QCOMPARE(modbus_write_bit(m_client.get(), coil, 1), 1);  // no change, no second line
        QCOMPARE(Coils(), coils);
        // The console gives a second view of the outputs, independent of the Modbus reads. It also
        // shows that the other output stayed off.
        QCOMPARE(m_sim->Command("state"),
                 output == 1 ? QString("Power1=1 Power2=0 Input1=off Input2=off")
                             : QString("Power1=0 Power2=1 Input1=off Input2=off"));
        QCOMPARE(m_sim->Lines().count(QString("Power%1=1").arg(output)), 1);

        QCOMPARE(modbus_write_bit(m_client.get(), coil, 0), 1);
        QCOMPARE(Coils(), QString("00"));
        QCOMPARE(m_sim->Command("state"), QString("Power1=0 Power2=0 Input1=off Input2=off"));
        // Both outputs were off from the start, yet only the switch back to off may have produced
        // this line.
        QCOMPARE(m_sim->Lines().count(QString("Power%1=0").arg(output)), 1);
    }

    void discreteInputsFollowTheConsole_data()
    {
        QTest::addColumn<QString>("input1");
        QTest::addColumn<QString>("input2");
        QTest::addColumn<QString>("bits");  // 1 means on
        QTest::newRow("both off") << "off" << "off" << "00";
        QTest::newRow("Input1 on") << "on" << "off" << "10";
        QTest::newRow("Input2 on") << "off" << "on" << "01";
        QTest::newRow("both on") << "on" << "on" << "11";
    }

    // Sets both inputs on the console, then reads them over Modbus. Setting "off" on an input that
    // is already off must be answered with OK as well.
    void discreteInputsFollowTheConsole()
    {
        QFETCH(QString, input1);
        QFETCH(QString, input2);
        QFETCH(QString, bits);
        QCOMPARE(m_sim->Command("input 1 " + input1), QString("OK"));
        QCOMPARE(m_sim->Command("input 2 " + input2), QString("OK"));
        uint8_t read[2] = {0x77, 0x77};
        QCOMPARE(modbus_read_input_bits(m_client.get(), 0, 2, read), 2);
        // Here 1 means on, the opposite of the byte that ReadInputs gives in test_simulator.cpp,
        // where a clear bit means on.
        QCOMPARE(QString("%1%2").arg(read[0]).arg(read[1]), bits);
    }

    void anyUnitIsAnswered_data()
    {
        QTest::addColumn<int>("unit");
        QTest::newRow("unit 1") << 1;
        QTest::newRow("unit 7") << 7;
        // 247 is the top of the Modbus range for unit numbers.
        QTest::newRow("unit 247") << 247;
    }

    void anyUnitIsAnswered()
    {
        QFETCH(int, unit);
        // m_client stays connected as unit 1 meanwhile, so the simulator has to serve two
        // connections at once and keep one set of outputs for all units.
        Modbus other = Connect(m_address, unit);
        QVERIFY(other);
        QCOMPARE(modbus_write_bit(other.get(), 1, 1), 1);
        QCOMPARE(Coils(), QString("01"));  // the first connection sees it too
    }

    // Wrong addresses and failing reads are answered with exceptions; the
    // connection stays up.
    void exceptions_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<int>("address");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("error");
        QTest::newRow("coil 2") << "" << 2 << 1 << int(EMBXILADD);
        // Coils 0 and 1 exist, but a count of 3 reaches coil 2. The whole request is refused; the
        // two valid coils are not returned.
        QTest::newRow("three coils") << "" << 0 << 3 << int(EMBXILADD);
        QTest::newRow("fail get on") << "fail get on" << 0 << 2 << int(EMBXSFAIL);
    }

    void exceptions()
    {
        QFETCH(QString, command);
        QFETCH(int, address);
        QFETCH(int, count);
        QFETCH(int, error);
        if (!command.isEmpty())
            QCOMPARE(m_sim->Command(command), QString("OK"));
        // Room for three coils, the largest count in the table.
        uint8_t bits[3] = {};
        // libmodbus turns an exception answer into -1 and puts the matching EMBX code in errno,
        // which must be compared before another call can change it.
        QCOMPARE(modbus_read_bits(m_client.get(), address, count, bits), -1);
        QCOMPARE(errno, error);
        QCOMPARE(modbus_write_bit(m_client.get(), 0, 1), 1);  // writes still switch
        // Sent in every row, including those that never turned the failure on. It has to come
        // before Coils(), which uses the very read that "fail get on" breaks.
        QCOMPARE(m_sim->Command("fail get off"), QString("OK"));
        QCOMPARE(Coils(), QString("10"));
        uint8_t inputs[2];
        // The discrete inputs end at address 1 too, so address 2 is the first one refused.
        QCOMPARE(modbus_read_input_bits(m_client.get(), 2, 1, inputs), -1);
        QCOMPARE(errno, int(EMBXILADD));
    }

    void muteTakesRequestsAndNeverAnswers()
    {
        // Muting is a start argument, so the simulator from init() is replaced by a new one, and
        // its client is closed first.
        m_client.reset();
        m_sim = std::make_unique<SimProcess>();
        m_address = m_sim->StartModbusTcp({"--mute"});
        QVERIFY(!m_address.isEmpty());
        m_client = Connect(m_address);
        QVERIFY(m_client);
        // Shortens the 2 s set by Connect to 300 ms, as this test always waits the timeout out.
        // The connection itself succeeded; only the answer is missing.
        QVERIFY(modbus_set_response_timeout(m_client.get(), 0, 300000) == 0);
        uint8_t bits[2];
        QCOMPARE(modbus_read_bits(m_client.get(), 0, 2, bits), -1);
        QCOMPARE(errno, ETIMEDOUT);
    }

    void unplugDropsConnectionsAndPlugServesTheSamePort()
    {
        QCOMPARE(modbus_write_bit(m_client.get(), 0, 1), 1);
        QCOMPARE(m_sim->Command("unplug"), QString("OK"));
        uint8_t bits[2];
        QCOMPARE(modbus_read_bits(m_client.get(), 0, 2, bits), -1);
        // The drop can show up while sending, as EPIPE, or while waiting for the answer, where
        // libmodbus reports a connection closed by the peer as ECONNRESET.
        QVERIFY2(errno == ECONNRESET || errno == EPIPE, modbus_strerror(errno));
        // A refused connection shows that the listening socket went away too, not just the open
        // connections.
        QVERIFY(!Connect(m_address));
        QCOMPARE(errno, ECONNREFUSED);

        QCOMPARE(m_sim->Command("plug"), QString("OK"));
        // The address is the one from init(), so this succeeds only if the simulator listens on
        // the same port again.
        m_client = Connect(m_address);
        QVERIFY(m_client);
        QCOMPARE(Coils(), QString("10"));  // the board kept its state
    }
};

QTEST_GUILESS_MAIN(TestSimModbus)
#include "test_sim_modbus.moc"
