#include "engine/BoardWatch.h"

#include "core/ControlIds.h"
#include "core/Controls.h"
#include "core/MessageList.h"
#include "device/BoardCheck.h"
#include "engine/BoardConnection.h"
#include "settings/Settings.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <utility>
#include <vector>

namespace quorvel {
namespace {

// A loss noticed while a scan runs is taken up once the scan is over.
constexpr int kLossRetryMs = 200;

// The watch runs from the event loop. Without an application object (rule
// tests that drive the controller by hand) a lost board only refuses its
// requests, and nothing is looked for.
bool HasEventLoop()
{
    return QCoreApplication::instance() != nullptr;
}

} // namespace

bool NoteOutcome(BoardHealth& health, RequestOutcome outcome)
{
    switch (outcome) {
    case RequestOutcome::Gone:
        health.lost = true;
        break;
    case RequestOutcome::TimedOut:
        if (++health.timeoutsInRow >= kTimeoutsThatLoseTheBoard)
            health.lost = true;
        break;
    case RequestOutcome::Ok:
    case RequestOutcome::Failed:
        health.timeoutsInRow = 0;
        break;
    }
    return health.lost;
}

bool LooksAfter(ConnectionEvent event)
{
    return event == ConnectionEvent::NoneFound;
}

bool MayOpenFound(const WatchState& state)
{
    return state.looking && !state.boardOpen && !state.scanning;
}

bool MayLook(const WatchState& state)
{
    return MayOpenFound(state) && !state.probing;
}

bool BoardAnswersAt(const std::string& path)
{
    const std::unique_ptr<IBoardDevice> board = OpenBoardDevice(path);
    return board && BoardPassesCheck(board.get(), CheckWrite::GiveUpWhenRefused);
}

// The open board, with the outcome of every request noted. Once the board
// counts as lost its requests fail at once, without reaching it.
class CWatchedBoard final : public IBoardDevice {
public:
    CWatchedBoard(std::unique_ptr<IBoardDevice> board, CBoardWatch& watch)
        : m_board(std::move(board)), m_watch(watch)
    {
    }
    ~CWatchedBoard() override { m_watch.Forget(this); }

    bool Request(uint32_t code, std::span<const uint8_t> in, std::span<uint8_t> out) override
    {
        if (m_health.lost) {
            m_outcome = RequestOutcome::Gone;
            return false;
        }
        const bool done = m_board->Request(code, in, out);
        m_outcome = OutcomeOf(*m_board, done);
        if (NoteOutcome(m_health, m_outcome)) {
            m_lost = true;
            m_watch.Noticed(this);
        }
        return done;
    }

    std::optional<RequestOutcome> LastOutcome() const override { return m_outcome; }
    std::string LastError() const override { return m_health.lost ? std::string() : m_board->LastError(); }

