/*
 * Matches an API request's method and path against a fixed table, and turns its body or query into
 * a typed value or a refusal text. The body readers all start from ReadObject, which settles
 * whether there is a JSON object at all. Those with known keys then check keys and values and
 * return at the first problem, so a caller gets either a complete value or one problem, not a
 * half-filled request. No state is kept between calls, so the functions can run in any order.
 */
#include "engine/WebRequests.h"

#include "core/BoardService.h"
#include "schedule/EntryValidation.h"
#include "schedule/SchedulePreview.h"

#include <QDate>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QTime>

#include <cmath>
#include <limits>

namespace quorvel::web {
namespace {

struct RouteSpec {
    const char* path;  // after the prefix; a trailing '/' takes one more segment
    ApiRoute route;
    // Serves twice: Allows searches it for the request's method, and MatchApiRoute hands it out
    // unchanged as the allow text. Keep it a comma-separated list of upper-case names.
    const char* methods;
    int output = 0;  // the output a path of one output names
};

// The first matching entry wins. "schedule" and "schedule/" do not compete, since an entry with a
// trailing slash needs a further segment. The outputs are spelled out one by one, so
// "outputs/3/pulse" matches nothing and no handler sees an output number other than 1 or 2.
constexpr RouteSpec kRoutes[] = {
    {"state", ApiRoute::State, "GET"},
    {"outputs", ApiRoute::Outputs, "PUT"},
    {"outputs/1/pulse", ApiRoute::Pulse, "POST", 1},
    {"outputs/2/pulse", ApiRoute::Pulse, "POST", 2},
    {"outputs/1/toggle", ApiRoute::Toggle, "POST", 1},
    {"outputs/2/toggle", ApiRoute::Toggle, "POST", 2},
    {"cycle", ApiRoute::Cycle, "POST, DELETE"},
    {"schedule", ApiRoute::Schedule, "GET, POST"},
    {"schedule/", ApiRoute::ScheduleRecord, "DELETE"},
    {"preview", ApiRoute::Preview, "GET"},
    {"rules", ApiRoute::Rules, "GET, POST"},
    {"rules/", ApiRoute::Rule, "DELETE, PATCH"},
    {"events", ApiRoute::Events, "GET"},
    {"openapi.json", ApiRoute::OpenApi, "GET"},
};

// Splitting "POST, DELETE" leaves a space before DELETE, hence the trimming. The comparison is
// exact: "get" does not match GET, and HEAD is not taken as a form of GET.
bool Allows(const QByteArray& methods, const QByteArray& method)
{
    for (const QByteArray& allowed : methods.split(','))
        if (allowed.trimmed() == method)
            return true;
    return false;
}

// A row id: decimal digits only, within the range of a row id.
std::optional<int64_t> ReadRowId(const QByteArray& text)
{
    // The largest 64-bit id, 9223372036854775807, has 19 digits. Longer text is refused even if it
    // is only padded with zeros.
    if (text.isEmpty() || text.size() > 19)
        return std::nullopt;
    // Needed because toLongLong alone would also take a sign or surrounding spaces.
    for (const char c : text)
        if (c < '0' || c > '9')
            return std::nullopt;
    bool ok = false;
    // Nineteen digits can still be too large, as 9999999999999999999 is; ok is then false and no
    // id is returned.
    const qlonglong id = text.toLongLong(&ok);
    return ok ? std::optional<int64_t>(id) : std::nullopt;
}

const QString kNotAnObject = QStringLiteral("The body must be a JSON object");

// The body as a JSON object, or the problem with it.
Parsed<QJsonObject> ReadObject(const QByteArray& body)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError)
        return Parsed<QJsonObject>::Refused(
            QStringLiteral("The body is not JSON: %1 at offset %2").arg(error.errorString()).arg(error.offset));
    // An array such as [1] is valid JSON and gets past the parser, so it is turned away here.
    if (!document.isObject())
        return Parsed<QJsonObject>::Refused(kNotAnObject);
    return {document.object(), {}};
}

