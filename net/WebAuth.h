#pragma once

#include "net/HandBack.h"
#include "net/HttpRoutes.h"
#include "net/LoginThrottle.h"

#include <QByteArray>
#include <QHash>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace quorvel {

class IMessageList;
class ISyslog;

// Whether a request comes from a page of the server's own origin: a
// Sec-Fetch-Site, if given, says "same-origin", an Origin, if given, has
// the scheme and host:port of the request, and at least one of them is given.
bool SameOrigin(const HttpRequest& request);

// The web login: the password of [HTTP] and the setup link that sets the
// first one, the sessions of the page (a cookie), and the API tokens of
// scripts (a bearer header). It answers the login's own routes and tells
// the server who made any other request.
//
// The [HTTP] keys are read again on every request (a stat() while the file
// stays as it is), so a password or token written by the command line counts
// at once. A password set or changed elsewhere ends every session.
//
// An event stream ends with the session or token that opened it: at a logout,
// a revocation, a password change that ends sessions, or when the session
// expires (looked at on each tick).
//
// Lives on the server's thread; password hashes are made and checked on
// threads of their own, and their answers come back on the thread the object
// was made on, which must run an event loop. The answers it gives later call
// back into it: it must outlive the server that holds them.
class CWebAuth final : public IHttpGate, public IHttpRoutes {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    using SteadyClock = std::function<TimePoint()>;

    static constexpr std::chrono::hours kIdleExpiry{12};
    static constexpr size_t kMaxSessions = 256;
    // Password checks at once; each takes 64 MiB for tens of milliseconds.
    static constexpr int kMaxChecks = 2;
    static constexpr char kCookieName[] = "quorvel_session";
    // Failed logins are written at most once in this time.
    static constexpr std::chrono::seconds kReportEvery{60};
    // While streams are followed or failures wait to be written.
    static constexpr std::chrono::seconds kTickPeriod{15};

    // clock: steady time, std::chrono::steady_clock when empty.
    CWebAuth(QString settingsFile, IMessageList& messages, std::function<ISyslog*()> syslog = {},
             SteadyClock clock = {});
    ~CWebAuth() override;
    CWebAuth(const CWebAuth&) = delete;
    CWebAuth& operator=(const CWebAuth&) = delete;

    // The one-time token of the setup link; empty once a password is set.
    QString SetupToken();
    bool PasswordSet();

    HttpCaller Caller(const HttpRequest& request) override;
    std::optional<HttpResponse> Refusal(const HttpRequest& request) override;
    std::optional<HttpResponse> Route(const HttpRequest& request) override;
    void Follow(const HttpRequest& request, const std::shared_ptr<CHttpStream>& stream) override;

    // Reads the settings again, ends the streams whose credential ended and
    // writes the failed logins not yet told (the timer's tick).
    void Tick();
    size_t FollowedStreams() const { return m_followed.size(); }

private:
    struct Session {
        TimePoint lastUsed;
    };
    // What a thread of its own found: whether the password matched, and a
    // new hash when one was asked for.
    struct Checked {
        bool ok = false;
        QString hash;
    };
    // A stream and what opened it: a session (by its key) or a token (by
    // its hash).
    struct Followed {
        std::weak_ptr<CHttpStream> stream;
        QByteArray session;
        QString tokenHash;
    };
    using Finish = std::function<HttpResponse(const Checked&)>;
    struct Job {
        Finish finish;
        std::function<void(HttpResponse)> answer;
        std::thread thread;
    };

    void Refresh();
    std::optional<QByteArray> SessionKey(const HttpRequest& request) const;
    // The stored hash of the bearer token, or nullopt when none matches.
    std::optional<QString> TokenHashOf(const QByteArray& authorization) const;
    bool SessionLive(const QByteArray& key, TimePoint now) const;
    void EndStreams();
    void StartTicks();
    QByteArray NewSession(TimePoint now);
    void EndSessionsBut(const std::optional<QByteArray>& kept);
    void Failure(const QString& client);
    void Report(const QString& text, TimePoint now);
    // The answer while a password check cannot start now, or nullopt.
    std::optional<HttpResponse> CheckRefusal(const QString& client);
    std::shared_ptr<void> HoldCheck(const QString& client);
    HttpResponse InBackground(std::function<Checked()> work, Finish finish);
    void Finished(quint64 job, const Checked& checked);
    void TakeFinished();

    HttpResponse GetSession(const HttpRequest& request);
    HttpResponse PostSetup(const HttpRequest& request);
    HttpResponse PostLogin(const HttpRequest& request);
    HttpResponse PostLogout(const HttpRequest& request);
    HttpResponse PutPassword(const HttpRequest& request);
    HttpResponse GetTokens();
    HttpResponse PostToken(const HttpRequest& request);
    HttpResponse DeleteToken(const QString& name);

    QString m_file;
    IMessageList& m_messages;
    std::function<ISyslog*()> m_syslog;
    SteadyClock m_clock;

    QString m_passwordHash;
    QMap<QString, QString> m_tokens;  // name -> hash
    QString m_setupToken;
    QHash<QByteArray, Session> m_sessions;  // by the hash of the cookie
    CLoginThrottle m_throttle;
    QSet<QString> m_checkingFrom;  // clients whose password is being checked
    int m_checks = 0;
    bool m_reported = false;
    TimePoint m_lastReport{};
    int m_unreported = 0;  // bursts since the last line
    std::vector<Followed> m_followed;

    // Checks finished on their threads, waiting to be taken on this one.
    std::mutex m_finishedMutex;
    std::vector<std::pair<quint64, Checked>> m_finished;
    std::unique_ptr<CHandBack> m_handBack;
    std::unique_ptr<QTimer> m_tick;
    std::map<quint64, Job> m_jobs;
    quint64 m_lastJob = 0;
};

} // namespace quorvel
