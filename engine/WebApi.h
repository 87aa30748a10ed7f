#pragma once

#include "core/BoardService.h"
#include "engine/WebRequests.h"
#include "net/HttpRoutes.h"
#include "schedule/RepeatRule.h"
#include "settings/OutputNames.h"

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <vector>

namespace quorvel {

class CBoardService;
class CMessageFeed;
class CRuleStore;
class CScheduleStore;
class IClock;
class ICycleControl;
struct BoardSnapshot;
struct ScheduleRecord;

// What the API works on: the board service it switches through and listens
// to, the cycle timers' and the schedule's rules, and the message list.
struct WebApiParts {
    CBoardService& board;
    ICycleControl& cycle;
    CScheduleStore& store;
    const IClock& clock;
    CMessageFeed& messages;
    QString macText;
    PointNames names;  // "name" of each output and input in the state
};

// The board's routes of the JSON API under /api/v1/: the state, the outputs,
// the cycle timers, the schedule with its repeating rules and its preview,
// the event stream and the API's own description. Each request becomes a call on the same rules the window's
// controls call, with the window's refusal texts as problem details; who may
// ask is decided before (the login's gate). Runs on the board service's
// thread, as the web server does.
class CWebApi final : public IHttpRoutes {
public:
    // Event streams open at once; more are refused with 503.
    static constexpr size_t kMaxStreams = 256;
    // What a stream may hold unread before it is let go.
    static constexpr size_t kMaxBacklog = 256 * 1024;
    static constexpr std::chrono::seconds kKeepAlivePeriod{15};
    // How long a switching's answer waits for its read-back; after that the
    // state as it is goes out.
    static constexpr std::chrono::seconds kReadBackWait{5};

    explicit CWebApi(WebApiParts parts);
    ~CWebApi() override;

    std::optional<HttpResponse> Route(const HttpRequest& request) override;

    // Where the preview reckons sun events for; none leaves the sun rules out
    // of it, as the executor does.
    void SetLocation(std::optional<GeoLocation> location) { m_location = location; }

    size_t StreamCount() const { return m_streams.size(); }
    // Sends the keep-alive comment to every stream (the timer's tick).
    void KeepAlive();

    // The state as GET /state gives it; now (milliseconds since the epoch)
    // for the seconds a running pulse has left.
    static QJsonObject StateJson(const BoardSnapshot& snapshot, const QString& macText,
                                 const PointNames& names, qint64 now);
    static QJsonObject RecordJson(const ScheduleRecord& record);

private:
    // A request whose answer waits for the board service to tell how its
    // switching ended; at the latest until kReadBackWait, with the state as
    // it is then.
    struct PendingSwitch {
        uint64_t id = 0;
        std::function<void(HttpResponse)> answer;
    };

    HttpResponse State() const;
    QJsonObject CurrentState(const BoardSnapshot& snapshot) const;
    HttpResponse PutOutputs(const HttpRequest& request);
    HttpResponse PostPulse(int output, const HttpRequest& request);
    HttpResponse PostToggle(int output);
    // An answer given later, by start once the board is still open: start
    // sets off the switching of the waiting request id.
    HttpResponse Later(std::function<void(uint64_t id)> start);
    std::function<void(RemoteOutcome)> Ends(uint64_t id);
    void Finish(uint64_t id, RemoteOutcome outcome = RemoteOutcome::Done);
    // A problem whose body also carries the state the board has now.
    HttpResponse ProblemWithState(int status, const QString& detail) const;
    HttpResponse StartCycle(const HttpRequest& request);
    HttpResponse StopCycle();
    HttpResponse ReadSchedule();
    HttpResponse AddRecord(const HttpRequest& request);
    HttpResponse DeleteRecord(std::optional<int64_t> rowId);
    HttpResponse Preview(const HttpRequest& request);
    // The rules' table, made once when it is missing; a problem when it
    // cannot be used.
    std::optional<HttpResponse> OpenRules();
    HttpResponse ReadRules();
    HttpResponse AddRule(const HttpRequest& request);
    HttpResponse DeleteRule(std::optional<int64_t> id);
    HttpResponse SetRuleEnabled(std::optional<int64_t> id, const HttpRequest& request);
    HttpResponse OpenEvents();
    void AddStream(const std::shared_ptr<CHttpStream>& stream);
    void SendToStreams(const QByteArray& event);
    void DropStream(const CHttpStream* stream);

    WebApiParts m_parts;
    std::unique_ptr<CRuleStore> m_rules;
    bool m_rulesOpen = false;
    std::optional<GeoLocation> m_location;
    // Owns the connections to the service and the feed, and the time-outs.
    QObject m_context;
    QTimer m_keepAlive;
    std::vector<std::shared_ptr<CHttpStream>> m_streams;
    std::list<PendingSwitch> m_pending;
    uint64_t m_nextPending = 1;
    // Answers handed to the server outlive nothing: they check this first.
    std::shared_ptr<char> m_alive = std::make_shared<char>();
};

} // namespace quorvel