    // Asked from the event loop while requests may run on the board thread.
    bool Lost() const { return m_lost; }

private:
    std::unique_ptr<IBoardDevice> m_board;
    CBoardWatch& m_watch;
    BoardHealth m_health;
    std::atomic<bool> m_lost{false};
    RequestOutcome m_outcome = RequestOutcome::Ok;
};

CBoardWatch::CBoardWatch(Parts parts, Probe probe)
    : m_parts(std::move(parts)), m_probe(std::move(probe))
{
    m_lookTimer.setInterval(kLookPeriodMs);
    connect(&m_lookTimer, &QTimer::timeout, this, [this] {
        WatchFolder();  // a folder that was missing may be there now
        LookNow();
    });
    connect(&m_folderWatcher, &QFileSystemWatcher::directoryChanged, this, [this] {
        if (m_probing)
            m_lookAgain = true;
        LookNow();
    });
}

CBoardWatch::~CBoardWatch()
{
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
}

std::unique_ptr<IBoardDevice> CBoardWatch::Watch(std::unique_ptr<IBoardDevice> board)
{
    if (!board)
        return nullptr;
    auto watched = std::make_unique<CWatchedBoard>(std::move(board), *this);
    m_board = watched.get();
    return watched;
}

bool CBoardWatch::BoardLost() const
{
    return m_board && m_board->Lost();
}

void CBoardWatch::Noticed(CWatchedBoard* board)
{
    // Called from inside a request: the board is closed from the event loop,
    // once whoever made the request is done with it.
    if (board == m_board && HasEventLoop())
        QTimer::singleShot(0, this, &CBoardWatch::HandleLoss);
}

void CBoardWatch::Forget(CWatchedBoard* board)
{
    if (board == m_board)
        m_board = nullptr;
}

void CBoardWatch::HandleLoss()
{
    if (!BoardLost())
        return;  // closed meanwhile
    if (m_parts.connection.Scanning()) {
        QTimer::singleShot(kLossRetryMs, this, &CBoardWatch::HandleLoss);
        return;
    }
    m_parts.loseBoard();
}

void CBoardWatch::Note(ConnectionEvent event)
{
    if (LooksAfter(event))
        StartLooking();
    else
        StopLooking();
}

void CBoardWatch::StartLooking()
{
    m_looking = true;
    if (!HasEventLoop())
        return;
    WatchFolder();
    if (!m_lookTimer.isActive())
        m_lookTimer.start();
}

void CBoardWatch::StopLooking()
{
    m_looking = false;
    m_lookAgain = false;
    m_lookTimer.stop();
    m_stop = true;  // a look under way ends early; its result is not used
    if (const QStringList folders = m_folderWatcher.directories(); !folders.isEmpty())
        m_folderWatcher.removePaths(folders);
}

void CBoardWatch::WatchFolder()
{
    if (!m_looking || !HasEventLoop())
        return;
    const QString folder = m_parts.settings.DeviceDirectory();
    const QStringList watched = m_folderWatcher.directories();
    if (watched == QStringList{folder})
        return;
    if (!watched.isEmpty())
        m_folderWatcher.removePaths(watched);
    // A folder that is not there yet is looked for again at every tick.
    if (QFileInfo(folder).isDir())
        m_folderWatcher.addPath(folder);
}

WatchState CBoardWatch::State() const
{
    return {m_looking, m_parts.connection.Board() != nullptr, m_parts.connection.Scanning(),
            m_probing};
}

void CBoardWatch::LookNow()
{
    if (!MayLook(State()))
        return;

    // The port list's items and their targets (nodes, or modules mapped in
    // the settings file), read here: the worker touches nothing of the window.
    std::vector<std::pair<int, std::string>> ports;
    for (int i = 0; i < kPortEndMarker; ++i) {
        std::string path = m_parts.connection.PortTarget(m_parts.controls.ItemText(IDC_PORT_LIST, i));
        if (!path.empty())
            ports.emplace_back(i, std::move(path));
    }

    m_probing = true;
    m_lookAgain = false;
    m_stop = false;
    ++m_looks;
    const int lookId = ++m_lookId;
    m_thread = std::thread([this, lookId, ports = std::move(ports), probe = m_probe] {
        int found = -1;
        for (const auto& [index, path] : ports) {
            if (m_stop)
                break;
            if (probe(path)) {
                found = index;
                break;
            }
        }
        QMetaObject::invokeMethod(
            this, [this, lookId, found] { LookDone(lookId, found); }, Qt::QueuedConnection);
    });
}

void CBoardWatch::EndLook()
{
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    m_probing = false;
}

void CBoardWatch::LookDone(int lookId, int foundIndex)
{
    // A look that EndLook already waited for has nothing more to say.
    if (lookId != m_lookId || !m_thread.joinable())
        return;
    m_thread.join();
    m_probing = false;
    if (foundIndex >= 0 && !m_stop && MayOpenFound(State())) {
        OpenFound(foundIndex);
        return;
    }
    if (std::exchange(m_lookAgain, false))
        LookNow();
}

void CBoardWatch::OpenFound(int index)
{
    // As the Open button from the port that answered.
    m_parts.controls.SelectItem(IDC_PORT_LIST, index);
    m_parts.connection.OpenBoard();
    if (!m_parts.connection.Board())
        return;
    const QString portName = m_parts.connection.PortName();
    m_parts.messages.Append(QStringLiteral("Board back on %1").arg(portName));
    emit boardBack(portName);
}

} // namespace quorvel
