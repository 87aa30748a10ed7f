#pragma once

#include <QLocalServer>
#include <QObject>
#include <QPointer>
#include <QString>

class QWidget;

namespace quorvel {

// Where this user's window takes calls from later starts: the socket
// "window" in the user's own runtime folder, $XDG_RUNTIME_DIR/quorvel
// (/tmp/quorvel-<uid> without that variable), made mode 0700 when missing.
// Empty, with the reason in problem, when that folder is a link, another
// user's or writable by others: then no start is guarded.
QString WindowSocketPath(QString* problem = nullptr);

// One window per user. The first start serves a local socket; a later start
// finds the window there and asks it to come to the front instead of
// opening a second one. Only this user's programs reach the socket: nobody
// else may write in its folder or to it, and each end checks the other's
// user id.
class CWindowGuard final : public QObject {
    Q_OBJECT
public:
    enum class Claim {
        First,          // no window runs: this start serves the socket now
        BroughtToFront, // a window runs and came to the front
        NoAnswer,       // a window took the call but did not answer in time
        Unguarded,      // the socket cannot be served (see Problem)
    };

    // How long a start waits for the running window's answer.
    static constexpr int kAnswerTimeoutMs = 5000;

    explicit CWindowGuard(QObject* parent = nullptr);
    ~CWindowGuard() override;

    // Asks the window that serves socketPath to come to the front; without
    // one, takes the socket. A socket file nobody answers on (left by a
    // window that crashed) is replaced; one a window answers on never is.
    // Runs the event loop while it waits, up to timeoutMs for the answer.
    Claim ClaimSocket(const QString& socketPath, int timeoutMs = kAnswerTimeoutMs);

    // The running window's process id, after BroughtToFront or NoAnswer.
    qint64 RunningWindowProcess() const { return m_runningProcess; }
    // Why the socket is not served, after Unguarded.
    const QString& Problem() const { return m_problem; }
    // Whether this start serves the socket.
    bool Serving() const { return m_server.isListening(); }
    // Stops serving: the socket goes, and the next start runs as a first.
    void Close();

    // The window a later start brings to the front (it may come and go).
    void SetWindow(QWidget* window);

signals:
    // A later start asked, and the window (if any) was brought to the front.
    void broughtToFront();

private:
    void Accept();
    QLocalServer m_server;
    QPointer<QWidget> m_window;
    qint64 m_runningProcess = 0;
    QString m_problem;
};

// Brings a top-level window to the front: shown normally again when
// minimised, raised and activated; a modal box open over it comes up too.
void BringToFront(QWidget* window);

} // namespace quorvel
