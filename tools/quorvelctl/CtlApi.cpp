/*
 * Turns what the JSON API gives back into terminal text and an exit code. The state object is read
 * leniently: a missing key becomes an empty list, an empty text or 0, so an empty object still
 * yields the board line. Texts from the program pass through Printable before they are joined to a
 * line.
 */
#include "tools/quorvelctl/CtlApi.h"

#include "tools/quorvelctl/CtlOptions.h"
#include "tools/quorvelctl/CtlOutput.h"

#include <QJsonArray>

namespace quorvel::ctl {
namespace {

QString PointLine(const char* kind, const QJsonObject& point)
{
    // Name and state go into one arg() call, which fills both in a single pass. With separate
    // calls, a name holding "%4" would have the state put into it.
    QString line = QStringLiteral("%1 %2  %3: %4")
                       .arg(QLatin1String(kind))
                       .arg(point.value(QLatin1String("number")).toInt())
                       .arg(Printable(point.value(QLatin1String("name")).toString()),
                            Printable(point.value(QLatin1String("state")).toString()));
    const QJsonValue pulse = point.value(QLatin1String("pulse"));
    if (pulse.isObject()) {
        // Held at "on" until the end, then the other way.
        const QJsonObject running = pulse.toObject();
        // The word is the state after the pulse: "on": true with 42 remaining gives "pulse: off in
        // 42 s".
        line += QStringLiteral(", pulse: %1 in %2 s")
                    .arg(QLatin1String(running.value(QLatin1String("on")).toBool() ? "off" : "on"))
                    .arg(running.value(QLatin1String("remaining")).toInt());
    }
    return line;
}

} // namespace

QStringList ApiStateLines(const QJsonObject& state)
{
    QStringList lines;
    for (const QJsonValue output : state.value(QLatin1String("outputs")).toArray())
        lines << PointLine("output", output.toObject());
    for (const QJsonValue input : state.value(QLatin1String("inputs")).toArray())
        lines << PointLine("input ", input.toObject());
    const QJsonObject board = state.value(QLatin1String("board")).toObject();
    QString boardLine = QStringLiteral("board     ") + Printable(board.value(QLatin1String("state")).toString());
    if (const QString port = board.value(QLatin1String("port")).toString(); !port.isEmpty())
        boardLine += QStringLiteral(" (%1)").arg(Printable(port));
    lines << boardLine;
    return lines;
}

int ExitCodeOf(const ApiAnswer& answer)
{
    switch (answer.failure) {
    case ApiAnswer::Failure::None:
        return kExitOk;
    case ApiAnswer::Failure::NotReached:
    case ApiAnswer::Failure::TimedOut:
        return kExitNoAnswer;
    case ApiAnswer::Failure::TokenRefused:
    case ApiAnswer::Failure::Refused:
    case ApiAnswer::Failure::BadAnswer:
        // No default label, so a compiler that warns about switches names a new Failure value left
        // out here.
        break;
    }
    return kExitRefused;
}

} // namespace quorvel::ctl
