/*
 * Turns a matched API request into a call on the board, the cycle, the schedule store or the rule
 * store, and the result into an HTTP response. Reads and store changes answer at once; a switching
 * of an output goes through Later, which parks its answer in m_pending until Finish takes it out
 * and calls it. Board changes and new messages are pushed to the open event streams, which a timer
 * also keeps busy. The functions handed out to be called later test m_alive before they touch the
 * object.
 */
#include "engine/WebApi.h"

#include "core/Clock.h"
#include "cycle/CycleControl.h"
#include "engine/BoardService.h"
#include "engine/MessageFeed.h"
#include "schedule/EntryValidation.h"
#include "schedule/RuleStore.h"
#include "schedule/RuleText.h"
#include "schedule/SchedulePreview.h"
#include "schedule/ScheduleStore.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>

namespace quorvel {
namespace {

// The setup link is for whoever reads the window or the journal: a token
// holder could otherwise choose the page's password with it.
bool HoldsSetupLink(const QString& line)
{
    // Matches anywhere in the line. Both the live feed in the constructor and the replay in
    // AddStream have to ask this, or the link would reach a stream by the other way.
    return line.contains(QLatin1String("/setup?token="));
}

using web::ApiRoute;

// The window's own words for what it refuses.
const QString kNoBoard = QStringLiteral("USB port is not opened.");
const QString kCycleRunning = QStringLiteral("Timer Stop First !!");
const QString kNoRule = QStringLiteral("No rule has this id");

const char* LevelText(Level level)
{
    switch (level) {
    case Level::On:
        return "on";
    case Level::Off:
        return "off";
    // Leaves the switch instead of returning, so that a value outside the enum ends at "unknown"
    // too.
    case Level::Unknown:
        break;
    }
    return "unknown";
}

// index counts from 0 and the API's number from 1: index 1 gives number 2, with names[1] and
// levels[1].
QJsonObject Point(int index, const Level (&levels)[2], const QString (&names)[2])
{
    return QJsonObject{{QStringLiteral("number"), index + 1},
                       {QStringLiteral("name"), names[index]},
                       {QStringLiteral("state"), QLatin1String(LevelText(levels[index]))}};
}

QJsonArray Points(const Level (&levels)[2], const QString (&names)[2])
{
    return QJsonArray{Point(0, levels, names), Point(1, levels, names)};
}

// null, or the state the output is held at, the whole seconds left and the
// end in UTC.
QJsonValue PulseJson(const PulseStatus& pulse, qint64 now)
{
    if (!pulse.running)
        return QJsonValue::Null;
    // Qt::ISODate carries no milliseconds: an end 1500 ms after the epoch reads
    // 1970-01-01T00:00:01Z.
    return QJsonObject{
        {QStringLiteral("on"), pulse.on},
        {QStringLiteral("remaining"), pulse.RemainingAt(now)},
        {QStringLiteral("ends"), QDateTime::fromMSecsSinceEpoch(pulse.endsAt).toUTC().toString(Qt::ISODate)},
    };
}

// Pulse ends are wall-clock times, not the program's clock of the day.
qint64 WallClock()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// The order of the tests decides when several flags are set: open wins over lost, and lost over
// looking, so a lost board that is being looked for reads "lost".
const char* BoardText(const BoardStatus& board)
{
    if (board.open)
        return "open";
    if (board.lost)
        return "lost";
    return board.looking ? "looking" : "closed";
}

// One server-sent event. Compact JSON holds no raw line break, so a single data line is enough,
// and the empty line at the end is what makes the client deliver the event.
QByteArray Event(const char* name, const QJsonObject& data)
{
    return QByteArray("event: ") + name + "\ndata: " + QJsonDocument(data).toJson(QJsonDocument::Compact) +
           "\n\n";
}

// For a store call that has already failed. A table that is not open gives 503 with its fixed
// text; any other failure gives 500 with the store's own message.
HttpResponse StoreProblem(const StoreResult& result, const CScheduleStore& store)
{
    if (!store.IsTableOpen())
        return Problem(503, CScheduleStore::TableNotOpenMessage());
    return Problem(500, result.message);
}

} // namespace

// m_rules takes its store from m_parts, so m_parts must stay declared before it in the class. The
// rules' table is not opened here but at the first request that needs it, by OpenRules.
CWebApi::CWebApi(WebApiParts parts)
    : m_parts(std::move(parts)), m_rules(std::make_unique<CRuleStore>(m_parts.store))
{
    CBoardService* board = &m_parts.board;
    QObject::connect(board, &CBoardService::changed, &m_context, [this](const BoardSnapshot& snapshot) {
        // A board that went takes the switchings waiting for it along.
        if (!snapshot.board.open) {
            // The ids are collected first, because Finish erases from m_pending and would pull the
            // element out from under a loop over it. Called without an outcome, Finish answers
            // these requests with the state, not with a problem.
            std::vector<uint64_t> ids;
            for (const PendingSwitch& pending : m_pending)
                ids.push_back(pending.id);
            for (const uint64_t id : ids)
                Finish(id);
        }
        // The JSON is built only when somebody listens. Each event carries the whole state, not
        // the difference, so a client needs no earlier event to understand it.
        if (!m_streams.empty())
            SendToStreams(Event("state", CurrentState(snapshot)));
    });
    QObject::connect(&m_parts.messages, &CMessageFeed::appended, &m_context, [this](const QString& line) {
        if (!m_streams.empty() && !HoldsSetupLink(line))
            SendToStreams(Event("message", QJsonObject{{QStringLiteral("line"), line}}));
    });
    // Only the period is set here: AddStream starts the timer with the first stream and DropStream
    // stops it with the last.
    m_keepAlive.setInterval(kKeepAlivePeriod);
    QObject::connect(&m_keepAlive, &QTimer::timeout, &m_context, [this] { KeepAlive(); });
}

CWebApi::~CWebApi()
{
    m_keepAlive.stop();
    for (const std::shared_ptr<CHttpStream>& stream : m_streams) {
        // Cleared before Close: if closing called onGone, DropStream would erase from m_streams
        // under this loop.
        stream->onGone = nullptr;
        stream->Close();
    }
}

std::optional<HttpResponse> CWebApi::Route(const HttpRequest& request)
{
    const web::RouteMatch match = web::MatchApiRoute(request.method, request.path);
    // An empty result leaves the path to the caller. A known path with the wrong method is not
    // passed on but refused below, with the methods it does take.
    if (!match.route)
        return std::nullopt;
    if (!match.methodAllowed) {
        // The method is the client's own text, so no more than its first 16 bytes are echoed.
        HttpResponse refused = Problem(405, QStringLiteral("%1 does not take %2")
                                                .arg(QString::fromUtf8(request.path),
                                                     QString::fromUtf8(request.method.left(16))));
        return refused.With("Allow", match.allow);
    }
    const QByteArray& method = request.method;
    // Where a route takes two methods, testing for one is enough: a method the route does not take
    // was turned away above.
    switch (*match.route) {
    case ApiRoute::State:
        return State();
    case ApiRoute::Outputs:
        return PutOutputs(request);
    case ApiRoute::Pulse:
        return PostPulse(match.output, request);
    case ApiRoute::Toggle:
        return PostToggle(match.output);
    case ApiRoute::Cycle:
        return method == "POST" ? StartCycle(request) : StopCycle();
    case ApiRoute::Schedule:
        return method == "POST" ? AddRecord(request) : ReadSchedule();
    case ApiRoute::ScheduleRecord:
        return DeleteRecord(match.rowId);
    case ApiRoute::Preview:
        return Preview(request);
    case ApiRoute::Rules:
        return method == "POST" ? AddRule(request) : ReadRules();
    case ApiRoute::Rule:
        return method == "PATCH" ? SetRuleEnabled(match.rowId, request) : DeleteRule(match.rowId);
    case ApiRoute::Events:
        return OpenEvents();
    case ApiRoute::OpenApi: {
        // The leading colon names Qt's resource system, not a path on disk.
        QFile file(QStringLiteral(":/web/openapi.json"));
        if (!file.open(QIODevice::ReadOnly))
            return Problem(500, QStringLiteral("The API description is not part of this build"));
        HttpResponse response;
        response.contentType = "application/json";
        response.body = file.readAll();
        return response;
    }
    }
    // Every case above returns, so this is reached only by a route value that the switch does not
    // name.
    return std::nullopt;
}

// Reads no clock and no member: the caller passes now and the names, so equal arguments give equal
// JSON. CurrentState fills in the live values.
QJsonObject CWebApi::StateJson(const BoardSnapshot& snapshot, const QString& macText,
                               const PointNames& names, qint64 now)
{
    QJsonArray outputs;
    for (int i = 0; i < 2; ++i) {
        // An output has one key more than an input: its pulse, which is null while none runs.
        QJsonObject output = Point(i, snapshot.outputs, names.outputs);
        output.insert(QStringLiteral("pulse"), PulseJson(snapshot.pulses[i], now));
        outputs.append(output);
    }
    return QJsonObject{
        {QStringLiteral("outputs"), outputs},
        {QStringLiteral("inputs"), Points(snapshot.inputs, names.inputs)},
        {QStringLiteral("board"),
         QJsonObject{{QStringLiteral("port"), snapshot.board.port},
                     {QStringLiteral("state"), QLatin1String(BoardText(snapshot.board))}}},
        {QStringLiteral("cycle"), QJsonObject{{QStringLiteral("running"), snapshot.cycle.running},
                                              {QStringLiteral("timer1"), snapshot.cycle.seconds[0]},
                                              {QStringLiteral("timer2"), snapshot.cycle.seconds[1]}}},
        {QStringLiteral("mac"), macText},
        {QStringLiteral("version"), QStringLiteral(QUORVEL_VERSION)},
    };
}

QJsonObject CWebApi::RecordJson(const ScheduleRecord& record)
{
    // The id is the row id, which DeleteRecord looks a record up by; number is a text and does not
    // serve for that. The cast picks QJsonValue's qint64 constructor, as a plain long would fit
    // several equally well.
    return QJsonObject{
        {QStringLiteral("id"), qint64(record.rowId)}, {QStringLiteral("number"), record.number},
        {QStringLiteral("output"), record.npower},    {QStringLiteral("state"), record.power},
        {QStringLiteral("start"), record.startDate},  {QStringLiteral("end"), record.endDate},
        {QStringLiteral("time"), record.time},        {QStringLiteral("exec"), record.exec},
        {QStringLiteral("execDate"), record.execDate},
    };
}

QJsonObject CWebApi::CurrentState(const BoardSnapshot& snapshot) const
{
    return StateJson(snapshot, m_parts.macText, m_parts.names, WallClock());
}

HttpResponse CWebApi::State() const
{
    return JsonAnswer(200, QJsonDocument(CurrentState(m_parts.board.Snapshot())));
}

// As a LAN or MQTT switch command: through the remote-switching limit, the
// outputs asked for in one switching, both read back. The answer waits for
// that read-back.
HttpResponse CWebApi::PutOutputs(const HttpRequest& request)
{
    const web::Parsed<web::OutputsRequest> parsed = web::ReadOutputsBody(request.body);
    if (!parsed.value)
        return Problem(400, parsed.problem);
    // Refused at once, before the answer is put off. Later asks again when its function runs,
    // since the board may have gone in between.
    if (!m_parts.board.Snapshot().board.open)
        return Problem(409, kNoBoard);
    const web::OutputsRequest wanted = *parsed.value;
    // wanted is captured by value, because parsed ends with this call and the function runs after
    // it.
    return Later([this, wanted](uint64_t id) {
        SwitchRequest request;
        for (int i = 0; i < 2; ++i)
            request.to[i] = wanted.to[i];
        request.readBothBack = true;
        m_parts.board.SwitchRemote(request, SwitchSource::Http, Ends(id));
    });
}

// The output held for seconds, then back; the answer once the pulse runs.
HttpResponse CWebApi::PostPulse(int output, const HttpRequest& request)
{
    const web::Parsed<web::PulseRequest> parsed = web::ReadPulseBody(request.body);
    if (!parsed.value)
        return Problem(400, parsed.problem);
    if (!m_parts.board.Snapshot().board.open)
        return Problem(409, kNoBoard);
    const web::PulseRequest pulse = *parsed.value;
    return Later([this, output, pulse](uint64_t id) {
        // The board reports in two ways: the first callback has no argument and is turned into
        // Done, the second brings its own outcome. Should both be called, the first one answers
        // and Finish no longer finds the id for the other.
        const std::function<void(RemoteOutcome)> ended = Ends(id);
        m_parts.board.Pulse(
            output, pulse.on, pulse.seconds, SwitchSource::Http, [ended] { ended(RemoteOutcome::Done); }, ended);
    });
}

// The output read and switched the other way in one step on the board: no
// state read first by the caller that another could change meanwhile.
HttpResponse CWebApi::PostToggle(int output)
{
    if (!m_parts.board.Snapshot().board.open)
        return Problem(409, kNoBoard);
    return Later([this, output](uint64_t id) { m_parts.board.SwitchOver(output, SwitchSource::Http, Ends(id)); });
}

// Answers the request id as the service tells how its switching ended: made,
// overruled by a later request of any surface, or not taken.
std::function<void(RemoteOutcome)> CWebApi::Ends(uint64_t id)
{
    // The callback may be called after this object is gone, hence the weak reference. One that
    // comes after the time-out is harmless as well, because Finish ignores an id it no longer has.
    return [this, alive = std::weak_ptr<char>(m_alive), id](RemoteOutcome outcome) {
        if (!alive.expired())
            Finish(id, outcome);
    };
}

// The response returned here holds no answer yet, only the function that will give one. start
// receives the id under which the request waits and has to see that Ends(id) reaches the board, or
// only the time-out or a closing board will answer.
HttpResponse CWebApi::Later(std::function<void(uint64_t id)> start)
{
    HttpResponse response;
    const std::weak_ptr<char> alive = m_alive;
    response.later = [this, alive, start = std::move(start)](std::function<void(HttpResponse)> answer) {
        // Once m_alive has expired no member may be touched, so this refusal uses none.
        if (alive.expired()) {
            answer(Problem(503, QStringLiteral("The web page is stopping")));
            return;
        }
        if (!m_parts.board.Snapshot().board.open) {
            answer(Problem(409, kNoBoard));
            return;
        }
        // Ids count up and are not used again, so a late report for an old request cannot answer a
        // newer one.
        const uint64_t id = m_nextPending++;
        PendingSwitch& pending = m_pending.emplace_back();
        pending.id = id;
        // The entry must be complete before start runs: a switching that ends inside start makes
        // Finish look the id up at once, and without the entry its outcome would be lost.
        pending.answer = std::move(answer);
        // The time-out is not cancelled when the answer goes out earlier; it then finds no entry
        // and does nothing. With m_context as receiver it cannot fire after the object is gone.
        QTimer::singleShot(kReadBackWait, &m_context, [this, id] { Finish(id); });
        // Without a board thread the switching is done, and answered, in here.
        start(id);
    };
    return response;
}

void CWebApi::Finish(uint64_t id, RemoteOutcome outcome)
{
    const auto it = std::find_if(m_pending.begin(), m_pending.end(),
                                 [id](const PendingSwitch& pending) { return pending.id == id; });
    // The board's report, the time-out and a closed board may each end the same request. The first
    // one finds the entry and answers; the others stop here.
    if (it == m_pending.end())
        return;
    // Taken out and erased before the call, so that an answer which leads back into this class
    // meets a list without the finished request, and no iterator is used after it.
    const std::function<void(HttpResponse)> answer = std::move(it->answer);
    m_pending.erase(it);
    switch (outcome) {
    case RemoteOutcome::Done:
        answer(State());
        return;
    case RemoteOutcome::Overruled:
        answer(ProblemWithState(409, QStringLiteral("A later switching decided otherwise")));
        return;
    case RemoteOutcome::Failed:
        answer(ProblemWithState(503, QStringLiteral("The board did not take the switching")));
        return;
    }
}

HttpResponse CWebApi::ProblemWithState(int status, const QString& detail) const
{
    HttpResponse response = JsonAnswer(status, QJsonDocument(QJsonObject{
                                                   {QStringLiteral("status"), status},
                                                   {QStringLiteral("detail"), detail},
                                                   {QStringLiteral("state"), CurrentState(m_parts.board.Snapshot())},
                                               }));
    // Replaces the type JsonAnswer chose: the body is a problem document, which may carry members
    // of its own such as state.
    response.contentType = "application/problem+json";
    return response;
}

HttpResponse CWebApi::StartCycle(const HttpRequest& request)
{
    const web::Parsed<web::CycleRequest> parsed = web::ReadCycleBody(request.body);
    if (!parsed.value)
        return Problem(400, parsed.problem);
    const BoardSnapshot& snapshot = m_parts.board.Snapshot();
    // The Timer button is there only while a board is open.
    if (!snapshot.board.open)
        return Problem(409, kNoBoard);
    if (snapshot.cycle.running) {
        // The periods of a running cycle are not edited: asking for them
        // again is no change, asking for others is refused as the window
        // refuses what would change the outputs.
        if (snapshot.cycle.seconds[0] == parsed.value->seconds[0] &&
            snapshot.cycle.seconds[1] == parsed.value->seconds[1])
            return State();
        // With 10 and 20 running, a request for 10 and 20 has been given the state above; one for
        // 10 and 30 ends here.
        return Problem(409, kCycleRunning);
    }
    // The returned text is the reason for a refusal and goes out unchanged; an empty one means
    // that the cycle was started.
    const QString refused = m_parts.cycle.StartCycle(parsed.value->seconds[0], parsed.value->seconds[1]);
    if (!refused.isEmpty())
        return Problem(422, refused);
    return State();
}

HttpResponse CWebApi::StopCycle()
{
    // Neither an open board nor a running cycle is required here, unlike in StartCycle: whether a
    // stop is acceptable is left to the cycle's own rules.
    const QString refused = m_parts.cycle.StopCycle();
    if (!refused.isEmpty())
        return Problem(422, refused);
    return State();
}

HttpResponse CWebApi::ReadSchedule()
{
    std::vector<ScheduleRecord> records;
    if (const StoreResult read = m_parts.store.ReadRecords(&records); !read.ok())
        return StoreProblem(read, m_parts.store);
    QJsonArray list;
    for (const ScheduleRecord& record : records)
        list.append(RecordJson(record));
    // The list is wrapped in an object under "records", whereas ReadRules answers the bare array.
    // A table without records gives an empty list and still 200.
    return JsonAnswer(200, QJsonDocument(QJsonObject{{QStringLiteral("records"), list}}));
}

// As the editor's Append button: its check against now, with its texts, then
// the record appended at the end.
HttpResponse CWebApi::AddRecord(const HttpRequest& request)
{
    const web::Parsed<ScheduleEntry> parsed = web::ReadScheduleBody(request.body);
    if (!parsed.value)
        return Problem(400, parsed.problem);
    // The window does not open its editor while the cycle runs.
    if (m_parts.board.Snapshot().cycle.running)
        return Problem(409, kCycleRunning);
    const ScheduleEntry& entry = *parsed.value;
    EntryCheckInput input;
    input.mode = EntryMode::New;
    input.startDate = entry.startDate;
    input.endDate = entry.endDate;
    input.time = entry.time;
    input.now = m_parts.clock.Now();
    input.fresh = m_parts.clock.Now();
    // A body that cannot be read was refused with 400 above; one that reads well but fails the
    // editor's check gets 422 and the check's text.
    if (const EntryCheck check = ValidateEntry(input); check.result != kEntryAccepted)
        return Problem(422, check.message);

    int number = 0;
    if (const StoreResult added = m_parts.store.AppendRecord(entry, &number); !added.ok())
        return StoreProblem(added, m_parts.store);
    // AppendRecord gives back only the position, so the records are read again to find the new one
    // by it and learn its row id, which the answer and Location need.
    std::vector<ScheduleRecord> records;
    m_parts.store.ReadRecords(&records);
    const auto it = std::find_if(records.begin(), records.end(),
                                 [number](const ScheduleRecord& r) { return r.position == number; });
    ScheduleRecord added;
    if (it != records.end()) {
        added = *it;
    } else {  // gone again already: what was written
        added.number = QString::number(number);
        added.npower = entry.npower;
        added.startDate = entry.startDate;
        added.endDate = entry.endDate;
        added.time = entry.time;
        added.power = entry.power;
    }
    HttpResponse response = JsonAnswer(201, QJsonDocument(RecordJson(added)));
    // Without a row id there is no address to name, so Location is left out while the 201 stands.
    if (added.rowId != 0)
        response.With("Location", web::kApiPrefix + QByteArray("schedule/") + QByteArray::number(qint64(added.rowId)));
    return response;
}

HttpResponse CWebApi::DeleteRecord(std::optional<int64_t> rowId)
{
    if (m_parts.board.Snapshot().cycle.running)
        return Problem(409, kCycleRunning);
    const QString missing = QStringLiteral("No schedule record has this id");
    // A path that yielded no id is answered like an id that no record has.
    if (!rowId)
        return Problem(404, missing);
    // The store deletes a given record, not an id, so the record has to be found first. This also
    // separates an unknown id, 404, from a store that cannot be read.
    std::vector<ScheduleRecord> records;
    if (const StoreResult read = m_parts.store.ReadRecords(&records); !read.ok())
        return StoreProblem(read, m_parts.store);
    const auto it = std::find_if(records.begin(), records.end(),
                                 [rowId](const ScheduleRecord& r) { return r.rowId == *rowId; });
    if (it == records.end())
        return Problem(404, missing);
    if (const StoreResult deleted = m_parts.store.DeleteRecord(*it); !deleted.ok())
        return StoreProblem(deleted, m_parts.store);
    HttpResponse response;
    response.status = 204;
    return response;
}

// The switchings of the next days, as --schedule-preview lists them.
HttpResponse CWebApi::Preview(const HttpRequest& request)
{
    const web::Parsed<int> days = web::ReadPreviewDays(request.query);
    if (!days.value)
        return Problem(400, days.problem);
    std::vector<ScheduleRecord> records;
    if (const StoreResult read = m_parts.store.ReadRecords(&records); !read.ok())
        return StoreProblem(read, m_parts.store);
    if (std::optional<HttpResponse> refused = OpenRules())
        return std::move(*refused);
    std::vector<RepeatRule> rules;
    if (const StoreResult read = m_rules->ReadRules(&rules); !read.ok())
        return StoreProblem(read, m_parts.store);
    // Taken from the clock that AddRecord checks new entries against, not from WallClock, which
    // serves the pulses; the preview and the check thus agree on what is past.
    const int64_t now = m_parts.clock.Now().toSecsSinceEpoch();
    return JsonAnswer(200, QJsonDocument(PreviewJson(PreviewSwitchings(records, rules, now, *days.value,
                                                                       m_location))));
}

// Empty means go on; otherwise the caller returns the problem it holds. Must come before any other
// use of m_rules.
std::optional<HttpResponse> CWebApi::OpenRules()
{
    if (m_rulesOpen)
        return std::nullopt;
    // Once: making the table counts as a change of the store, which would
    // have the executor look at its rows again.
    if (const StoreResult opened = m_rules->OpenTable(); !opened.ok())
        return StoreProblem(opened, m_parts.store);
    // Set only after success, so that a failed opening is tried again by the next request.
    m_rulesOpen = true;
    return std::nullopt;
}

HttpResponse CWebApi::ReadRules()
{
    if (std::optional<HttpResponse> refused = OpenRules())
        return std::move(*refused);
    std::vector<RepeatRule> rules;
    if (const StoreResult read = m_rules->ReadRules(&rules); !read.ok())
        return StoreProblem(read, m_parts.store);
    QJsonArray list;
    for (const RepeatRule& rule : rules)
        list.append(RuleToJson(rule));
    return JsonAnswer(200, QJsonDocument(list));
}

HttpResponse CWebApi::AddRule(const HttpRequest& request)
{
    const web::Parsed<QJsonObject> object = web::ReadObjectBody(request.body);
    if (!object.value)
        return Problem(400, object.problem);
    RepeatRule rule;
    QString why;
    if (!RuleFromJson(*object.value, &rule, &why))
        return Problem(400, why);
    // Only after the body has proved to be a usable rule, so that a bad request does not create
    // the table.
    if (std::optional<HttpResponse> refused = OpenRules())
        return std::move(*refused);
    // rule goes in by address, and the answer and Location are made from it afterwards, id
    // included.
    if (const StoreResult added = m_rules->AddRule(&rule); !added.ok())
        return StoreProblem(added, m_parts.store);
    HttpResponse response = JsonAnswer(201, QJsonDocument(RuleToJson(rule)));
    return response.With("Location", web::kApiPrefix + QByteArray("rules/") + QByteArray::number(qint64(rule.id)));
}

HttpResponse CWebApi::DeleteRule(std::optional<int64_t> id)
{
    if (!id)
        return Problem(404, kNoRule);
    if (std::optional<HttpResponse> refused = OpenRules())
        return std::move(*refused);
    // Needs no reading beforehand, unlike DeleteRecord: the failed deletion itself tells whether
    // the rule was gone, which is 404, or the store had a problem.
    if (const StoreResult deleted = m_rules->DeleteRule(*id); !deleted.ok())
        return CScheduleStore::IsRecordGone(deleted) ? Problem(404, kNoRule) : StoreProblem(deleted, m_parts.store);
    HttpResponse response;
    response.status = 204;
    return response;
}

// Answers the rule as it is stored after the change.
HttpResponse CWebApi::SetRuleEnabled(std::optional<int64_t> id, const HttpRequest& request)
{
    // The body is judged before the id, so a bad body sent for an unknown rule gets 400 and not
    // 404.
    const web::Parsed<bool> enabled = web::ReadEnabledBody(request.body);
    if (!enabled.value)
        return Problem(400, enabled.problem);
    if (!id)
        return Problem(404, kNoRule);
    if (std::optional<HttpResponse> refused = OpenRules())
        return std::move(*refused);
    if (const StoreResult set = m_rules->SetRuleEnabled(*id, *enabled.value); !set.ok())
        return CScheduleStore::IsRecordGone(set) ? Problem(404, kNoRule) : StoreProblem(set, m_parts.store);
    std::vector<RepeatRule> rules;
    if (const StoreResult read = m_rules->ReadRules(&rules); !read.ok())
        return StoreProblem(read, m_parts.store);
    const auto it = std::find_if(rules.begin(), rules.end(), [id](const RepeatRule& r) { return r.id == *id; });
    if (it == rules.end())  // deleted meanwhile by another program
        return Problem(404, kNoRule);
    return JsonAnswer(200, QJsonDocument(RuleToJson(*it)));
}

HttpResponse CWebApi::OpenEvents()
{
    // With 256 streams open the next one is refused, and Retry-After asks its client to wait 15
    // seconds.
    if (m_streams.size() >= kMaxStreams)
        return Problem(503, QStringLiteral("Too many event streams are open")).With("Retry-After", "15");
    HttpResponse response;
    response.contentType = "text/event-stream";
    response.With("Cache-Control", "no-store");
    const std::weak_ptr<char> alive = m_alive;
    // Called later with the stream, possibly after this object is gone; the stream is then closed
    // without touching a member.
    response.openStream = [this, alive](std::shared_ptr<CHttpStream> stream) {
        if (alive.expired())
            stream->Close();
        else
            AddStream(stream);
    };
    return response;
}

void CWebApi::AddStream(const std::shared_ptr<CHttpStream>& stream)
{
    // Counted again here: several may have been let through before any opened.
    if (m_streams.size() >= kMaxStreams || stream->Gone()) {
        stream->Close();
        return;
    }
    // The callback holds a raw pointer, which DropStream only compares. A shared_ptr kept inside
    // the stream's own callback would make the stream own itself and never be freed.
    const CHttpStream* raw = stream.get();
    stream->onGone = [this, raw] { DropStream(raw); };
    m_streams.push_back(stream);
    // The state and the last message lines go out in one piece, so a new page starts complete. The
    // stream is already in m_streams by now, so later changes reach it as events.
    QByteArray opening = Event("state", CurrentState(m_parts.board.Snapshot()));
    for (const QString& line : m_parts.messages.Last())
        if (!HoldsSetupLink(line))
            opening += Event("message", QJsonObject{{QStringLiteral("line"), line}});
    stream->Send(opening);
    // Starting a running timer begins its period anew, so without this test a steady run of new
    // streams would keep putting off the tick for the others.
    if (!m_keepAlive.isActive())
        m_keepAlive.start();
}

void CWebApi::SendToStreams(const QByteArray& event)
{
    // A copy: a stream may go while it is sent to.
    const std::vector<std::shared_ptr<CHttpStream>> streams = m_streams;
    for (const std::shared_ptr<CHttpStream>& stream : streams) {
        // The backlog is measured before the event is added: at exactly 262144 bytes the event is
        // still sent, and one byte more closes the stream. A queue may therefore exceed the limit
        // by one event.
        if (stream->Gone() || stream->Closed()) {
            DropStream(stream.get());
        } else if (stream->QueuedBytes() > kMaxBacklog) {
            // A client that stopped reading would hold ever more: it is let
            // go, and its page connects again when it reads once more.
            stream->Close();
            DropStream(stream.get());
        } else {
            stream->Send(event);
        }
    }
}

void CWebApi::KeepAlive()
{
    // A line that starts with a colon is a comment in an event stream, and clients skip it. Going
    // through SendToStreams, it also clears out streams that have gone or stopped reading while
    // nothing else happens.
    SendToStreams(": keep-alive\n\n");
}

void CWebApi::DropStream(const CHttpStream* stream)
{
    // The pointer is only compared here, so asking for a stream that has already been dropped does
    // no harm.
    const auto it = std::find_if(m_streams.begin(), m_streams.end(),
                                 [stream](const std::shared_ptr<CHttpStream>& s) { return s.get() == stream; });
    if (it == m_streams.end())
        return;
    // One that went is in its own onGone, which must not be cleared under it.
    if (!(*it)->Gone())
        (*it)->onGone = nullptr;
    // This may release the last reference, so the stream is not used after it. SendToStreams holds
    // a copy of the list and can go on with its loop.
    m_streams.erase(it);
    if (m_streams.empty())
        m_keepAlive.stop();
}

} // namespace quorvel
