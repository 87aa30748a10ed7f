#pragma once

#include <QProcess>

namespace quorvel::test {

// Asks a helper process to end, then kills it if it does not within 5 s.
inline void StopProcess(QProcess& process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(5000))
        process.kill();
    process.waitForFinished(5000);
}

} // namespace quorvel::test