// The first key of object that is not among known, quoted; empty when none.
QString UnknownKey(const QJsonObject& object, std::initializer_list<const char*> known)
{
    // QJsonObject keeps its keys sorted, so with several unknown keys the one reported is the
    // first in that order, not in the order of the body.
    for (auto it = object.begin(); it != object.end(); ++it) {
        bool found = false;
        for (const char* name : known)
            found = found || it.key() == QLatin1String(name);
        if (!found)
            return it.key();
    }
    return {};
}

// The text comes from the request, so it is cut to 40 characters to keep the refusal short however
// long the key was.
QString Quoted(const QString& text)
{
    return QStringLiteral("\"%1\"").arg(text.left(40));
}

} // namespace

// The path decides the route and the method is judged afterwards. A known path with a wrong method
// therefore still returns its route, with methodAllowed false and allow filled in, while an
// unknown path returns no route. That is how a caller tells a 405 from a 404.
RouteMatch MatchApiRoute(const QByteArray& method, const QByteArray& path)
{
    RouteMatch match;
    if (!path.startsWith(kApiPrefix))
        return match;
    // sizeof counts the terminating zero of the array: 9 for the 8 characters of "/api/v1/", hence
    // the minus one.
    const QByteArray rest = path.mid(qsizetype(sizeof kApiPrefix - 1));
    for (const RouteSpec& spec : kRoutes) {
        const QByteArray name(spec.path);
        if (name.endsWith('/')) {
            // "schedule/" with nothing after it names no record, so it does not match.
            if (!rest.startsWith(name) || rest.size() == name.size())
                continue;
            const QByteArray segment = rest.mid(name.size());
            // Exactly one segment is taken: "rules/3" matches, "rules/3/x" does not.
            if (segment.contains('/'))
                continue;
            // A segment that is not a row id does not undo the match: "rules/abc" gives the Rule
            // route with an empty rowId, which the caller has to check before using it.
            match.rowId = ReadRowId(segment);
        } else if (rest != name) {
            continue;
        }
        match.route = spec.route;
        match.output = spec.output;
        match.allow = spec.methods;
        match.methodAllowed = Allows(match.allow, method);
        return match;
    }
    return match;
}

Parsed<OutputsRequest> ReadOutputsBody(const QByteArray& body)
{
    const Parsed<QJsonObject> object = ReadObject(body);
    if (!object.value)
        return Parsed<OutputsRequest>::Refused(object.problem);
    // An empty object would pass through the loop below without a complaint and ask for nothing,
    // so it is refused first.
    if (object.value->isEmpty())
        return Parsed<OutputsRequest>::Refused(
            QStringLiteral("Name output \"1\" or \"2\" (or both), e.g. {\"1\":true}"));
    // An output the body does not name keeps an empty optional, which sets it apart from one that
    // is told to go off.
    OutputsRequest request;
    for (auto it = object.value->begin(); it != object.value->end(); ++it) {
        // Zero stands for an unknown key. The match is on the exact text, so "01" is unknown too.
        const int output = it.key() == QLatin1String("1") ? 1 : it.key() == QLatin1String("2") ? 2 : 0;
        if (output == 0)
            return Parsed<OutputsRequest>::Refused(
                QStringLiteral("Unknown output %1: the outputs are \"1\" and \"2\"").arg(Quoted(it.key())));
        if (!it.value().isBool())
            return Parsed<OutputsRequest>::Refused(
                QStringLiteral("Output \"%1\" must be true or false").arg(output));
        // Output 1 is stored at index 0 and output 2 at index 1; the check for zero above keeps
        // the index in range.
        request.to[output - 1] = it.value().toBool();
    }
    return {request, {}};
}

