// Attacks on the board lock. Each case runs in a mount namespace of the
// test's own, with a tmpfs on /run: the system's lock folders are never
// touched. The lock is tried by a child process that must end within a
// bound, so an open that waits fails the case instead of holding the test.

#include "device/BoardDevice.h"
#include "device/BoardLock.h"
#include "tests/OwnMounts.h"

#include <QtTest>

#include <cerrno>
#include <csignal>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace quorvel;
using quorvel::test::OwnMounts;

namespace {

constexpr char kModule[] = "127.0.0.1:1502";  // a board known by name
constexpr char kNode[] = "/run/nodes/COM1";   // a character device board
constexpr char kOldFolder[] = "/run/lock";
constexpr char kFolder[] = "/run/quorvel";
constexpr char kRuntime[] = "/run/user-test";
constexpr uid_t kNobody = 65534;  // another user, as setpriv makes one
constexpr uid_t kUser = 4242;     // a user of the program, in its group
constexpr int kBoundMs = 10000;

gid_t ProgramGroup()
{
    const group* entry = ::getgrnam("plugdev");
    return entry ? entry->gr_gid : 46;
}

std::string Basename(const std::string& path)
{
    return path.substr(path.rfind('/') + 1);
}

// Reads what fd gives until its end, waiting kBoundMs at most in all.
std::optional<std::string> ReadAll(int fd)
{
    std::string text;
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        const int left = kBoundMs - int(timer.elapsed());
        pollfd pfd{fd, POLLIN, 0};
        if (left <= 0 || ::poll(&pfd, 1, left) <= 0)
            return std::nullopt;
        char buffer[256];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            return text;
        text.append(buffer, size_t(n));
    }
}

// Runs attempt in a child process, as a user of the program's group when
// asUser; answers what it returned, or nothing when the child did not end
// within the bound (it is killed).
std::optional<std::string> InChild(const std::function<std::string()>& attempt, bool asUser)
{
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return std::nullopt;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        const gid_t group = ProgramGroup();
        if (asUser && (::setgroups(1, &group) != 0 || ::setresgid(group, group, group) != 0 ||
                       ::setresuid(kUser, kUser, kUser) != 0))
            ::_exit(2);
        const std::string result = attempt();
        (void)!::write(pipeFds[1], result.data(), result.size());
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    std::optional<std::string> result = child > 0 ? ReadAll(pipeFds[0]) : std::nullopt;
    ::close(pipeFds[0]);
    if (child > 0) {
        if (!result)
            ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }
    return result;
}

// What the board's user gets: "opened", or "refused: " and the reason.
std::string TryBoard(bool node)
{
    if (node) {
        if (OpenBoardDevice(kNode))
            return "opened";
        return "refused: " + BoardLockRefusal(kNode).reason;
    }
    LockRefusal refusal;
    if (CBoardLock::TakeNamed(kModule, &refusal))
        return "opened";
    return "refused: " + refusal.reason;
}

// Whether someone holds a flock lock on the file at path (root looks).
bool FileLocked(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

} // namespace

class TestBoardLock : public QObject {
    Q_OBJECT
    std::vector<pid_t> m_holders;  // killed after each case
    std::vector<std::pair<pid_t, int>> m_nobodies;  // end when their input closes

