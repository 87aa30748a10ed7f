#pragma once

// What quorvelctl prints of a board: one plain line, or a JSON object.

#include "net/RemoteRecords.h"

#include <QJsonObject>
#include <QString>

#include <optional>

namespace quorvel::ctl {

struct BoardView {
    QString mac;  // "00-1A-2B-3C-4D-5E"
    remote::BoardStates states;
    QString userName;
    bool userCut = false;  // the record cut the name: it may go on
    std::optional<QString> login;  // "user:password", when asked for and received
};

// text with every character that is not printable (a control character
// sent by a board or a server) shown as '?', so that it cannot move the
// terminal's cursor or colours.
QString Printable(const QString& text);

// The MAC text of a record's twelve device digits.
QString MacFromDigits(const QByteArray& digits);
BoardView ViewOf(const remote::StatusFields& fields);

// A board's view after one more of its records was read: the states of the
// newer one, and its user name unless that is a cut name the known one begins
// with (a change notification holds less of the name than a status record:
// it never replaces a longer name already read).
BoardView Merged(const BoardView& known, const BoardView& read);

// "00-1A-2B-3C-4D-5E  Power1=on  Power2=off  Input1=off  Input2=on  user=admin",
// with "  login=..." when showLogin. A cut user name ends with "…" (JSON:
// "userCut": true). Control characters in texts from the network show as "?".
QString PlainLine(const BoardView& board, bool showLogin);
QJsonObject JsonOf(const BoardView& board, bool showLogin);

// Writes the text and a line end to standard output and flushes it.
void PrintLine(const QString& text);
void PrintJson(const QJsonObject& object);

// The states as words: "Power1=on Power2=off".
QString OutputsText(bool power1, bool power2);

} // namespace quorvel::ctl