Parsed<PulseRequest> ReadPulseBody(const QByteArray& body)
{
    const Parsed<QJsonObject> object = ReadObject(body);
    if (!object.value)
        return Parsed<PulseRequest>::Refused(object.problem);
    if (const QString unknown = UnknownKey(*object.value, {"seconds", "on"}); !unknown.isEmpty())
        return Parsed<PulseRequest>::Refused(
            QStringLiteral("Unknown key %1: the keys are \"seconds\" and \"on\"").arg(Quoted(unknown)));
    PulseRequest request;
    const QJsonValue seconds = object.value->value(QLatin1String("seconds"));
    const double value = seconds.toDouble();
    // Compared as a double first: no cast of a value out of int's range.
    if (!seconds.isDouble() || value != std::floor(value) || value < kMinPulseSeconds ||
        value > kMaxPulseSeconds)
        return Parsed<PulseRequest>::Refused(
            QStringLiteral("\"seconds\" must be a whole number from %1 to %2")
                .arg(kMinPulseSeconds)
                .arg(kMaxPulseSeconds));
    request.seconds = int(value);
    // Undefined means the key is absent, and the default of true stays. An explicit null is
    // present but not a bool, so it is refused.
    if (const QJsonValue on = object.value->value(QLatin1String("on")); !on.isUndefined()) {
        if (!on.isBool())
            return Parsed<PulseRequest>::Refused(QStringLiteral("\"on\" must be true or false"));
        request.on = on.toBool();
    }
    return {request, {}};
}

Parsed<CycleRequest> ReadCycleBody(const QByteArray& body)
{
    const Parsed<QJsonObject> object = ReadObject(body);
    if (!object.value)
        return Parsed<CycleRequest>::Refused(object.problem);
    if (const QString unknown = UnknownKey(*object.value, {"timer1", "timer2"}); !unknown.isEmpty())
        return Parsed<CycleRequest>::Refused(
            QStringLiteral("Unknown key %1: the keys are \"timer1\" and \"timer2\"").arg(Quoted(unknown)));
    CycleRequest request;
    // Both timers are required: a missing key reads as an undefined value, which fails isDouble
    // below.
    for (int i = 0; i < 2; ++i) {
        const QString key = QStringLiteral("timer%1").arg(i + 1);
        const QJsonValue value = object.value->value(key);
        // The limits are compared as doubles, so 2147483648 is refused before the cast to int
        // could overflow. A value such as -5 passes here.
        const double seconds = value.toDouble();
        // Whole numbers as a 32-bit box reads them; the periods' own rule
        // (at least 5) is the cycle timers' to say.
        if (!value.isDouble() || seconds != std::floor(seconds) ||
            seconds < std::numeric_limits<int>::min() || seconds > std::numeric_limits<int>::max())
            return Parsed<CycleRequest>::Refused(
                QStringLiteral("\"%1\" must be a whole number of seconds").arg(key));
        request.seconds[i] = int(seconds);
    }
    return {request, {}};
}

