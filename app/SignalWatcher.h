#pragma once

#include <QObject>

#include <memory>

class QSocketNotifier;

namespace quorvel {

// SIGTERM, SIGINT and SIGHUP as an event of the event loop: the handler only
// writes the signal's number into a pipe, and the loop reads it and emits
// received(). Whoever connects decides how the program ends. One at a time.
class CSignalWatcher final : public QObject {
    Q_OBJECT
public:
    CSignalWatcher();
    ~CSignalWatcher() override;

signals:
    void received(int signal);

private:
    void ReadPipe();
    std::unique_ptr<QSocketNotifier> m_notifier;
};

} // namespace quorvel
