/*
 * Exercises the login, session, token and setup rules of a web server's request gate, without
 * opening a socket. Each test builds a fresh settings file and a CWebAuth on it, hands it
 * hand-made HttpRequest values and checks the status, headers, caller kind and file content that
 * result. The clock is a member that tests move by hand, so waits and idle limits pass without
 * real time going by. Password checks may answer later through a callback, so helpers run the
 * event loop until the answer is there. Messages and syslog lines are recorded in lists that the
 * throttling tests compare.
 */
#include "core/Controls.h"
#include "net/LoginThrottle.h"
#include "net/WebAuth.h"
#include "net/WebSecrets.h"
#include "settings/HttpSettings.h"
#include "tests/TestSupport.h"

#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <chrono>
#include <utility>
#include <vector>

using namespace quorvel;
using namespace std::chrono_literals;

namespace {

// Eight characters or more, since the same password goes through setup, where "short" is answered
// with 422.
const QString kPassword = QStringLiteral("correct horse");
const QByteArray kHost = "127.0.0.1:8080";
// Scheme, host and port must match kHost for a request without TLS to count as same-origin;
// PageRequest builds the https form itself.
const QByteArray kOwnOrigin = "http://127.0.0.1:8080";
const QString kPeer = QStringLiteral("10.0.0.1");

// Keeps just the text of each line and drops the three numbers, so its list can be compared
// directly with the recorded messages. Enabled() returns true whatever the settings file says.
class RecordedSyslog final : public ISyslog {
public:
    QStringList lines;
    bool Enabled() const override { return true; }
    void Send(int, int, int, const QString& text) override { lines.append(text); }
};

using Headers = QList<QPair<QByteArray, QByteArray>>;

// Builds a bare request as a script would send it: a Host header, but no origin or cookie unless
// the caller passes them. Header names are given in lower case throughout.
HttpRequest Request(const QByteArray& method, const QByteArray& path, const QByteArray& body = {},
                    const Headers& headers = {}, const QString& peer = kPeer)
{
    HttpRequest request;
    request.method = method;
    request.path = path;
    request.body = body;
    request.peer = peer;
    request.headers.insert("host", kHost);
    for (const auto& [name, value] : headers)
        request.headers.insert(name, value);
    return request;
}

// A page's request: from the server's own origin, with its cookie.
HttpRequest PageRequest(const QByteArray& method, const QByteArray& path, const QByteArray& body,
                        const QByteArray& cookie, const QString& peer = kPeer,
                        bool tls = false)
{
    // The origin's scheme follows tls, because an https origin on a plain http request is a
    // different origin and a session's write would be refused with 403.
    Headers headers{{"origin", tls ? "https://" + kHost : kOwnOrigin}, {"sec-fetch-site", "same-origin"}};
    // Another cookie is put first, so the server has to find its own among several. With an empty
    // cookie the header is left out altogether, which is how a failed LogIn ends up as a request
    // without a session.
    if (!cookie.isEmpty())
        headers.append({"cookie", "theme=dark; " + cookie});
    HttpRequest request = Request(method, path, body, headers, peer);
    request.tls = tls;
    return request;
}

QByteArray LoginBody(const QString& password)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("password"), password}}).toJson();
}