    // Another process of this user opens path (creating it) and holds its
    // flock lock until the case ends; answers its pid.
    pid_t HoldAsChild(const std::string& path)
    {
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0)
            return -1;
        const pid_t child = ::fork();
        if (child == 0) {
            const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NONBLOCK, 0644);
            if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0)
                ::_exit(1);
            (void)!::write(ready[1], "x", 1);
            for (;;)
                ::pause();
        }
        ::close(ready[1]);
        char byte = 0;
        pollfd pfd{ready[0], POLLIN, 0};
        const bool held = child > 0 && ::poll(&pfd, 1, kBoundMs) == 1 && ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
        if (child > 0)
            m_holders.push_back(child);
        return held ? child : -1;
    }

    // User 65534 makes the lock file at path and holds it, through setpriv
    // and flock(1), until the case ends (its standard input closes).
    bool HoldAsNobody(const std::string& path)
    {
        int input[2];
        if (::pipe2(input, O_CLOEXEC) != 0)
            return false;
        const pid_t child = ::fork();
        if (child == 0) {
            ::dup2(input[0], STDIN_FILENO);
            ::execlp("setpriv", "setpriv", "--reuid", "65534", "--regid", "65534", "--clear-groups",
                     "--", "flock", "--nonblock", path.c_str(), "cat", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(input[0]);
        m_nobodies.emplace_back(child, input[1]);
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < kBoundMs) {
            if (FileLocked(path)) {
                struct stat st {};
                return ::stat(path.c_str(), &st) == 0 && st.st_uid == kNobody;
            }
            QTest::qWait(20);
        }
        return false;
    }

private slots:
    void initTestCase()
    {
        if (!OwnMounts())
            QSKIP("needs root: every case runs in a mount namespace of its own, with a tmpfs on /run");
        // No nodev: the board node is made in it.
        QVERIFY(::mount("tmpfs", "/run", "tmpfs", MS_NOSUID, "size=1m,mode=0755") == 0);
        QVERIFY(::mkdir("/run/nodes", 0755) == 0);
        QVERIFY(::mknod(kNode, S_IFCHR | 0666, ::makedev(1, 3)) == 0);  // as /dev/null
        QVERIFY(::mkdir(kRuntime, 0700) == 0);
        QVERIFY(::mkdir(kOldFolder, 0755) == 0 && ::chmod(kOldFolder, 01777) == 0);
        qunsetenv("QUORVEL_LOCK_DIR");
        qputenv("XDG_RUNTIME_DIR", kRuntime);
    }

    void init()
    {
        // The folder as the package makes it.
        QVERIFY(::mkdir(kFolder, 0700) == 0);
        QVERIFY(::chown(kFolder, 0, ProgramGroup()) == 0 && ::chmod(kFolder, 01770) == 0);
        QCOMPARE(CBoardLock::Folder(), std::string(kFolder));
    }

    void cleanup()
    {
        // flock(1) ends once its cat has read the end of its input.
        for (const auto& [pid, input] : m_nobodies) {
            ::close(input);
            if (pid > 0)
                ::waitpid(pid, nullptr, 0);
        }
        for (const pid_t pid : m_holders) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        m_nobodies.clear();
        m_holders.clear();
        QProcess::execute("sh", {"-c", "rm -rf /run/quorvel /run/lock/* /run/user-test/*"});
    }

    // What is planted, on which board, as whom the board's user runs, and
    // what that user gets: "opened", or the refusal's reason ("%1" stands for
    // the holder's process id).
    void lockAttack_data()
    {
        QTest::addColumn<QString>("plant");
        QTest::addColumn<bool>("node");
        QTest::addColumn<bool>("asUser");
        QTest::addColumn<QString>("expected");
        QTest::newRow("FIFO at the lock path")
            << "fifo" << false << false << "refused: the lock file %2 is not a regular file";
        QTest::newRow("lock held by another process")
            << "held" << false << false << "refused: held by process %1";
        QTest::newRow("symbolic link at the lock path")
            << "link" << false << false << "refused: the lock file %2 is a symbolic link";
        QTest::newRow("mode 0000 lock file of another user")
            << "mode 0000" << false << true << "refused: permission denied for the lock file %2";
        QTest::newRow("another user's locks in shared folders")
            << "other user" << false << false << "opened";
        QTest::newRow("another user's lock file of a character device")
            << "other user" << true << false << "opened";
        QTest::newRow("character device held by another process")
            << "held" << true << false << "refused: held by process %1";
    }

    void lockAttack()
    {
        QFETCH(QString, plant);
        QFETCH(bool, node);
        QFETCH(bool, asUser);
        QFETCH(QString, expected);
        const std::string lockFile = node ? CBoardLock::FileOf(kNode) : CBoardLock::FileOfNamed(kModule);
        QVERIFY(!lockFile.empty());
        const std::string oldLockFile = std::string(kOldFolder) + "/" + Basename(lockFile);
        pid_t holder = 0;

        if (plant == "fifo") {
            QCOMPARE(::mkfifo(lockFile.c_str(), 0666), 0);
        } else if (plant == "link") {
            QCOMPARE(::symlink("/run/nodes/elsewhere", lockFile.c_str()), 0);
        } else if (plant == "mode 0000") {
            const int fd = ::open(lockFile.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0);
            QVERIFY(fd >= 0);
            ::close(fd);
            QCOMPARE(::chown(lockFile.c_str(), kNobody, kNobody), 0);
        } else if (plant == "held") {
            holder = HoldAsChild(node ? std::string(kNode) : lockFile);
            QVERIFY(holder > 0);
        } else if (plant == "other user") {
            // Where the lock files were kept (/run/lock, open to all), and,
            // for a board by name, a folder of the program's that others may
            // write: neither is trusted with the lock.
            QVERIFY(HoldAsNobody(oldLockFile));
            if (!node) {
                QCOMPARE(::chmod(kFolder, 0777), 0);
                QVERIFY(HoldAsNobody(lockFile));
            }
        }

        const std::optional<std::string> got = InChild([node] { return TryBoard(node); }, asUser);
        QVERIFY2(got, "the lock was not answered within the bound: its open waits");
        expected.replace("%1", QString::number(holder)).replace("%2", QString::fromStdString(lockFile));
        QCOMPARE(QString::fromStdString(*got), expected);
    }
};

int main(int argc, char* argv[])
{
    // root: run again in a mount namespace of this test's own, so that its
    // /run is seen by nothing else and goes with it.
    if (const int failed = quorvel::test::RunInOwnMounts(argc, argv))
        return failed;
    QCoreApplication app(argc, argv);
    TestBoardLock test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_board_lock.moc"
