#pragma once

#include "schedule/ScheduleRecord.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QString>

#include <cstdint>
#include <optional>

namespace quorvel::web {

// The JSON API's routes and bodies as plain functions of what came in: what
// a request asks for, or the problem with it. Nothing here touches the board.

enum class ApiRoute {
    State, Outputs, Pulse, Toggle, Cycle, Schedule, ScheduleRecord, Preview, Rules, Rule, Events, OpenApi
};

// Where a path of the API leads.
struct RouteMatch {
    std::optional<ApiRoute> route;  // none: no route of the board has this path
    bool methodAllowed = false;
    QByteArray allow;               // the methods the route takes, for a 405
    std::optional<int64_t> rowId;   // ScheduleRecord, Rule: the row id, when the path names one
    int output = 0;                 // Pulse, Toggle: the output of the path, 1 or 2
};

inline constexpr char kApiPrefix[] = "/api/v1/";

RouteMatch MatchApiRoute(const QByteArray& method, const QByteArray& path);

// What a body asked for; problem set instead when it cannot be taken.
template <typename T>
struct Parsed {
    std::optional<T> value;
    QString problem;  // the detail of a 400

    static Parsed Refused(const QString& why) { return {std::nullopt, why}; }
};

// PUT /outputs: {"1":true,"2":false}, one key or both.
struct OutputsRequest {
    std::optional<bool> to[2];
};
Parsed<OutputsRequest> ReadOutputsBody(const QByteArray& body);

// POST /outputs/N/pulse: {"seconds":N,"on":true}; "on" may be left out (on).
struct PulseRequest {
    int seconds = 0;  // kMinPulseSeconds to kMaxPulseSeconds
    bool on = true;
};
Parsed<PulseRequest> ReadPulseBody(const QByteArray& body);

// POST /cycle: {"timer1":5,"timer2":7}, whole numbers.
struct CycleRequest {
    int seconds[2] = {0, 0};
};
Parsed<CycleRequest> ReadCycleBody(const QByteArray& body);

// POST /schedule: the five values of the editor, in its formats and words.
Parsed<ScheduleEntry> ReadScheduleBody(const QByteArray& body);

// A body that must be one JSON object (POST /rules: the rule's own reader
// takes it from there).
Parsed<QJsonObject> ReadObjectBody(const QByteArray& body);

// PATCH /rules/{id}: {"enabled":true} or {"enabled":false}.
Parsed<bool> ReadEnabledBody(const QByteArray& body);

// GET /preview?days=N: the days to look ahead, kDefaultPreviewDays without
// the argument, 1 to kMaxPreviewDays with it.
inline constexpr int kDefaultPreviewDays = 7;
Parsed<int> ReadPreviewDays(const QHash<QByteArray, QByteArray>& query);

} // namespace quorvel::web
