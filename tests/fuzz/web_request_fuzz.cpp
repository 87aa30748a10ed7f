// Fuzz target of the JSON API's request handling: one request as
// "METHOD PATH\nBODY", its route matched and its body read as each route's
// body (the outputs, the cycle periods, a schedule entry, a rule's switch),
// and a query's "days" read as the preview's.
//
// Properties checked (any failure aborts):
// - a route is matched only under /api/v1/, and a method is allowed exactly
//   when the route's Allow list names it;
// - a row id is read only for the paths of one record or one rule, and only
//   from digits;
// - each body reader gives a value or a problem text, never both or neither;
// - the output of a path is 1 or 2, and only the pulse and toggle paths
//   have one;
// - outputs read name at least one output;
// - a pulse read lasts from the shortest to the longest pulse;
// - a schedule entry read holds the editor's words, and dates and times that
//   read back as the same text in the editor's formats;
// - preview days read lie from 1 to the longest preview.

#include "core/BoardService.h"
#include "engine/WebRequests.h"
#include "schedule/EntryValidation.h"
#include "schedule/SchedulePreview.h"

#include <QDate>
#include <QTime>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

using namespace quorvel;
using namespace quorvel::web;

void Check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "property violated: %s\n", what);
        std::abort();
    }
}

template <typename T>
void CheckShape(const Parsed<T>& parsed)
{
    Check(parsed.value.has_value() != !parsed.problem.isEmpty(), "a value or a problem");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    const qsizetype lineEnd = input.indexOf('\n');
    const QByteArray line = lineEnd < 0 ? input : input.left(lineEnd);
    const QByteArray body = lineEnd < 0 ? QByteArray() : input.mid(lineEnd + 1);
    const qsizetype space = line.indexOf(' ');
    const QByteArray method = space < 0 ? line : line.left(space);
    const QByteArray target = space < 0 ? QByteArray() : line.mid(space + 1);
    // "PATH?days=N": the query goes apart, as the server hands it over.
    const qsizetype mark = target.indexOf('?');
    const QByteArray path = mark < 0 ? target : target.left(mark);
    QHash<QByteArray, QByteArray> query;
    if (mark >= 0) {
        for (const QByteArray& pair : target.mid(mark + 1).split('&')) {
            const qsizetype equals = pair.indexOf('=');
            query.insert(equals < 0 ? pair : pair.left(equals), equals < 0 ? QByteArray() : pair.mid(equals + 1));
        }
    }

    const RouteMatch match = MatchApiRoute(method, path);
    if (match.route) {
        Check(path.startsWith(kApiPrefix), "routes only under the prefix");
        bool named = false;
        for (const QByteArray& m : match.allow.split(','))
            named = named || m.trimmed() == method;
        Check(named == match.methodAllowed, "allowed exactly as Allow says");
    } else {
        Check(!match.methodAllowed && match.allow.isEmpty(), "nothing allowed without a route");
    }
    if (match.rowId) {
        Check(match.route == ApiRoute::ScheduleRecord || match.route == ApiRoute::Rule,
              "row ids only on the paths of one record or rule");
        const QByteArray digits = path.mid(path.lastIndexOf('/') + 1);
        QByteArray stripped = digits;
        while (stripped.size() > 1 && stripped.startsWith('0'))
            stripped.remove(0, 1);
        Check(QByteArray::number(qint64(*match.rowId)) == stripped, "the row id is the path's number");
        for (const char c : digits)
            Check(c >= '0' && c <= '9', "row ids from digits only");
    }

    const bool ofOneOutput = match.route == ApiRoute::Pulse || match.route == ApiRoute::Toggle;
    Check(ofOneOutput ? match.output == 1 || match.output == 2 : match.output == 0,
          "an output only on the paths of one output");

    const Parsed<OutputsRequest> outputs = ReadOutputsBody(body);
    CheckShape(outputs);
    if (outputs.value)
        Check(outputs.value->to[0] || outputs.value->to[1], "outputs name one at least");

    const Parsed<PulseRequest> pulse = ReadPulseBody(body);
    CheckShape(pulse);
    if (pulse.value)
        Check(pulse.value->seconds >= kMinPulseSeconds && pulse.value->seconds <= kMaxPulseSeconds,
              "pulse seconds within bounds");

    CheckShape(ReadCycleBody(body));

    const Parsed<ScheduleEntry> entry = ReadScheduleBody(body);
    CheckShape(entry);
    if (entry.value) {
        const ScheduleEntry& e = *entry.value;
        Check(e.npower == QLatin1String("Power1") || e.npower == QLatin1String("Power2"), "output word");
        Check(e.power == QLatin1String("ON") || e.power == QLatin1String("OFF"), "command word");
        for (const QString& date : {e.startDate, e.endDate})
            Check(QDate::fromString(date, QLatin1String(kEntryDateFormat)).toString(QLatin1String(kEntryDateFormat)) == date,
                  "dates in the editor's format");
        Check(QTime::fromString(e.time, QLatin1String(kEntryTimeFormat)).toString(QLatin1String(kEntryTimeFormat)) == e.time,
              "times in the editor's format");
    }

    CheckShape(ReadEnabledBody(body));
    CheckShape(ReadObjectBody(body));

    const Parsed<int> days = ReadPreviewDays(query);
    CheckShape(days);
    if (days.value)
        Check(*days.value >= 1 && *days.value <= kMaxPreviewDays, "preview days within bounds");
    return 0;
}
