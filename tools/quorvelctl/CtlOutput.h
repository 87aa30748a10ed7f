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
    std::optional<QString> login;  // "user:password", when asked for and received
};

// The MAC text of a record's twelve device digits.
QString MacFromDigits(const QByteArray& digits);
BoardView ViewOf(const remote::StatusReport& report);

// "00-1A-2B-3C-4D-5E  Power1=on  Power2=off  Input1=off  Input2=on  user=admin",
// with "  login=..." when showLogin. Control characters in texts from the
// network show as "?".
QString PlainLine(const BoardView& board, bool showLogin);
QJsonObject JsonOf(const BoardView& board, bool showLogin);

// Writes the text and a line end to standard output and flushes it.
void PrintLine(const QString& text);
void PrintJson(const QJsonObject& object);

// The states as words: "Power1=on Power2=off".
QString OutputsText(bool power1, bool power2);

} // namespace quorvel::ctl
