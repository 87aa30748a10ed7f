/*
 * Decides who may use the web interface: it handles setup, login, logout, password changes and
 * tokens, and tells other code who sent a request. Route() picks a handler by path and method; the
 * handlers and Caller() work on sessions, token hashes and a password hash held in memory, which
 * Refresh() brings in line with the settings file. Hashing and verifying passwords is slow, so
 * InBackground() gives it to a thread, and the result comes back through m_finished,
 * TakeFinished() and Finished() to this object's thread, where the state is changed and the answer
 * given. Whatever ends a session or token must call EndStreams(), which closes the streams opened
 * with it.
 */
#include "net/WebAuth.h"

#include "core/Controls.h"
#include "core/MessageList.h"
#include "net/WebSecrets.h"
#include "settings/HttpSettings.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QMetaObject>

#include <algorithm>
#include <system_error>

namespace quorvel {
namespace {

// Syslog: security/authorization, warning, the web login's tag.
constexpr int kFacility = 4;
constexpr int kSeverity = 4;
constexpr int kTag = 5;

constexpr int kSecretChars = 256;  // longest cookie or token looked at

const QByteArray kSessionPath = "/api/v1/session";
const QByteArray kSetupPath = "/api/v1/setup";
const QByteArray kLoginPath = "/api/v1/login";
const QByteArray kLogoutPath = "/api/v1/logout";
const QByteArray kPasswordPath = "/api/v1/password";
const QByteArray kTokensPath = "/api/v1/tokens";

const QString kForeignText = QStringLiteral("The request came from a page of another site");

// Runs its action when the last holder lets go.
struct Release {
    std::function<void()> action;
    ~Release()
    {
        if (action)
            action();
    }
};

// Shared, so that a lambda holding it can be copied and the action still runs once, when the last
// copy is destroyed. It also runs when a job is dropped without an answer.
std::shared_ptr<Release> OnRelease(std::function<void()> action)
{
    auto release = std::make_shared<Release>();
    release->action = std::move(action);
    return release;
}

HttpResponse NotAllowed(const QByteArray& allowed)
{
    return Problem(405, QStringLiteral("Method not allowed here")).With("Allow", allowed);
}

HttpResponse NoContent()
{
    HttpResponse response;
    response.status = 204;
    return response;
}

// A wait of 1.2 s becomes 2, and a wait of nothing still becomes 1, so the header never invites an
// immediate retry.
HttpResponse SlowDown(int status, std::chrono::steady_clock::duration wait, const QString& detail)
{
    // Whole seconds, rounded up: a client that waits as told is let in.
    const auto seconds = std::max<qint64>(
        1, std::chrono::ceil<std::chrono::seconds>(wait).count());
    return Problem(status, detail).With("Retry-After", QByteArray::number(seconds));
}

// Secure is added only under TLS, since a browser would not send such a cookie back over plain
// HTTP. Setting and clearing share these attributes because a browser replaces a cookie only when
// name and path agree.
QByteArray CookieAttributes(bool tls)
{
    return QByteArray("; Path=/; HttpOnly; SameSite=Strict") + (tls ? "; Secure" : "");
}

HttpResponse WithCookie(HttpResponse response, const QByteArray& value, bool tls)
{
    return response.With("Set-Cookie", CWebAuth::kCookieName + ('=' + value) + CookieAttributes(tls));
}

HttpResponse WithClearedCookie(HttpResponse response, bool tls)
{
    return response.With("Set-Cookie", QByteArray(CWebAuth::kCookieName) + '=' +
                                           CookieAttributes(tls) + "; Max-Age=0");
}

// The texts of the named keys of a JSON object body, or the 400 answer.
std::optional<HttpResponse> ReadTexts(const HttpRequest& request, std::initializer_list<const char*> keys,
                                      QHash<QString, QString>* texts)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(request.body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return Problem(400, QStringLiteral("The body must be a JSON object"));
    const QJsonObject object = document.object();
    for (const char* key : keys) {
        const QJsonValue value = object.value(QLatin1String(key));
        if (!value.isString())
            return Problem(400, QStringLiteral("The body needs \"%1\" as a string").arg(QLatin1String(key)));
        texts->insert(QLatin1String(key), value.toString());
    }
    return std::nullopt;
}

bool StateChanging(const QByteArray& method)
{
    return method == "POST" || method == "PUT" || method == "DELETE" || method == "PATCH";
}

// Host and port of "host", "host:port" or "[v6]:port", the host in lower
// case; nullopt when the text is none of these.
std::optional<QPair<QByteArray, int>> Authority(const QByteArray& text, int defaultPort)
{
    QByteArray host = text;
    QByteArray port;
    if (text.startsWith('[')) {
        const qsizetype close = text.indexOf(']');
        if (close < 0)
            return std::nullopt;
        // The brackets stay part of the host: "[::1]:8080" gives "[::1]" and ":8080". An IPv6
        // address without brackets is split at its first colon and then fails as an empty host or
        // a bad port.
        host = text.left(close + 1);
        port = text.mid(close + 1);
    } else if (const qsizetype colon = text.indexOf(':'); colon >= 0) {
        host = text.left(colon);
        port = text.mid(colon);
    }
    if (host.isEmpty() || host.contains('/') || host.contains('@'))
        return std::nullopt;
    int number = defaultPort;
    if (!port.isEmpty()) {
        bool ok = false;
        // What follows the host must be a colon and a number. "host:" and "[::1]x" leave ok false
        // and are refused, rather than given the default port.
        number = port.startsWith(':') ? port.mid(1).toInt(&ok) : 0;
        if (!ok || number <= 0 || number > 65535)
            return std::nullopt;
    }
    return QPair<QByteArray, int>{host.toLower(), number};
}

} // namespace

bool SameOrigin(const HttpRequest& request)
{
    const QByteArray site = request.Header("sec-fetch-site").trimmed().toLower();
    const QByteArray origin = request.Header("origin").trimmed();
    if (site.isEmpty() && origin.isEmpty())
        return false;
    if (!site.isEmpty() && site != "same-origin")
        return false;
    if (origin.isEmpty())
        return true;
    const QByteArray scheme = request.tls ? "https://" : "http://";
    // This also refuses the origin "null", which browsers send for pages without an origin of
    // their own.
    if (!origin.toLower().startsWith(scheme))
        return false;
    const int defaultPort = request.tls ? 443 : 80;
    const auto from = Authority(origin.mid(scheme.size()), defaultPort);
    const auto host = Authority(request.Header("host").trimmed(), defaultPort);
    return from && host && *from == *host;
}

CWebAuth::CWebAuth(QString settingsFile, IMessageList& messages, std::function<ISyslog*()> syslog,
                   SteadyClock clock)
    : m_file(std::move(settingsFile)), m_messages(messages), m_syslog(std::move(syslog)),
      m_clock(clock ? std::move(clock) : [] { return std::chrono::steady_clock::now(); }),
      m_handBack(std::make_unique<CHandBack>([this] { TakeFinished(); })),
      m_tick(std::make_unique<QTimer>())
{
    m_tick->setInterval(kTickPeriod);
    QObject::connect(m_tick.get(), &QTimer::timeout, m_handBack.get(), [this] { Tick(); });
    // Loads the stored password hash first, because only a program without a password gets a setup
    // token. The token lives in memory alone, so each start without a password makes a new one.
    Refresh();
    if (m_passwordHash.isEmpty())
        m_setupToken = web::RandomText(32);
}

// The order matters. The workers use m_finishedMutex, m_finished and m_handBack, so they are
// joined before any of these goes, which may take as long as a running password check. Jobs still
// open at this point get no answer.
CWebAuth::~CWebAuth()
{
    for (auto& [id, job] : m_jobs) {
        if (job.thread.joinable())
            job.thread.join();
    }
    m_tick.reset();
    // Takes the pokes still queued with it; then the checks let go.
    m_handBack.reset();
    // Cleared here, not left to the members' own destruction: the finish functions hold Release
    // objects whose actions write to m_checks, m_checkingFrom and m_setupToken, which must still
    // exist.
    m_jobs.clear();
}

// Rereads the file, so that changes made outside this object take effect without a restart. Code
// here that stores a new password must also set m_passwordHash itself; otherwise the next call
// takes the change for a foreign one and ends all sessions.
void CWebAuth::Refresh()
{
    const HttpSettings settings = ReadHttpSettings(m_file);
    m_tokens = settings.tokenHashes;
    if (settings.passwordHash != m_passwordHash) {
        // Set or changed elsewhere (the command line): whoever logged in
        // with the old one logs in again.
        m_passwordHash = settings.passwordHash;
        m_sessions.clear();
    }
    if (!m_passwordHash.isEmpty())
        m_setupToken.clear();
    EndStreams();
}

// Only looks and does not renew lastUsed as Caller() does, so an open stream does not keep its
// session alive. A session idle for exactly kIdleExpiry still counts, as it does in Caller() and
// NewSession().
bool CWebAuth::SessionLive(const QByteArray& key, TimePoint now) const
{
    const auto session = m_sessions.constFind(key);
    return session != m_sessions.cend() && now - session->lastUsed <= kIdleExpiry;
}

void CWebAuth::Follow(const HttpRequest& request, const std::shared_ptr<CHttpStream>& stream)
{
    // Keeps the hash of the credential, not the credential, and holds the stream weakly, so that
    // following it does not keep it alive. The Authorization header goes before the cookie, as in
    // Caller(). If neither gives a hash, both fields stay empty and EndStreams() closes the stream
    // at once.
    Followed followed{stream, {}, {}};
    if (const QByteArray authorization = request.Header("authorization"); !authorization.isEmpty()) {
        if (std::optional<QString> hash = TokenHashOf(authorization))
            followed.tokenHash = *hash;
    } else if (std::optional<QByteArray> key = SessionKey(request)) {
        followed.session = *key;
    }
    m_followed.push_back(std::move(followed));
    EndStreams();  // also one whose credential ended meanwhile
    StartTicks();
}

// Streams gone are forgotten; those whose session or token ended are closed.
void CWebAuth::EndStreams()
{
    if (m_followed.empty())
        return;
    const TimePoint now = m_clock();
    std::vector<std::shared_ptr<CHttpStream>> ended;
    std::erase_if(m_followed, [&](const Followed& followed) {
        const std::shared_ptr<CHttpStream> stream = followed.stream.lock();
        if (!stream || stream->Gone() || stream->Closed())
            return true;
        const bool live = followed.tokenHash.isEmpty()
                              ? !followed.session.isEmpty() && SessionLive(followed.session, now)
                              : std::any_of(m_tokens.cbegin(), m_tokens.cend(), [&](const QString& stored) {
                                    return stored.toLower() == followed.tokenHash;
                                });
        if (!live)
            ended.push_back(stream);
        return !live;
    });
    // Closed after the list is settled: closing may call back in.
    for (const std::shared_ptr<CHttpStream>& stream : ended)
        stream->Close();
}

// May be called at any time: a running timer is left alone, so its period does not start over, and
// the pointer is tested because the destructor drops the timer first.
void CWebAuth::StartTicks()
{
    if (m_tick && !m_tick->isActive())
        m_tick->start();
}

// Catches what no request would bring to light: sessions that ran out, changes in the settings
// file and failures counted but not yet written. It stops its own timer once no stream is followed
// and no failure is waiting; Follow() and Failure() start it again.
void CWebAuth::Tick()
{
    Refresh();
    const TimePoint now = m_clock();
    if (m_unreported > 0 && now - m_lastReport >= kReportEvery)
        Report(QStringLiteral("Failed web logins from %1 more addresses").arg(m_unreported), now);
    if (m_followed.empty() && m_unreported == 0 && m_tick)
        m_tick->stop();
}

QString CWebAuth::SetupToken()
{
    Refresh();
    return m_setupToken;
}

bool CWebAuth::PasswordSet()
{
    Refresh();
    return !m_passwordHash.isEmpty();
}

std::optional<QByteArray> CWebAuth::SessionKey(const HttpRequest& request) const
{
    // The '=' belongs to the prefix, so a cookie whose name merely begins with kCookieName does
    // not match. The first cookie of that name decides: if its value is empty or too long, later
    // ones are not tried.
    const QByteArray prefix = QByteArray(kCookieName) + '=';
    for (const QByteArray& part : request.Header("cookie").split(';')) {
        const QByteArray cookie = part.trimmed();
        if (!cookie.startsWith(prefix))
            continue;
        const QByteArray value = cookie.mid(prefix.size());
        if (value.isEmpty() || value.size() > kSecretChars)
            return std::nullopt;
        // Kept by hash: a lookup's time tells nothing of the cookies.
        return web::TokenHash(QString::fromLatin1(value)).toLatin1();
    }
    return std::nullopt;
}

std::optional<QString> CWebAuth::TokenHashOf(const QByteArray& authorization) const
{
    const QByteArray scheme = "bearer ";
    if (!authorization.toLower().startsWith(scheme))
        return std::nullopt;
    // Cut from the original header, not the lower-case copy: the scheme may be written in any
    // case, but the token's case counts.
    const QByteArray token = authorization.mid(scheme.size()).trimmed();
    if (token.isEmpty() || token.size() > kSecretChars)
        return std::nullopt;
    const QByteArray hash = web::TokenHash(QString::fromLatin1(token)).toLatin1();
    bool found = false;
    // SameSecret() stands before the "||" so that it runs for every stored token, even after a
    // match. Turned round, the loop would skip the rest and its time would depend on which token
    // matched.
    for (const QString& stored : m_tokens)
        found = web::SameSecret(hash, stored.toLower().toLatin1()) || found;
    return found ? std::optional<QString>(QString::fromLatin1(hash)) : std::nullopt;
}

// An Authorization header settles the matter: with a wrong token the caller is nobody, even if a
// valid session cookie came along. A live session is renewed by being recognised here, so any
// request that asks for its caller pushes back the idle expiry.
HttpCaller CWebAuth::Caller(const HttpRequest& request)
{
    Refresh();
    if (const QByteArray authorization = request.Header("authorization"); !authorization.isEmpty())
        return TokenHashOf(authorization) ? HttpCaller::Token : HttpCaller::Nobody;
    const std::optional<QByteArray> key = SessionKey(request);
    if (!key)
        return HttpCaller::Nobody;
    const auto session = m_sessions.find(*key);
    if (session == m_sessions.end())
        return HttpCaller::Nobody;
    const TimePoint now = m_clock();
    if (now - session->lastUsed > kIdleExpiry) {
        // Removed before EndStreams() runs, which then finds the session missing and closes its
        // streams.
        m_sessions.erase(session);
        EndStreams();
        return HttpCaller::Nobody;
    }
    session->lastUsed = now;
    return HttpCaller::Session;
}

std::optional<HttpResponse> CWebAuth::Refusal(const HttpRequest& request)
{
    const HttpCaller caller = Caller(request);
    if (caller == HttpCaller::Nobody)
        return Problem(401, QStringLiteral("Log in first"));
    // A script's token cannot be sent by another site's page; a cookie can.
    if (caller == HttpCaller::Session && StateChanging(request.method) && !SameOrigin(request))
        return Problem(403, kForeignText);
    return std::nullopt;
}

// Drops expired sessions first and gives up the one unused for longest only if the table is still
// full, so a login is never refused for lack of room. The cookie itself is returned and not kept:
// the table has its hash, made the same way as in SessionKey(), and the two must stay alike or no
// session would be found.
QByteArray CWebAuth::NewSession(TimePoint now)
{
    m_sessions.removeIf([&](QHash<QByteArray, Session>::iterator entry) {
        return now - entry.value().lastUsed > kIdleExpiry;
    });
    if (size_t(m_sessions.size()) >= kMaxSessions) {
        const auto oldest = std::min_element(
            m_sessions.begin(), m_sessions.end(),
            [](const Session& a, const Session& b) { return a.lastUsed < b.lastUsed; });
        m_sessions.erase(oldest);
    }
    EndStreams();
    const QString cookie = web::RandomText(32);
    m_sessions.insert(web::TokenHash(cookie).toLatin1(), Session{now});
    return cookie.toLatin1();
}

// With nullopt every session ends; otherwise the one with this key stays, if it still exists.
void CWebAuth::EndSessionsBut(const std::optional<QByteArray>& kept)
{
    m_sessions.removeIf(
        [&](QHash<QByteArray, Session>::iterator entry) { return !kept || entry.key() != *kept; });
    EndStreams();
}

void CWebAuth::Failure(const QString& client)
{
    const TimePoint now = m_clock();
    if (!m_throttle.Failed(client, now))
        return;
    // A burst from many addresses writes one line a minute, not one each.
    if (m_reported && now - m_lastReport < kReportEvery) {
        ++m_unreported;
        StartTicks();
        return;
    }
    Report(QStringLiteral("Failed web logins from %1").arg(client), now);
}

void CWebAuth::Report(const QString& text, TimePoint now)
{
    m_reported = true;
    m_lastReport = now;
    m_unreported = 0;
    m_messages.Append(text);
    // The notifier is asked for at each report, not kept, so the function may give another one, or
    // none, from one report to the next.
    NotifySyslog(m_syslog ? m_syslog() : nullptr, kFacility, kSeverity, kTag, text);
}

// Gives the reason not to start a password check now, or nullopt. It reserves nothing itself: the
// caller must go on to HoldCheck() in the same run, without returning to the event loop, or two
// requests could both take the last place.
std::optional<HttpResponse> CWebAuth::CheckRefusal(const QString& client)
{
    const TimePoint now = m_clock();
    // Not checked at all while slowed: guessing costs the guesser the wait.
    if (const auto wait = m_throttle.Wait(client, now); wait > wait.zero())
        return SlowDown(429, wait, QStringLiteral("Too many failed logins: try again later"));
    if (m_checkingFrom.contains(client))
        return SlowDown(429, std::chrono::seconds(1),
                        QStringLiteral("A password from this address is being checked"));
    if (const auto wait = m_throttle.BudgetWait(client, now); wait > wait.zero())
        return SlowDown(429, wait, QStringLiteral("Too many failed logins: try again later"));
    // The last check is kept for whoever logged in lately without failing
    // since: a flood of guesses cannot shut the owner out.
    const int checks = m_throttle.Known(client, now) ? kMaxChecks : kMaxChecks - 1;
    if (m_checks >= checks)
        return SlowDown(503, std::chrono::seconds(1), QStringLiteral("Busy checking passwords"));
    return std::nullopt;
}

// Takes a place among the running checks and marks the client as busy. The finish function must
// capture the result even though it does not use it: the place is given back when the last copy
// goes, which is after the answer, or when the job is dropped.
std::shared_ptr<void> CWebAuth::HoldCheck(const QString& client)
{
    m_throttle.Started(client, m_clock());
    ++m_checks;
    m_checkingFrom.insert(client);
    return OnRelease([this, client] {
        --m_checks;
        m_checkingFrom.remove(client);
    });
}

// The work runs on a thread of its own; finish runs on this object's thread
// with what it found and gives the answer.
HttpResponse CWebAuth::InBackground(std::function<Checked()> work, Finish finish)
{
    HttpResponse response;
    // Nothing starts until the response's receiver calls this with a function that takes the
    // answer. If it is never called, destroying the response also destroys finish and whatever
    // that holds.
    response.later = [this, work = std::move(work),
                      finish = std::move(finish)](std::function<void(HttpResponse)> answer) mutable {
        const quint64 id = ++m_lastJob;
        Job& job = m_jobs[id];
        // Taken out of the closure, so that a response kept longer than the job does not go on
        // holding the check's place.
        job.finish = std::exchange(finish, {});
        job.answer = std::move(answer);
        QObject* context = m_handBack.get();
        try {
            // The work must use only what it captured by value. Sessions, tokens and throttle
            // belong to this object's thread and have no lock; the worker hands over its result
            // through m_finished and then pokes.
            job.thread = std::thread([this, id, work = std::exchange(work, {})] {
                Checked checked = work();
                {
                    const std::lock_guard lock(m_finishedMutex);
                    m_finished.emplace_back(id, std::move(checked));
                }
                m_handBack->Poke();
            });
        } catch (const std::system_error&) {
            // No thread could be started, so the refusal is queued and comes from the event loop
            // like any other answer, not from inside the call to later. Extracting the job also
            // releases the check it holds.
            QMetaObject::invokeMethod(
                context,
                [this, id] {
                    auto node = m_jobs.extract(id);
                    if (!node.empty())
                        node.mapped().answer(Problem(503, QStringLiteral("Busy checking passwords")));
                },
                Qt::QueuedConnection);
        }
    };
    return response;
}

void CWebAuth::TakeFinished()
{
    std::vector<std::pair<quint64, Checked>> finished;
    {
        // The lock covers only the swap, so workers can add results while the finish functions
        // run. One call may take the results of several pokes; a later poke then finds the list
        // empty, which is harmless.
        const std::lock_guard lock(m_finishedMutex);
        finished.swap(m_finished);
    }
    for (const auto& [id, checked] : finished)
        Finished(id, checked);
}

void CWebAuth::Finished(quint64 id, const Checked& checked)
{
    // Taken out of the map first, so that the answer may call back in and start or end other jobs.
    // The job lives until this method returns, and its check is held until then.
    auto node = m_jobs.extract(id);
    if (node.empty())
        return;
    Job& job = node.mapped();
    // Needed even though the result is in: destroying a thread object that was not joined ends the
    // program. The wait is short, as the worker has little left to do after storing its result.
    job.thread.join();
    job.answer(job.finish(checked));
}

// Returns nullopt for a path that is not handled here. The first four paths are open to callers
// who are not logged in and make their own checks; those below pass through Refusal() first, so
// their handlers can count on a known caller and on freshly read settings.
std::optional<HttpResponse> CWebAuth::Route(const HttpRequest& request)
{
    const QByteArray& path = request.path;
    const QByteArray& method = request.method;
    if (path == kSessionPath)
        return method == "GET" ? GetSession(request) : NotAllowed("GET");
    if (path == kSetupPath)
        return method == "POST" ? PostSetup(request) : NotAllowed("POST");
    if (path == kLoginPath)
        return method == "POST" ? PostLogin(request) : NotAllowed("POST");
    if (path == kLogoutPath)
        return method == "POST" ? PostLogout(request) : NotAllowed("POST");

    // The slash is part of the test: "/api/v1/tokens/ci" names the token "ci", while
    // "/api/v1/tokensci" is no path of ours.
    const bool tokenPath = path.startsWith(kTokensPath + '/');
    if (path != kPasswordPath && path != kTokensPath && !tokenPath)
        return std::nullopt;
    if (path == kPasswordPath && method != "PUT")
        return NotAllowed("PUT");
    if (path == kTokensPath && method != "GET" && method != "POST")
        return NotAllowed("GET, POST");
    if (tokenPath && method != "DELETE")
        return NotAllowed("DELETE");
    if (std::optional<HttpResponse> refusal = Refusal(request))
        return refusal;
    // A token could otherwise make one that outlives its own revocation.
    if (path != kPasswordPath && method != "GET" && Caller(request) != HttpCaller::Session)
        return Problem(403, QStringLiteral("Tokens are made and revoked by a logged-in user, not with a token"));
    if (path == kPasswordPath)
        return PutPassword(request);
    if (tokenPath)
        return DeleteToken(QString::fromUtf8(path.mid(kTokensPath.size() + 1)));
    return method == "GET" ? GetTokens() : PostToken(request);
}

HttpResponse CWebAuth::GetSession(const HttpRequest& request)
{
    // Must come before the answer is put together, because Caller() refreshes m_passwordHash.
    // Being nobody is not an error here: the answer is still 200, so a page can find out whether
    // to show login or setup.
    const HttpCaller caller = Caller(request);
    const QJsonValue callerName = caller == HttpCaller::Session ? QJsonValue(QStringLiteral("session"))
                                  : caller == HttpCaller::Token ? QJsonValue(QStringLiteral("token"))
                                                                : QJsonValue(QJsonValue::Null);
    return JsonAnswer(200, QJsonDocument(QJsonObject{
                               {QStringLiteral("authenticated"), caller != HttpCaller::Nobody},
                               {QStringLiteral("passwordSet"), !m_passwordHash.isEmpty()},
                               {QStringLiteral("caller"), callerName}}));
}

// Sets the first password in exchange for the setup token. A password refused by the rules leaves
// the token valid, since it is used up only after that check. On success the caller is logged in
// at once.
HttpResponse CWebAuth::PostSetup(const HttpRequest& request)
{
    if (!SameOrigin(request))
        return Problem(403, kForeignText);
    QHash<QString, QString> texts;
    if (std::optional<HttpResponse> bad = ReadTexts(request, {"token", "password"}, &texts))
        return *bad;
    Refresh();
    const QByteArray token = texts.value(QStringLiteral("token")).toUtf8();
    if (m_setupToken.isEmpty() || !web::SameSecret(token, m_setupToken.toLatin1()))
        return Problem(403, QStringLiteral("This setup link is no longer valid"));
    const QString password = texts.value(QStringLiteral("password"));
    if (const QString refusal = web::PasswordRefusal(password); !refusal.isEmpty())
        return Problem(422, refusal);

    // Used up now, so that a second request cannot race this one; given
    // back if the password does not get set.
    const std::shared_ptr<Release> voided = OnRelease([this, token = std::exchange(m_setupToken, {})] {
        if (m_passwordHash.isEmpty())
            m_setupToken = token;
    });
    const bool tls = request.tls;
    // voided is captured only for its lifetime. When the job ends, its action looks at
    // m_passwordHash: still empty after a failure, so the token is put back; set after success, so
    // it stays void.
    return InBackground([password] { return Checked{true, web::HashPassword(password)}; },
                        [this, voided, tls](const Checked& made) {
                            // Hashing takes a while, and the command line may have set a password
                            // in that time. It must not be overwritten.
                            Refresh();
                            if (!m_passwordHash.isEmpty())
                                return Problem(403, QStringLiteral("This setup link is no longer valid"));
                            if (made.hash.isEmpty())
                                return Problem(500, QStringLiteral("The password could not be hashed"));
                            if (!WriteHttpPasswordHash(m_file, made.hash))
                                return Problem(500, QStringLiteral("The settings file could not be written"));
                            // Set by hand so that the next Refresh() sees no change; otherwise it
                            // would clear the session created just below.
                            m_passwordHash = made.hash;
                            m_sessions.clear();
                            EndStreams();
                            return WithCookie(NoContent(), NewSession(m_clock()), tls);
                        });
}

HttpResponse CWebAuth::PostLogin(const HttpRequest& request)
{
    if (!SameOrigin(request))
        return Problem(403, kForeignText);
    QHash<QString, QString> texts;
    if (std::optional<HttpResponse> bad = ReadTexts(request, {"password"}, &texts))
        return *bad;
    Refresh();
    if (m_passwordHash.isEmpty())
        return Problem(401, QStringLiteral("No password is set yet: open the setup link"));
    const QString client = CLoginThrottle::Client(request.peer);
    if (std::optional<HttpResponse> refusal = CheckRefusal(client))
        return *refusal;
    // Follows CheckRefusal() directly and comes before the work is handed over, so a second
    // request from this client is refused while the first is still waiting for its thread.
    const std::shared_ptr<void> held = HoldCheck(client);
    // Copied for the worker, which must not read m_passwordHash while this thread may change it.
    const QString hash = m_passwordHash;
    const QString password = texts.value(QStringLiteral("password"));
    const bool tls = request.tls;
    return InBackground([hash, password] { return Checked{web::VerifyPassword(hash, password), {}}; },
                        [this, held, client, tls](const Checked& checked) {
                            if (!checked.ok) {
                                Failure(client);
                                return Problem(401, QStringLiteral("Wrong password"));
                            }
                            m_throttle.Succeeded(client, m_clock());
                            return WithCookie(NoContent(), NewSession(m_clock()), tls);
                        });
}

// Needs no live session: with an old cookie or none the answer is the same, and the browser is
// told to drop the cookie. The origin is checked only when a session cookie came, as otherwise
// there is nothing another site could end.
HttpResponse CWebAuth::PostLogout(const HttpRequest& request)
{
    const std::optional<QByteArray> key = SessionKey(request);
    if (key && !SameOrigin(request))
        return Problem(403, kForeignText);
    if (key) {
        m_sessions.remove(*key);
        EndStreams();
    }
    return WithClearedCookie(NoContent(), request.tls);
}

// Asks for the current password even from a caller already known, and treats a wrong one like a
// failed login, throttle and report included. Otherwise a session or token would allow unlimited
// guesses at the password here.
HttpResponse CWebAuth::PutPassword(const HttpRequest& request)
{
    QHash<QString, QString> texts;
    if (std::optional<HttpResponse> bad = ReadTexts(request, {"current", "password"}, &texts))
        return *bad;
    const QString password = texts.value(QStringLiteral("password"));
    if (const QString refusal = web::PasswordRefusal(password); !refusal.isEmpty())
        return Problem(422, refusal);
    if (m_passwordHash.isEmpty())
        return Problem(409, QStringLiteral("No password is set yet: open the setup link"));
    const QString client = CLoginThrottle::Client(request.peer);
    if (std::optional<HttpResponse> refusal = CheckRefusal(client))
        return *refusal;
    const std::shared_ptr<void> held = HoldCheck(client);
    const QString oldHash = m_passwordHash;
    const QString current = texts.value(QStringLiteral("current"));
    // A session that changes the password stays; every other one ends.
    const std::optional<QByteArray> kept =
        request.Header("authorization").isEmpty() ? SessionKey(request) : std::nullopt;
    return InBackground(
        [oldHash, current, password] {
            // The new password is hashed only if the current one is right; a default Checked
            // reports the failure.
            if (!web::VerifyPassword(oldHash, current))
                return Checked{};
            return Checked{true, web::HashPassword(password)};
        },
        [this, held, client, oldHash, kept](const Checked& checked) {
            if (!checked.ok) {
                Failure(client);
                return Problem(403, QStringLiteral("The current password is wrong"));
            }
            m_throttle.Succeeded(client, m_clock());
            Refresh();
            // The check ran against oldHash. If another request or the command line changed the
            // password meanwhile, the current password given here no longer proves anything, and
            // the newer one stays.
            if (m_passwordHash != oldHash)
                return Problem(409, QStringLiteral("The password was changed meanwhile"));
            // An empty hash must not be stored, since everywhere here it means that no password is
            // set.
            if (checked.hash.isEmpty())
                return Problem(500, QStringLiteral("The password could not be hashed"));
            if (!WriteHttpPasswordHash(m_file, checked.hash))
                return Problem(500, QStringLiteral("The settings file could not be written"));
            // Without this the next Refresh() would take the new hash for a foreign change and end
            // the kept session too.
            m_passwordHash = checked.hash;
            EndSessionsBut(kept);
            return NoContent();
        });
}

HttpResponse CWebAuth::GetTokens()
{
    QJsonArray tokens;
    // Only names are listed. The hashes stay here, and the tokens themselves are not stored.
    for (const QString& name : m_tokens.keys())
        tokens.append(QJsonObject{{QStringLiteral("name"), name}});
    return JsonAnswer(200, QJsonDocument(QJsonObject{{QStringLiteral("tokens"), tokens}}));
}

HttpResponse CWebAuth::PostToken(const HttpRequest& request)
{
    QHash<QString, QString> texts;
    if (std::optional<HttpResponse> bad = ReadTexts(request, {"name"}, &texts))
        return *bad;
    const QString name = texts.value(QStringLiteral("name"));
    if (!ValidTokenName(name))
        return Problem(422, QStringLiteral("A token name is 1 to 64 of A-Z a-z 0-9 _ . -"));
    // Names differing only in case count as the same: with "CI" stored, "ci" is refused.
    // DeleteToken() finds names the same way, so it can match one at most among those made here.
    for (const QString& known : m_tokens.keys()) {
        if (known.compare(name, Qt::CaseInsensitive) == 0)
            return Problem(409, QStringLiteral("A token named %1 exists: delete it first").arg(known));
    }
    const QString token = web::NewToken();
    const QString hash = web::TokenHash(token);
    // The file comes first: if writing fails, memory is unchanged and the token was never valid.
    // The answer below is the only place the token itself appears, as only its hash is kept.
    if (!WriteHttpTokenHash(m_file, name, hash))
        return Problem(500, QStringLiteral("The settings file could not be written"));
    m_tokens.insert(name, hash);
    return JsonAnswer(201, QJsonDocument(QJsonObject{{QStringLiteral("name"), name},
                                                     {QStringLiteral("token"), token}}));
}

HttpResponse CWebAuth::DeleteToken(const QString& name)
{
    const QStringList names = m_tokens.keys();
    const auto known = std::find_if(names.cbegin(), names.cend(), [&](const QString& n) {
        return n.compare(name, Qt::CaseInsensitive) == 0;
    });
    if (!ValidTokenName(name) || known == names.cend())
        return Problem(404, QStringLiteral("No token named %1").arg(name));
    // Removes the name as stored, which may differ in case from the one asked for. Memory follows
    // only once the file is written; otherwise the next Refresh() would bring the token back.
    if (!RemoveHttpToken(m_file, *known))
        return Problem(500, QStringLiteral("The settings file could not be written"));
    m_tokens.remove(*known);
    EndStreams();
    return NoContent();
}

} // namespace quorvel
