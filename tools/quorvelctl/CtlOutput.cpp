/*
 * Builds a BoardView from a record read from the network, joins it with what was known of the
 * board, and writes it as a plain line or as JSON. ViewOf makes the view, Merged folds a newer one
 * into an older one, and PlainLine or JsonOf formats the result for PrintLine and PrintJson.
 */
#include "tools/quorvelctl/CtlOutput.h"

#include "tools/quorvelctl/CtlOptions.h"

#include <QJsonDocument>

#include <cstdio>

namespace quorvel::ctl {
namespace {

const char* Word(bool on)
{
    return on ? "on" : "off";
}

} // namespace

QString Printable(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text)
        out += c.isPrint() || c == u' ' ? c : QChar(u'?');
    return out;
}

QString MacFromDigits(const QByteArray& digits)
{
    // Digits that do not form a MAC are shown as they came, so the board still appears.
    return NormaliseMac(digits.toStdString()).value_or(QString::fromLatin1(digits));
}

BoardView ViewOf(const remote::StatusFields& fields)
{
    const remote::StatusReport& report = fields.report;
    return {MacFromDigits(report.deviceDigits), report.states, report.userName, fields.userCut,
            std::nullopt};
}

BoardView Merged(const BoardView& known, const BoardView& read)
{
    BoardView merged = read;
    // With "administrator" known, a cut "admin" keeps the longer name and its own cut mark. An
    // uncut "admin" is the full name and replaces it.
    if (read.userCut && known.userName.startsWith(read.userName)) {
        merged.userName = known.userName;
        merged.userCut = known.userCut;
    }
    if (!merged.login)
        merged.login = known.login;
    return merged;
}

QString OutputsText(bool power1, bool power2)
{
    return QStringLiteral("Power1=%1 Power2=%2").arg(Word(power1), Word(power2));
}

QString PlainLine(const BoardView& board, bool showLogin)
{
    const remote::BoardStates& s = board.states;
    // All six texts go in by one arg() call, so a "%1" inside a user name stays as it is.
    QString line = QStringLiteral("%1  Power1=%2  Power2=%3  Input1=%4  Input2=%5  user=%6")
                       .arg(board.mac, Word(s.power1 != 0), Word(s.power2 != 0),
                            Word(s.input1On), Word(s.input2On), Printable(board.userName));
    if (board.userCut)
        line += QChar(0x2026);
    if (showLogin)
        line += QStringLiteral("  login=%1")
                    .arg(board.login ? Printable(*board.login) : QStringLiteral("(not received)"));
    return line;
}

QJsonObject JsonOf(const BoardView& board, bool showLogin)
{
    const remote::BoardStates& s = board.states;
    QJsonObject object{
        {"mac", board.mac},
        {"power1", s.power1 != 0},
        {"power2", s.power2 != 0},
        {"input1", s.input1On},
        {"input2", s.input2On},
        {"user", board.userName},
        {"userCut", board.userCut},
    };
    // The key is there whenever the login was asked for; null says that none was received.
    if (showLogin)
        object.insert("login", board.login ? QJsonValue(*board.login) : QJsonValue());
    return object;
}

void PrintLine(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fputc('\n', stdout);
    // Output to a pipe is buffered in blocks, so without the flush a reader of watch would get its
    // lines late.
    std::fflush(stdout);
}

void PrintJson(const QJsonObject& object)
{
    // Compact form has no line breaks, which keeps each object on one line.
    PrintLine(QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)));
}

} // namespace quorvel::ctl
