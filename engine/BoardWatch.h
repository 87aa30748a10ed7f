#pragma once

#include "device/BoardDevice.h"

#include <QFileSystemWatcher>
#include <QObject>
#include <QString>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace quorvel {

class CBoardConnection;
class CSettings;
class IControls;
class IMessageList;

// ---- The rules, as plain functions -------------------------------------

// What the requests to the open board have shown so far.
struct BoardHealth {
    int timeoutsInRow = 0;
    bool lost = false;  // once lost, the board stays lost until it is closed
};

// A board that leaves this many requests in a row unanswered is lost.
inline constexpr int kTimeoutsThatLoseTheBoard = 2;

// Takes the outcome of one request and says whether the board now counts as
// lost: at once when it is gone (unplugged, its connection closed), or after
// kTimeoutsThatLoseTheBoard timeouts in a row. Any answer, even a refusal,
// shows the board is there and starts the count of timeouts again.
bool NoteOutcome(BoardHealth& health, RequestOutcome outcome);

// What changes whether the program looks for a board by itself.
enum class ConnectionEvent {
    NoneFound,   // a scan (start, Open, Check, our own) ended without a board,
                 // and a lost board's report, which ends the same way
    PortOpened,  // a scan opened a port
    Closed,      // the board was closed: the Close button, the first step of
                 // a Check, the first step of a lost board's report
};

// Whether the program looks for a board after event. It looks only for a board
// it lost or that a scan did not find; a board the user closed with Close is
// left closed, and nothing is looked for until the next Open or Check.
bool LooksAfter(ConnectionEvent event);

struct WatchState {
    bool looking = false;    // see LooksAfter
    bool boardOpen = false;
    bool scanning = false;   // a scan or check runs (the user's or ours)
    bool probing = false;    // a look through the ports is under way
};

// A look starts only while looking, with no board open, no scan running and
// no look under way; a board it found is opened under the same conditions
// but the last.
bool MayLook(const WatchState& state);
bool MayOpenFound(const WatchState& state);

// Whether a Quorvel board answers at the node path: it opens (its lock is
// free) and passes the check the scan makes (device/BoardCheck.h).
bool BoardAnswersAt(const std::string& path);

// ---- The watch ------------------------------------------------------------

class CWatchedBoard;

// Watches the open board and, while none is open after a loss or a scan that
// found none, looks for one: every two seconds, and at once when a node
// appears in the device folder. The ports are tried off the user-interface
// thread (a board that does not answer costs the time-out there, not in the
// window); a port that answers is opened as the Open button does, from the
// user-interface thread.
class CBoardWatch final : public QObject {
    Q_OBJECT
public:
    // Tries one node from a worker thread; true when a board answers there.
    using Probe = std::function<bool(const std::string& path)>;

    struct Parts {
        CBoardConnection& connection;
        IControls& controls;
        IMessageList& messages;
        CSettings& settings;
        // Closes and reports a board that was noticed lost.
        std::function<void()> loseBoard;
    };

    static constexpr int kLookPeriodMs = 2000;

    explicit CBoardWatch(Parts parts, Probe probe = BoardAnswersAt);
    ~CBoardWatch() override;

    CBoardWatch(const CBoardWatch&) = delete;
    CBoardWatch& operator=(const CBoardWatch&) = delete;

    // A board just opened, wrapped so that the outcome of each of its
    // requests is noted; once it counts as lost it sends nothing more, and
    // loseBoard runs from the event loop.
    std::unique_ptr<IBoardDevice> Watch(std::unique_ptr<IBoardDevice> board);
    // The open board counts as lost and is not closed yet.
    bool BoardLost() const;

    // The connection's events (see LooksAfter).
    void Note(ConnectionEvent event);
    bool Looking() const { return m_looking; }
    // A scan is about to start: ends a look under way and waits for its last
    // request, so that it holds no node the scan is to open.
    void EndLook();

    // Looks through the ports now when the rules allow it.
    void LookNow();
    // Looks started so far.
    int Looks() const { return m_looks; }

signals:
    // A look found a board and opened it.
    void boardBack(const QString& portName);

private:
    friend class CWatchedBoard;
    void Noticed(CWatchedBoard* board);
    void Forget(CWatchedBoard* board);
    void HandleLoss();
    void LookDone(int lookId, int foundIndex);
    void OpenFound(int index);
    void WatchFolder();
    void StartLooking();
    void StopLooking();
    WatchState State() const;

    Parts m_parts;
    Probe m_probe;
    CWatchedBoard* m_board = nullptr;  // the open board, while it is watched
    bool m_looking = false;
    QTimer m_lookTimer;
    QFileSystemWatcher m_folderWatcher;

    std::thread m_thread;           // the look under way, if any
    std::atomic<bool> m_stop{false};
    int m_lookId = 0;
    bool m_probing = false;
    bool m_lookAgain = false;  // the folder changed during a look
    int m_looks = 0;
};

} // namespace quorvel
