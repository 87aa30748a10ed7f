// The MQTT link stopped while its thread waits on the broker's name: a name
// server of the test's own takes the query and never answers. As root the
// test runs itself again in a mount namespace of its own (unshare -m) and
// mounts a resolv.conf that names that server; otherwise it is skipped.

#include "net/MqttLink.h"
#include "tests/OwnMounts.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace quorvel;

using quorvel::test::OwnMounts;

namespace {

constexpr char kNameServer[] = "127.0.0.53";
constexpr char kResolvConf[] = "/etc/resolv.conf";
// Long enough that a stop which waited for the lookup would be seen doing so.
constexpr int kLookupGivesUpSeconds = 5;

int ThreadCount()
{
    return int(QDir(QStringLiteral("/proc/self/task"))
                   .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
                   .size());
}

} // namespace

class TestMqttLinkStop : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    int m_nameServer = -1;
    bool m_mounted = false;

    bool QueryArrived() const
    {
        char byte = 0;
        return ::recv(m_nameServer, &byte, 1, MSG_PEEK | MSG_DONTWAIT | MSG_TRUNC) > 0;
    }

private slots:
    void initTestCase()
    {
        if (!OwnMounts())
            QSKIP("needs root: resolv.conf is replaced in a mount namespace of the test's own");
        m_nameServer = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        QVERIFY(m_nameServer >= 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(53);
        QCOMPARE(::inet_pton(AF_INET, kNameServer, &address.sin_addr), 1);
        QVERIFY(::bind(m_nameServer, reinterpret_cast<const sockaddr*>(&address),
                       sizeof address) == 0);

        const QString conf = m_dir.filePath("resolv.conf");
        QFile file(conf);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral("nameserver %1\noptions timeout:%2 attempts:1\n")
                       .arg(QLatin1String(kNameServer))
                       .arg(kLookupGivesUpSeconds)
                       .toLatin1());
        file.close();
        QVERIFY(::mount(QFile::encodeName(conf).constData(), kResolvConf, nullptr, MS_BIND,
                        nullptr) == 0);
        m_mounted = true;
    }

    void cleanupTestCase()
    {
        if (m_mounted)
            ::umount2(kResolvConf, MNT_DETACH);
        if (m_nameServer >= 0)
            ::close(m_nameServer);
    }

    // The stop returns while the lookup still hangs, the link goes, and the
    // program carries on: the thread ends by itself once the lookup gives
    // up, and nothing it says after the stop reaches the link's events.
    void stopLeavesAHangingLookupBehind()
    {
        const int threadsBefore = ThreadCount();
        auto heard = std::make_shared<int>(0);
        CMqttLink::Options options;
        options.host = "broker.quorvel.test";
        options.availabilityTopic = "qv/test/availability";
        auto noCommand = [](std::string_view, std::string_view) {
            return std::optional<mqtt::SetCommand>();
        };
        auto link = std::make_unique<CMqttLink>(
            options, noCommand,
            CMqttLink::Events{[heard] { ++*heard; }, [heard](const QString&) { ++*heard; },
                              [heard](const mqtt::SetCommand&) { ++*heard; },
                              [heard] { ++*heard; }});
        link->Start();
        QTRY_VERIFY_WITH_TIMEOUT(QueryArrived(), 5000);

        link->Stop();
        QVERIFY2(ThreadCount() > threadsBefore, "the stop waited for the lookup to give up");
        link.reset();

        QTRY_COMPARE_WITH_TIMEOUT(ThreadCount(), threadsBefore,
                                  (kLookupGivesUpSeconds + 10) * 1000);
        QCoreApplication::processEvents();
        QCOMPARE(*heard, 0);
    }
};

int main(int argc, char* argv[])
{
    // root: run again in a mount namespace of this test's own, so that its
    // resolv.conf is seen by nothing else and goes with it.
    if (const int failed = quorvel::test::RunInOwnMounts(argc, argv))
        return failed;
    QCoreApplication app(argc, argv);
    TestMqttLinkStop test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_mqtt_link_stop.moc"
