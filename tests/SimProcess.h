#pragma once

// Runs the real board simulator for a test and talks to it on its console.

#include "tests/ChildProcess.h"

#include <QProcess>
#include <QStringList>
#include <QtTest>

#include <csignal>

#include <sys/prctl.h>

namespace quorvel::test {

class SimProcess {
public:
    // Starts quorvel-sim serving dir/port and waits until it listens.
    bool Start(const QString& dir, const QString& port, const QStringList& extra = {})
    {
        return !Launch(QStringList{"--dir", dir, "--port", port} + extra).isEmpty();
    }

    // Starts quorvel-sim as a Modbus TCP module on a free loopback port and
    // answers its address ("modbus-tcp://127.0.0.1:PORT"), empty when it did
    // not start.
    QString StartModbusTcp(const QStringList& extra = {})
    {
        return Launch(QStringList{"--modbus-tcp", "127.0.0.1:0"} + extra);
    }

    ~SimProcess() { Stop(); }

    void Stop() { StopProcess(m_process); }

    qint64 ProcessId() const { return m_process.processId(); }

    void Kill()
    {
        m_process.kill();
        m_process.waitForFinished(5000);
    }

    // Sends a console command and returns its answer line.
    QString Command(const QString& line)
    {
        m_process.write((line + '\n').toUtf8());
        return WaitForAnswer();
    }

    // Lines printed so far (output changes, answers), oldest first.
    QStringList Lines()
    {
        ReadLines();
        return m_lines;
    }

private:
    // Runs the simulator and answers what its READY line names.
    QString Launch(const QStringList& arguments)
    {
        m_process.setProgram(QStringLiteral(QUORVEL_SIM_PATH));
        m_process.setArguments(arguments);
        // The simulator ends with its parent, even one that dies without cleaning up.
        m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        m_process.start();
        if (!m_process.waitForStarted(5000))
            return {};
        const QString ready = WaitForLine("READY ");
        return ready.mid(6).section(' ', 0, 0);
    }

    void ReadLines()
    {
        while (m_process.canReadLine())
            m_lines << QString::fromUtf8(m_process.readLine()).trimmed();
    }

    // An output change, as opposed to the answer to a command.
    static bool IsChangeLine(const QString& line)
    {
        return line.size() == 8 && line.startsWith("Power") && line[6] == u'=';
    }

    template <typename Match> QString WaitFor(Match match)
    {
        for (int waited = 0; waited < 50; ++waited) {
            ReadLines();
            for (qsizetype i = m_seen; i < m_lines.size(); ++i) {
                if (match(m_lines[i])) {
                    m_seen = i + 1;
                    return m_lines[i];
                }
            }
            m_process.waitForReadyRead(100);
        }
        return {};
    }
    QString WaitForLine(const QString& prefix)
    {
        return WaitFor([&](const QString& line) { return line.startsWith(prefix); });
    }
    QString WaitForAnswer()
    {
        return WaitFor([](const QString& line) { return !IsChangeLine(line); });
    }

    QProcess m_process;
    QStringList m_lines;
    qsizetype m_seen = 0;
};

} // namespace quorvel::test
