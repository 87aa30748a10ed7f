/*
 * Reads an output's state byte and shows the result, in two steps joined only by an OutputRead, so
 * that the read can run apart from the window's work. Show also updates the shared OutputsState,
 * which decides what the next power button press sends and how long it must wait.
 */
#include "engine/ReadBack.h"

#include "device/BoardDriver.h"
#include "core/ControlIds.h"
#include "core/Controls.h"
#include "core/MessageList.h"
#include "cycle/OutputsState.h"

namespace quorvel {
namespace {

constexpr int kSyslogFacility = 14;
constexpr int kWarning = 4;
constexpr int kInformational = 6;
constexpr int kTag = 2;
// The syslog text is the status line from its 13th character on.
constexpr int kTimeStampLength = 12;

} // namespace

OutputRead ReadOutputState(IBoardDevice* board, int output)
{
    // The default result has boardOpen false, on which Show prints one line and leaves the
    // output's state untouched.
    if (!board)
        return {};
    uint8_t value = 0;
    const bool read = output == 1 ? GetPower1State(board, &value) : GetPower2State(board, &value);
    // The leading true keeps a failed read, which has no value, apart from a board that is not
    // open.
    return {true, read ? std::optional<uint8_t>(value) : std::nullopt};
}

CReadBack::CReadBack(OutputsState& outputs, const CurrentTimeFields& now, IControls& controls,
                     IMessageList& messages, std::function<void()> checkBoard)
    : m_outputs(outputs), m_now(now), m_controls(controls), m_messages(messages),
      m_checkBoard(std::move(checkBoard))
{
}

void CReadBack::Show(int output, const OutputRead& read)
{
    if (!read.boardOpen) {
        m_messages.Append(QStringLiteral("USB port is not opened."));
        return;
    }

    OutputState& state = m_outputs.Of(output);
    QString line;
    QString syslogText;
    int severity = kInformational;
    const int button = output == 1 ? IDC_POWER1 : IDC_POWER2;
    if (const std::optional<bool> on = read.On()) {
        // The opposite of what was read is stored: a state byte of 1 means On, so the next
        // switching sends 0.
        state.nextCycleState = *on ? 0 : 1;
        m_controls.SetPicture(button, *on ? kPictureOn : kPictureOff);
        line = QString::asprintf("%.2d:%.2d:%.2d --> Power%d status: %s", m_now.hour, m_now.minute,
                                 m_now.second, output, *on ? "On" : "Off");
        // Only a successful read moves this time; a failed one leaves the older time standing.
        state.lastReadBack = m_now;
        // In "12:05:09 --> Power1 status: On" the cut removes the time and the arrow, and the text
        // starts with the space before "Power1".
        syslogText = line.mid(kTimeStampLength);
    } else {
        // The picture must not go on showing a state that is no longer known.
        state.nextCycleState = -1;
        m_controls.SetPicture(button, kPictureUnknown);
        // Said in words: an empty line, and an empty syslog message, tell
        // nobody what happened.
        line = QString::asprintf("%.2d:%.2d:%.2d --> Power%d status: unknown (the board did not answer)",
                                 m_now.hour, m_now.minute, m_now.second, output);
        syslogText = line.mid(kTimeStampLength);
        severity = kWarning;
        m_checkBoard();
    }
    // The tag is added after the cut, since in front of the time it would shift the 12 characters
    // to be removed.
    if (m_outputs.cycleRunning == 1) {
        line.prepend(QStringLiteral("[Timer]"));
        syslogText.prepend(QStringLiteral("[Timer]"));
    }
    m_messages.Append(line);
    NotifySyslog(m_syslog, kSyslogFacility, severity, kTag, syslogText);
}

} // namespace quorvel