// Returns the first match whatever its letter case, or an empty array if the header is absent.
QByteArray HeaderOf(const HttpResponse& response, const QByteArray& name)
{
    for (const auto& [key, value] : response.headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

// "quorvel_session=VALUE" of the answer's Set-Cookie.
QByteArray CookieOf(const HttpResponse& response)
{
    // Splitting an empty array still gives one empty element, so first() is valid even when no
    // Set-Cookie was sent.
    return HeaderOf(response, "Set-Cookie").split(';').first();
}

} // namespace

// Qt Test runs the private slots as tests, with initTestCase once before the others; a slot ending
// in _data supplies the rows for the slot of the same name. The members are shared by the whole
// run, so MakeAuth has to come first in a test to give it its own file and empty lists.
class TestWebAuth : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_hash;  // of kPassword, made once: each one takes a while
    // Path of the file made by the latest MakeAuth call. MakeToken and the tests write to it and
    // read from it behind the CWebAuth object's back.
    QString m_file;
    int m_files = 0;
    // Moves when a test adds to it and is not reset between tests. Tests should therefore rely on
    // differences in time, not on its value.
    CWebAuth::TimePoint m_now = CWebAuth::TimePoint{} + 1000h;
    test::RecordedMessages m_messages;
    RecordedSyslog m_syslog;

    // A fresh settings file, with the password set or not.
    std::unique_ptr<CWebAuth> MakeAuth(bool passwordSet = true)
    {
        // The counter gives each call a new file name, so passwords and tokens from an earlier
        // test or data row cannot leak into the next.
        m_file = m_dir.filePath(QStringLiteral("quorvel-%1.ini").arg(++m_files));
        test::WriteFile(m_file, "[Syslog]\nsyslog_flag=0\n");
        if (passwordSet)
            WriteHttpPasswordHash(m_file, m_hash);
        m_messages.lines.clear();
        m_syslog.lines.clear();
        // The clock is passed as a function that reads m_now on each call, so a later change to
        // m_now is seen at once by the existing object. Both lambdas capture this, so the object
        // must not outlive the test class.
        return std::make_unique<CWebAuth>(m_file, m_messages, [this] { return &m_syslog; },
                                          [this] { return m_now; });
    }

    // The answer to the request, waiting for it when it is given later.
    HttpResponse Answer(CWebAuth& auth, const HttpRequest& request)
    {
        const std::optional<HttpResponse> routed = auth.Route(request);
        // 599 and the 598 below are made-up statuses that no test expects, so a missing route or
        // answer shows up as a failed status comparison.
        if (!routed)
            return Problem(599, QStringLiteral("not routed"));
        if (!routed->later)
            return *routed;
        std::optional<HttpResponse> answer;
        // The work starts when later is called, and the answer arrives through the callback. It
        // may come after this call returns, hence the wait below, which keeps processing events.
        routed->later([&](HttpResponse given) { answer = std::move(given); });
        if (!QTest::qWaitFor([&] { return answer.has_value(); }, 60000))
            return Problem(598, QStringLiteral("no answer"));
        return *answer;
    }

    // Gives the "name=value" pair to send back as a cookie, or an empty array if the login was not
    // answered with 204. Each successful call makes a separate session.
    QByteArray LogIn(CWebAuth& auth, bool tls = false)
    {
        const HttpResponse answer =
            Answer(auth, PageRequest("POST", "/api/v1/login", LoginBody(kPassword), {}, kPeer, tls));
        return answer.status == 204 ? CookieOf(answer) : QByteArray();
    }

    // Stores just the hash in the settings file and returns the plain token, as a client would
    // hold it. The file is written directly, not through CWebAuth, which has to pick up the change
    // itself.
    QString MakeToken(const QString& name)
    {
        const QString token = web::NewToken();
        WriteHttpTokenHash(m_file, name, web::TokenHash(token));
        return token;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // Hashing is slow by design, so MakeAuth writes this one result into each new file. The
        // hash carries its own salt and parameters and can be reused.
        m_hash = web::HashPassword(kPassword);
        QVERIFY(m_hash.startsWith(QLatin1String("$argon2id$")));
    }

    void gate_data()
    {
        QTest::addColumn<QString>("credential");  // none, session, token, wrong token, revoked token
        // Despite the column's name, the numbers are added to the clock as seconds: 11 * 3600 is
        // 11 hours.
        QTest::addColumn<QList<int>>("idleHours");  // before each use of the credential; the last one is the case
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<Headers>("headers");
        QTest::addColumn<int>("refusal");  // 0: let through
        // Checked apart from the refusal, because the two can differ: a session with a foreign
        // origin is still recognised as a session, yet refused with 403, while an unknown caller
        // gets 401.
        QTest::addColumn<int>("caller");
        const QList<int> none;
        const Headers same{{"origin", kOwnOrigin}, {"sec-fetch-site", "same-origin"}};
        const int nobody = int(HttpCaller::Nobody), session = int(HttpCaller::Session),
                  token = int(HttpCaller::Token);
        QTest::newRow("nothing") << "none" << none << QByteArray("GET") << Headers{} << 401 << nobody;
        QTest::newRow("session") << "session" << none << QByteArray("POST") << same << 0 << session;
        // One second beyond 12 hours without use, 43201 s in all, and the session is gone.
        QTest::newRow("session idle 12 h + 1 s") << "session" << QList<int>{12 * 3600 + 1}
                                                 << QByteArray("GET") << same << 401 << nobody;
        // The two gaps add up to 22 hours, but neither exceeds 12. The row passes because each use
        // starts the idle time again; a fixed lifetime of 12 hours counted from login would fail
        // it.
        QTest::newRow("session used at 11 h, again at 22 h")
            << "session" << QList<int>{11 * 3600, 11 * 3600} << QByteArray("GET") << same << 0 << session;
        QTest::newRow("wrong token") << "wrong token" << none << QByteArray("GET") << Headers{} << 401 << nobody;
        QTest::newRow("revoked token") << "revoked token" << none << QByteArray("GET") << Headers{} << 401
                                       << nobody;
        QTest::newRow("token, no origin headers")
            << "token" << none << QByteArray("DELETE") << Headers{} << 0 << token;
        // The origin rules guard against a browser attaching a cookie by itself. A bearer token
        // has to be added on purpose, so a foreign origin does not matter here.
        QTest::newRow("token, foreign origin")
            << "token" << none << QByteArray("POST") << Headers{{"origin", "http://evil.example"}} << 0 << token;
        QTest::newRow("session, foreign origin")
            << "session" << none << QByteArray("POST") << Headers{{"origin", "http://evil.example:8080"}} << 403
            << session;
        // The host is the same and the port differs, 8081 against 8080, which is enough to make
        // another origin.
        QTest::newRow("session, other port")
            << "session" << none << QByteArray("PUT") << Headers{{"origin", "http://127.0.0.1:8081"}} << 403
            << session;
        QTest::newRow("session, https origin on http")
            << "session" << none << QByteArray("PUT") << Headers{{"origin", "https://127.0.0.1:8080"}} << 403
            << session;
        // The Origin header matches, yet the request is refused: a cross-site value in
        // Sec-Fetch-Site outweighs it.
        QTest::newRow("session, cross-site fetch")
            << "session" << none << QByteArray("DELETE")
            << Headers{{"sec-fetch-site", "cross-site"}, {"origin", kOwnOrigin}} << 403 << session;
        QTest::newRow("session, same-site fetch")
            << "session" << none << QByteArray("PATCH") << Headers{{"sec-fetch-site", "same-site"}} << 403
            << session;
        // A write with a session needs positive proof of its origin, so leaving out both headers
        // is a refusal. The next row shows that a GET needs none.
        QTest::newRow("session, no origin headers")
            << "session" << none << QByteArray("POST") << Headers{} << 403 << session;
        QTest::newRow("session, GET without origin headers")
            << "session" << none << QByteArray("GET") << Headers{} << 0 << session;
        // Sec-Fetch-Site: same-origin is proof enough without an Origin header.
        QTest::newRow("session, fetch metadata only")
            << "session" << none << QByteArray("POST") << Headers{{"sec-fetch-site", "same-origin"}} << 0
            << session;
    }

    void gate()
    {
        QFETCH(QString, credential);
        QFETCH(QList<int>, idleHours);
        QFETCH(QByteArray, method);
        QFETCH(Headers, headers);
        auto auth = MakeAuth();
        Headers sent = headers;
        if (credential == QLatin1String("session")) {
            const QByteArray cookie = LogIn(*auth);
            QVERIFY(cookie.startsWith("quorvel_session="));
            sent.append({"cookie", cookie});
        } else if (credential != QLatin1String("none")) {
            // The hash is stored before the token is shortened below, so the wrong token is a near
            // miss of an existing one, not an unknown word against an empty list.
            QString token = MakeToken(QStringLiteral("cron"));
            if (credential == QLatin1String("wrong token"))
                token.chop(1);
            // The token was stored as "cron" and is removed as "CRON", which checks that names are
            // matched without regard to case.
            if (credential == QLatin1String("revoked token"))
                QVERIFY(RemoveHttpToken(m_file, QStringLiteral("CRON")));
            sent.append({"authorization", "Bearer " + token.toLatin1()});
        }
        for (qsizetype i = 0; i < idleHours.size(); ++i) {
            m_now += std::chrono::seconds(idleHours[i]);
            // Asking for the caller counts as a use and renews the session. It is skipped after
            // the last gap, so that Refusal below is the first to see the idle time under test.
            // For {11 h, 11 h} there is one use at 11 h, and Refusal finds 11 h idle at 22 h.
            if (i + 1 < idleHours.size())
                QCOMPARE(auth->Caller(Request("GET", "/api/v1/state", {}, sent)), HttpCaller::Session);
        }
        const HttpRequest request = Request(method, "/api/v1/state", {}, sent);
        const std::optional<HttpResponse> refusal = auth->Refusal(request);
        QTEST(refusal ? refusal->status : 0, "refusal");
        QTEST(int(auth->Caller(request)), "caller");
    }

    void sameOrigin_data()
    {
        QTest::addColumn<Headers>("headers");
        QTest::addColumn<bool>("tls");
        QTest::addColumn<bool>("same");
        // The host differs just in case, "q.lan" against "Q.lan", and still counts as the same.
        QTest::newRow("origin") << Headers{{"host", "q.lan:8080"}, {"origin", "http://Q.lan:8080"}} << false << true;
        // Host gives no port and Origin gives 443. They agree because a missing port stands for
        // the scheme's default, and tls makes that 443.
        QTest::newRow("default ports") << Headers{{"host", "q.lan"}, {"origin", "https://q.lan:443"}} << true << true;
        QTest::newRow("v6") << Headers{{"host", "[::1]:8080"}, {"origin", "http://[::1]:8080"}} << false << true;
        // The origin has no port, so it means 80, while Host says 8080. The colons inside the
        // brackets must not be taken for a port separator.
        QTest::newRow("v6 other port") << Headers{{"host", "[::1]:8080"}, {"origin", "http://[::1]"}} << false << false;
        // Browsers send the word null for an origin they will not name; it must match no host.
        QTest::newRow("null origin") << Headers{{"host", "q.lan"}, {"origin", "null"}} << false << false;
        QTest::newRow("origin with user") << Headers{{"host", "q.lan"}, {"origin", "http://x@q.lan"}} << false << false;
        QTest::newRow("no host") << Headers{{"origin", "http://q.lan"}} << false << false;
        // With no Origin and no fetch metadata there is nothing to prove the origin, so the answer
        // is false.
        QTest::newRow("none") << Headers{{"host", "q.lan"}} << false << false;
    }

    void sameOrigin()
    {
        QFETCH(Headers, headers);
        QFETCH(bool, tls);
        // Filled in by hand because Request would add a Host header, and one row needs it missing.
        HttpRequest request;
        request.method = "POST";
        request.tls = tls;
        for (const auto& [name, value] : headers)
            request.headers.insert(name, value);
        QTEST(SameOrigin(request), "same");
    }

    void loginSlowed()
    {
        auto auth = MakeAuth();
        const QString peer = QStringLiteral("192.0.2.7");
        const auto login = [&](const QString& password) {
            return Answer(*auth, PageRequest("POST", "/api/v1/login", LoginBody(password), {}, peer));
        };
        // Each failure doubles the wait, up to a minute; while it runs even
        // the right password is not looked at.
        for (const int wait : {1, 2, 4, 8, 16, 32, 60, 60}) {
            // The first guess of each round is looked at, which shows that the previous wait ended
            // exactly on time. It fails and sets the next wait: 1 s after the first failure, 2 s
            // after the second, and 60 s from the seventh on.
            QCOMPARE(login(QStringLiteral("wrong guess")).status, 401);
            const HttpResponse slowed = login(kPassword);
            QCOMPARE(slowed.status, 429);
            QCOMPARE(HeaderOf(slowed, "Retry-After"), QByteArray::number(wait));
            // One millisecond before the end the address is still slowed; the last millisecond is
            // added after the check. Logins refused with 429 must not lengthen the wait, or the
            // next round would start too early.
            m_now += std::chrono::seconds(wait) - 1ms;
            QCOMPARE(login(kPassword).status, 429);
            m_now += 1ms;
        }
        // One report for the burst, naming the address.
        QCOMPARE(m_messages.lines.size(), 1);
        QVERIFY(m_messages.lines.first().contains(peer));
        QCOMPARE(m_syslog.lines, m_messages.lines);
        // Other addresses are not slowed.
        QCOMPARE(Answer(*auth, PageRequest("POST", "/api/v1/login", LoginBody(kPassword), {},
                                           QStringLiteral("192.0.2.8")))
                     .status,
                 204);

        // Quiet for a minute after the wait: the next failure starts a new
        // burst, told again, with the shortest wait.
        m_now += 60s;
        QCOMPARE(login(QStringLiteral("wrong guess")).status, 401);
        QCOMPARE(m_messages.lines.size(), 2);
        QCOMPARE(HeaderOf(login(kPassword), "Retry-After"), QByteArray("1"));
        // Waits out the 1 s, so the next failure is the second of the burst and sets 2 s. Without
        // it the later return to 1 s would not prove that the success cleared anything.
        m_now += 1s;
        QCOMPARE(login(QStringLiteral("wrong guess")).status, 401);
        m_now += 2s;
        // A success clears the address: the failure after it waits 1 s.
        QCOMPARE(login(kPassword).status, 204);
        QCOMPARE(login(QStringLiteral("wrong guess")).status, 401);
        QCOMPARE(HeaderOf(login(kPassword), "Retry-After"), QByteArray("1"));
    }

    void throttleBounded()
    {
        CLoginThrottle throttle;
        // The throttle takes the time as an argument, so no clock has to be set up here.
        const CLoginThrottle::TimePoint start{};
        // One address more than are kept, all within their first wait.
        for (size_t i = 0; i <= CLoginThrottle::kMaxAddresses; ++i)
            throttle.Failed(QStringLiteral("10.1.%1.%2").arg(i / 256).arg(i % 256),
                            start + std::chrono::microseconds(i));
        QCOMPARE(throttle.Size(), CLoginThrottle::kMaxAddresses);
        // The quietest went; the others stay slowed.
        const auto now = start + std::chrono::microseconds(CLoginThrottle::kMaxAddresses);
        QCOMPARE(throttle.Wait(QStringLiteral("10.1.0.0"), now), CLoginThrottle::Duration::zero());
        QVERIFY(throttle.Wait(QStringLiteral("10.1.0.1"), now) > CLoginThrottle::Duration::zero());
        // This address is i = 1024, since 1024 / 256 is 4 with no remainder. It has failed at all
        // only if kMaxAddresses is at least 1024.
        QVERIFY(throttle.Wait(QStringLiteral("10.1.4.0"), now) > CLoginThrottle::Duration::zero());
    }

    // A flood of wrong passwords while the owner logs in now and then, in
    // steps of a quarter second: each step the flood sends its requests
    // first, then the owner, and every check of the step ends before the
    // next. Counts how many passwords the flood had checked, how many of the
    // owner's logins got in, and the lines written.
    void loginFlood_data()
    {
        QTest::addColumn<QStringList>("flood");
        QTest::addColumn<int>("mostChecks");
        QStringList v4, v6;
        // The run sends 1000 guesses, 8 in each of 125 steps, so none of these 2000 addresses is
        // used twice. Waits kept for each address alone would stop nothing; the bound has to come
        // from a limit shared by all addresses.
        for (int i = 0; i < 2000; ++i)
            v4 << QStringLiteral("10.%1.%2.%3").arg(i / 65536).arg(i / 256 % 256).arg(i % 256);
        // The addresses differ after the first four groups, so they share the prefix 2001:db8:7:9,
        // which is 64 bits long.
        for (int i = 1; i <= 300; ++i)
            v6 << QStringLiteral("2001:db8:7:9:%1::%2").arg(i % 7).arg(i, 0, 16);
        // The budget of failures and one free check a second after it.
        QTest::newRow("2000 rotating IPv4 addresses") << v4 << 50;
        // One /64 is one client: its own waits, 1 + 2 + 4 + 8 s.
        QTest::newRow("300 addresses of one IPv6 /64") << v6 << 6;
    }

    void loginFlood()
    {
        QFETCH(QStringList, flood);
        QFETCH(int, mostChecks);
        auto auth = MakeAuth();
        const QString owner = QStringLiteral("192.0.2.50");
        // Only routes the request and does not wait, unlike Answer, so many logins can be pending
        // at the same moment.
        const auto send = [&](const QString& peer, const QString& password) {
            return auth->Route(PageRequest("POST", "/api/v1/login", LoginBody(password), {}, peer));
        };
        // The owner's usual address, logged in from before.
        QCOMPARE(Answer(*auth, PageRequest("POST", "/api/v1/login", LoginBody(kPassword), {}, owner)).status, 204);
        m_now += 1h;

        int checks = 0, ownerIn = 0, ownerTries = 0, answered = 0, started = 0;
        // Runs on across the steps, so the flood goes through its list in order and starts over at
        // the end.
        qsizetype next = 0;
        for (int step = 0; step < 125; ++step) {
            std::vector<std::pair<bool, HttpResponse>> sent;
            for (int i = 0; i < 8; ++i, ++next)
                sent.emplace_back(false, *send(flood.at(next % flood.size()), QStringLiteral("guess %1").arg(next)));
            // Every fifth step is one try each 1.25 s, 25 in all. The owner is sent after the
            // flood's eight, when they have already taken whatever room the step offers.
            if (step % 5 == 0) {
                ++ownerTries;
                sent.emplace_back(true, *send(owner, kPassword));
            }
            // Checks are started after the whole step has been routed, so the routing of later
            // requests cannot profit from an earlier one having finished.
            for (auto& [mine, response] : sent) {
                if (!response.later) {
                    ownerIn += mine && response.status == 204;
                    continue;
                }
                ++started;
                // The owner flag is copied because the callback may run after this turn of the
                // loop has ended. The counters are taken by reference and live until the test
                // function returns.
                response.later([&, mine = mine](HttpResponse given) {
                    ++answered;
                    checks += !mine && given.status == 401;
                    ownerIn += mine && given.status == 204;
                });
            }
            // The clock must not move while checks are pending, or their failures would be booked
            // at a later time and the counts would depend on the speed of the machine.
            QVERIFY(QTest::qWaitFor([&] { return answered == started; }, 60000));
            m_now += 250ms;
        }
        qInfo("%s: %d passwords checked, owner in %d of %d, %d lines", QTest::currentDataTag(), checks,
              ownerIn, ownerTries, int(m_messages.lines.size()));
        QVERIFY2(checks <= mostChecks, qPrintable(QString::number(checks)));
        QCOMPARE(ownerIn, ownerTries);
        // A line at once, then at most one a minute: the rest on the tick after it.
        QCOMPARE(m_messages.lines.size(), 1);
        m_now += 60s;
        auth->Tick();
        // Picks the IPv4 row, with 2000 addresses, against the IPv6 row, with 300. Many separate
        // addresses leave a summary to be told on the tick; the single /64 was already reported by
        // the first line.
        const qsizetype more = flood.size() > 300 ? 2 : 1;
        QCOMPARE(m_messages.lines.size(), more);
        if (more > 1)
            QVERIFY(m_messages.lines.last().contains(QLatin1String("more addresses")));
        QCOMPARE(m_syslog.lines, m_messages.lines);
    }

    void setupLink()
    {
        auto auth = MakeAuth(false);
        const QString token = auth->SetupToken();
        // 32 bytes are 256 bits; at 6 bits a character that takes 43 characters once the padding
        // is left off.
        QCOMPARE(token.size(), 43);  // 32 bytes, URL-safe base64
        QVERIFY(!token.contains(u'+') && !token.contains(u'/') && !token.contains(u'='));
        QVERIFY(!auth->PasswordSet());
        const auto setup = [&](const QString& sent, const QString& password) {
            const QByteArray body = QJsonDocument(QJsonObject{{QStringLiteral("token"), sent},
                                                              {QStringLiteral("password"), password}})
                                        .toJson();
            return Answer(*auth, PageRequest("POST", "/api/v1/setup", body, {}));
        };
        QString wrong = token;
        // Changes the last character to one that surely differs, so the wrong token has the right
        // length and form.
        wrong.back() = wrong.back() == u'x' ? u'y' : u'x';
        QCOMPARE(setup(wrong, kPassword).status, 403);
        // The token is right and the password too short. The successful setup further down shows
        // that neither this nor the wrong token uses up the link.
        QCOMPARE(setup(token, QStringLiteral("short")).status, 422);
        // The body has no token either, which badBodies shows to be a 400 when the origin is
        // right. Getting 403 means the origin is checked before the body.
        QCOMPARE(Answer(*auth, Request("POST", "/api/v1/setup", LoginBody(kPassword))).status, 403);  // no origin
        const HttpResponse done = setup(token, kPassword);
        QCOMPARE(done.status, 204);
        const QByteArray cookie = CookieOf(done);
        // Setting the password also logs the browser in, so the cookie from the setup answer works
        // at once.
        QCOMPARE(auth->Caller(PageRequest("GET", "/api/v1/state", {}, cookie)), HttpCaller::Session);
        QVERIFY(ReadHttpSettings(m_file).passwordHash.startsWith(QLatin1String("$argon2id$")));
        QVERIFY(auth->SetupToken().isEmpty());
        // The link works once. The check below makes sure the refused second attempt left the
        // first password in place.
        QCOMPARE(setup(token, QStringLiteral("another password")).status, 403);
        QVERIFY(web::VerifyPassword(ReadHttpSettings(m_file).passwordHash, kPassword));
    }

    void setupLinkEndsWithPasswordSetElsewhere()
    {
        auto auth = MakeAuth(false);
        // Taken while no password is set, so the link was valid before the other writer stepped
        // in.
        const QString token = auth->SetupToken();
        QVERIFY(!token.isEmpty());
        QVERIFY(WriteHttpPasswordHash(m_file, m_hash));  // as --set-web-password does
        const QByteArray body = QJsonDocument(QJsonObject{{QStringLiteral("token"), token},
                                                          {QStringLiteral("password"), kPassword}})
                                    .toJson();
        // The token is the right one, yet refused: the password in the file ends the link even
        // though this object did not write it.
        QCOMPARE(Answer(*auth, PageRequest("POST", "/api/v1/setup", body, {})).status, 403);
        QVERIFY(auth->SetupToken().isEmpty());
    }

    void tokensOfAnotherWriter()
    {
        auto auth = MakeAuth();
        const QString token = web::NewToken();
        const QByteArray bearer = "Bearer " + token.toLatin1();
        // Asked before the token is stored, so the object has already seen the file without it and
        // must notice the change later.
        QCOMPARE(auth->Caller(Request("GET", "/api/v1/state", {}, {{"authorization", bearer}})), HttpCaller::Nobody);
        // Written past this process's reading of the file, as another
        // program's write would be.
        QByteArray content = test::ReadFile(m_file);
        // The line lands in whichever section ends the file, so this relies on the section that
        // holds the tokens being the last one.
        content += "token.cron=" + web::TokenHash(token).toLatin1() + '\n';
        QVERIFY(test::WriteFile(m_file, content));
        QVERIFY(!content.contains(token.toLatin1()));
        // The same object answers, without being made again or told to reload.
        QCOMPARE(auth->Caller(Request("GET", "/api/v1/state", {}, {{"authorization", bearer}})), HttpCaller::Token);

        // The API's own tokens: made by a logged-in user, listed by name,
        // shown once, deleted.
        const QByteArray cookie = LogIn(*auth);
        const auto page = [&](const QByteArray& method, const QByteArray& path, const QByteArray& body = {}) {
            return Answer(*auth, PageRequest(method, path, body, cookie));
        };
        const HttpResponse made = page("POST", "/api/v1/tokens", R"({"name":"page-1"})");
        QCOMPARE(made.status, 201);
        const QString madeToken = QJsonDocument::fromJson(made.body).object().value("token").toString();
        QVERIFY(madeToken.startsWith(QLatin1String("qvt_")));
        QVERIFY(!test::ReadFile(m_file).contains(madeToken.toLatin1()));
        // Names are unique without regard to case: "PAGE-1" collides with "page-1" and gives 409,
        // while a name with a space is malformed and gives 422.
        QCOMPARE(page("POST", "/api/v1/tokens", R"({"name":"PAGE-1"})").status, 409);
        QCOMPARE(page("POST", "/api/v1/tokens", R"({"name":"a b"})").status, 422);
        const HttpResponse list = Answer(*auth, Request("GET", "/api/v1/tokens", {}, {{"authorization", bearer}}));
        // The whole body is compared, so neither a token nor its hash can slip into the list
        // unnoticed.
        QCOMPARE(list.body, QByteArray(R"({"tokens":[{"name":"cron"},{"name":"page-1"}]})"));
        QCOMPARE(page("DELETE", "/api/v1/tokens/cron").status, 204);
        // Deletion takes effect on the next request with that token, and deleting the name again
        // gives 404.
        QCOMPARE(auth->Caller(Request("GET", "/api/v1/state", {}, {{"authorization", bearer}})), HttpCaller::Nobody);
        QCOMPARE(page("DELETE", "/api/v1/tokens/cron").status, 404);
    }

    // A token neither makes tokens (one that would outlive its own
    // revocation) nor revokes them; it may list their names.
    void tokensAreManagedByALoggedInUser_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::newRow("make") << QByteArray("POST") << QByteArray("/api/v1/tokens") << QByteArray(R"({"name":"child"})")
                              << 403;
        QTest::newRow("revoke another") << QByteArray("DELETE") << QByteArray("/api/v1/tokens/other") << QByteArray()
                                        << 403;
        // Even its own removal is refused, so a token cannot be used to change the list in either
        // direction.
        QTest::newRow("revoke itself") << QByteArray("DELETE") << QByteArray("/api/v1/tokens/cron") << QByteArray()
                                       << 403;
        QTest::newRow("list") << QByteArray("GET") << QByteArray("/api/v1/tokens") << QByteArray() << 200;
    }

    void tokensAreManagedByALoggedInUser()
    {
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, body);
        auto auth = MakeAuth();
        const QByteArray bearer = "Bearer " + MakeToken(QStringLiteral("cron")).toLatin1();
        MakeToken(QStringLiteral("other"));
        // Taken after both tokens are stored. Comparing the file byte for byte afterwards shows
        // that a refused request, or a listing, wrote nothing.
        const QByteArray before = test::ReadFile(m_file);
        // From the page's own origin too: the token decides, not the origin.
        const HttpResponse answer = Answer(*auth, Request(method, path, body,
                                                          {{"authorization", bearer},
                                                           {"origin", kOwnOrigin},
                                                           {"sec-fetch-site", "same-origin"}}));
        QTEST(answer.status, "status");
        QCOMPARE(test::ReadFile(m_file), before);
        QCOMPARE(ReadHttpSettings(m_file).tokenHashes.size(), 2);
    }

    void cookie_data()
    {
        QTest::addColumn<bool>("tls");
        QTest::newRow("http") << false;
        QTest::newRow("https") << true;
    }

    void cookie()
    {
        QFETCH(bool, tls);
        auto auth = MakeAuth();
        const HttpResponse answer =
            Answer(*auth, PageRequest("POST", "/api/v1/login", LoginBody(kPassword), {}, kPeer, tls));
        QCOMPARE(answer.status, 204);
        const QList<QByteArray> parts = HeaderOf(answer, "Set-Cookie").split(';');
        QSet<QByteArray> attributes;
        // Part 0 is the name and value, so the attributes start at 1. A set ignores their order
        // but still fails on an extra or missing one.
        for (qsizetype i = 1; i < parts.size(); ++i)
            attributes.insert(parts[i].trimmed());
        QSet<QByteArray> expected{"Path=/", "HttpOnly", "SameSite=Strict"};
        if (tls)
            expected.insert("Secure");
        QCOMPARE(attributes, expected);
        const QByteArray cookie = parts.first();
        // sizeof counts the closing zero, hence the - 1: 16 characters of name and equals sign
        // plus at least 43 of value, 59 in all.
        QVERIFY(cookie.size() >= int(sizeof "quorvel_session=") - 1 + 43);

        // Logging out ends the session and clears the cookie.
        const HttpResponse out = Answer(*auth, PageRequest("POST", "/api/v1/logout", {}, cookie, kPeer, tls));
        QCOMPARE(out.status, 204);
        // The semicolon straight after the equals sign shows that the value is empty; Max-Age=0
        // makes the browser drop the cookie.
        QVERIFY(HeaderOf(out, "Set-Cookie").startsWith("quorvel_session=;"));
        QVERIFY(HeaderOf(out, "Set-Cookie").contains("Max-Age=0"));
        QCOMPARE(HeaderOf(out, "Set-Cookie").contains("Secure"), tls);
        // The old cookie is sent again on purpose: the session has to end on the server, not just
        // in the browser.
        QCOMPARE(auth->Caller(PageRequest("GET", "/api/v1/state", {}, cookie)), HttpCaller::Nobody);
    }

    void badBodies_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::newRow("not JSON") << QByteArray("/api/v1/login") << QByteArray("password=x") << 400;
        QTest::newRow("array") << QByteArray("/api/v1/login") << QByteArray("[\"x\"]") << 400;
        QTest::newRow("missing key") << QByteArray("/api/v1/login") << QByteArray("{}") << 400;
        QTest::newRow("number") << QByteArray("/api/v1/login") << QByteArray(R"({"password":12345678})") << 400;
        // A password is already set here, so a complete setup request would be refused with 403.
        // The 400 shows that the form of the body is checked first.
        QTest::newRow("setup without token") << QByteArray("/api/v1/setup") << LoginBody(kPassword) << 400;
        QTest::newRow("password missing current") << QByteArray("/api/v1/password")
                                                  << QByteArray(R"({"password":"long enough"})") << 400;
        // Seven characters are too few. The current password is wrong as well, but the length is
        // checked first, so no slow password check is started.
        QTest::newRow("password too short") << QByteArray("/api/v1/password")
                                            << QByteArray(R"({"current":"x","password":"1234567"})") << 422;
    }

    void badBodies()
    {
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, body);
        auto auth = MakeAuth();
        // Changing the password needs a session; the login and setup rows simply carry a cookie
        // they do not need.
        const QByteArray cookie = LogIn(*auth);
        const QByteArray method = path == "/api/v1/password" ? "PUT" : "POST";
        const std::optional<HttpResponse> answer = auth->Route(PageRequest(method, path, body, cookie));
        // A bad body has to be answered at once. An answer that came later would mean that
        // password work had been started for it.
        QVERIFY(answer && !answer->later);
        QTEST(answer->status, "status");
        QCOMPARE(answer->contentType, QByteArray("application/problem+json"));
    }

    void passwordChange()
    {
        auto auth = MakeAuth();
        const QByteArray mine = LogIn(*auth);
        const QByteArray other = LogIn(*auth);
        const auto change = [&](const QString& current) {
            const QByteArray body = QJsonDocument(QJsonObject{{QStringLiteral("current"), current},
                                                              {QStringLiteral("password"), QStringLiteral("new password")}})
                                        .toJson();
            return Answer(*auth, PageRequest("PUT", "/api/v1/password", body, mine));
        };
        QCOMPARE(change(QStringLiteral("not it")).status, 403);
        // A wrong current password may slow this address as a failed login does; one second covers
        // the shortest wait.
        m_now += 1s;
        QCOMPARE(change(kPassword).status, 204);
        QVERIFY(web::VerifyPassword(ReadHttpSettings(m_file).passwordHash, QStringLiteral("new password")));
        // The session that changed it stays; the others end.
        QCOMPARE(auth->Caller(PageRequest("GET", "/", {}, mine)), HttpCaller::Session);
        // Two logins gave two sessions, so whoever else held one has to log in again with the new
        // password.
        QCOMPARE(auth->Caller(PageRequest("GET", "/", {}, other)), HttpCaller::Nobody);
    }
};

// Creates a QCoreApplication without any GUI, which provides the event loop the waits need. The
// .moc include below is required because a class with Q_OBJECT is defined in this source file and
// not in a header.
QTEST_GUILESS_MAIN(TestWebAuth)
#include "test_web_auth.moc"