Parsed<ScheduleEntry> ReadScheduleBody(const QByteArray& body)
{
    const Parsed<QJsonObject> object = ReadObject(body);
    if (!object.value)
        return Parsed<ScheduleEntry>::Refused(object.problem);
    const QJsonObject& o = *object.value;
    if (const QString unknown = UnknownKey(o, {"output", "state", "start", "end", "time"});
        !unknown.isEmpty())
        return Parsed<ScheduleEntry>::Refused(
            QStringLiteral("Unknown key %1: the keys are \"output\", \"state\", \"start\", \"end\" "
                           "and \"time\"")
                .arg(Quoted(unknown)));
    // All five keys are required. Once this loop is through, the toString calls below return the
    // text that was sent, not an empty fallback for a wrong type.
    for (const char* key : {"output", "state", "start", "end", "time"})
        if (!o.value(QLatin1String(key)).isString())
            return Parsed<ScheduleEntry>::Refused(QStringLiteral("\"%1\" must be a string").arg(key));

    // Exact, case-sensitive match against a list of words; "on" is not "ON".
    auto oneOf = [](const QString& text, const auto& words) {
        for (const char* word : words)
            if (text == QLatin1String(word))
                return true;
        return false;
    };
    ScheduleEntry entry;
    // The key "output" goes into npower and "state" into power.
    entry.npower = o.value(QLatin1String("output")).toString();
    entry.power = o.value(QLatin1String("state")).toString();
    if (!oneOf(entry.npower, kOutputWords))
        return Parsed<ScheduleEntry>::Refused(QStringLiteral("\"output\" must be \"Power1\" or \"Power2\""));
    if (!oneOf(entry.power, kCommandWords))
        return Parsed<ScheduleEntry>::Refused(QStringLiteral("\"state\" must be \"ON\" or \"OFF\""));

    // The texts the editor's pickers give: exactly their formats, real days
    // and times.
    const QString dateFormat = QString::fromLatin1(kEntryDateFormat);
    // Pairs each key with the member it fills, so start and end go through the same checks. The
    // pointers refer to entry, which outlives the loop.
    for (const auto& [key, field] : {std::pair{"start", &entry.startDate}, std::pair{"end", &entry.endDate}}) {
        const QString text = o.value(QLatin1String(key)).toString();
        const QDate date = QDate::fromString(text, dateFormat);
        // isValid rejects days that do not exist, such as 30 February. Formatting the date back
        // and comparing rejects any spelling the parser tolerates but the format would not
        // produce, so the stored text has one form only.
        if (!date.isValid() || date.toString(dateFormat) != text)
            return Parsed<ScheduleEntry>::Refused(
                QStringLiteral("\"%1\" must be a date as yyyy/MM/dd").arg(key));
        *field = text;
    }
    const QString timeFormat = QString::fromLatin1(kEntryTimeFormat);
    entry.time = o.value(QLatin1String("time")).toString();
    const QTime time = QTime::fromString(entry.time, timeFormat);
    // The same round trip as for the dates, so that the time is also kept in exactly one spelling.
    if (!time.isValid() || time.toString(timeFormat) != entry.time)
        return Parsed<ScheduleEntry>::Refused(QStringLiteral("\"time\" must be a time as HH:mm:ss"));
    return {entry, {}};
}

Parsed<QJsonObject> ReadObjectBody(const QByteArray& body)
{
    return ReadObject(body);
}

Parsed<bool> ReadEnabledBody(const QByteArray& body)
{
    const Parsed<QJsonObject> object = ReadObject(body);
    if (!object.value)
        return Parsed<bool>::Refused(object.problem);
    if (const QString unknown = UnknownKey(*object.value, {"enabled"}); !unknown.isEmpty())
        return Parsed<bool>::Refused(
            QStringLiteral("Unknown key %1: the only key is \"enabled\"").arg(Quoted(unknown)));
    const QJsonValue enabled = object.value->value(QLatin1String("enabled"));
    // Also catches an empty object: the absent key is undefined, not a bool, so "enabled" has no
    // default.
    if (!enabled.isBool())
        return Parsed<bool>::Refused(QStringLiteral("\"enabled\" must be true or false"));
    return {enabled.toBool(), {}};
}

Parsed<int> ReadPreviewDays(const QHash<QByteArray, QByteArray>& query)
{
    const auto it = query.find("days");
    // The default applies only when the argument is absent. "days=" with an empty value goes on to
    // the checks below and is refused.
    if (it == query.end())
        return {kDefaultPreviewDays, {}};
    // Digits only, and few of them: no sign, space or exponent slips through.
    const QByteArray& text = *it;
    // Three digits at most also means that toInt cannot overflow. Leading zeros are accepted:
    // "007" reads as 7.
    bool digits = !text.isEmpty() && text.size() <= 3;
    for (const char c : text)
        digits = digits && c >= '0' && c <= '9';
    // Zero marks text that is not a number; it falls below the lower limit, so bad text and a bad
    // range share one refusal.
    const int days = digits ? text.toInt() : 0;
    if (days < 1 || days > kMaxPreviewDays)
        return Parsed<int>::Refused(
            QStringLiteral("\"days\" must be a whole number from 1 to %1").arg(kMaxPreviewDays));
    return {days, {}};
}

} // namespace quorvel::web
