/*
 * Checks the answers CWebSite gives to requests built in memory, and the page address PageAddress
 * builds from the listen setting. The site under test gets two one-path route objects with a
 * cookie gate between them, and the order of that list decides which API path answers without a
 * cookie. Each _data slot fills the table for the slot it is named after, which runs once per row
 * against the same site object. One slot compares a served page with the index file in the Qt
 * resources.
 */
#include "engine/WebSite.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

using namespace quorvel;

namespace {

// An empty cookie leaves the header out altogether instead of sending it empty. The name is stored
// in lower case, as CookieGate looks it up.
HttpRequest Request(const QByteArray& method, const QByteArray& path, const QByteArray& cookie = {})
{
    HttpRequest request;
    request.method = method;
    request.path = path;
    if (!cookie.isEmpty())
        request.headers.insert("cookie", cookie);
    return request;
}

// The name must match in exact case and the first match wins. An absent header gives an empty
// value, so a row that expects an empty Allow passes when none was sent.
QByteArray Header(const HttpResponse& response, const QByteArray& name)
{
    for (const auto& [key, value] : response.headers)
        if (key == name)
            return value;
    return {};
}

// Routes that answer one path each, and a gate that lets through requests
// with a cookie.
class OnePath final : public IHttpRoutes {
public:
    OnePath(QByteArray path, bool later) : m_path(std::move(path)), m_later(later) {}
    std::optional<HttpResponse> Route(const HttpRequest& request) override
    {
        // Only the path is compared, whatever the method; nullopt means that this object has no
        // answer for it.
        if (request.path != m_path)
            return std::nullopt;
        HttpResponse response = JsonAnswer(200, QJsonDocument(QJsonObject{{"path", QString(m_path)}}));
        // The lambda holds a copy made before later is set, so the answer it hands over has no
        // later of its own. It must be a copy, since the local is gone when the function is
        // called.
        if (m_later)
            response.later = [response](std::function<void(HttpResponse)> answer) { answer(response); };
        return response;
    }

private:
    QByteArray m_path;
    bool m_later;
};

class CookieGate final : public IHttpGate {
public:
    HttpCaller Caller(const HttpRequest& request) override
    {
        // Any cookie that isn't empty counts as a session; its value is not looked at, so "s=1" is
        // enough in the rows below.
        return request.Header("cookie").isEmpty() ? HttpCaller::Nobody : HttpCaller::Session;
    }
    std::optional<HttpResponse> Refusal(const HttpRequest& request) override
    {
        if (Caller(request) == HttpCaller::Nobody)
            return Problem(401, QStringLiteral("Log in first"));
        return std::nullopt;
    }
};

} // namespace

class TestWebSite : public QObject {
    Q_OBJECT
    OnePath m_login{"/api/v1/session", false};
    // This route answers through later, so the row with a session also covers the headers of a
    // delayed answer.
    OnePath m_api{"/api/v1/state", true};
    CookieGate m_gate;
    // The site is given pointers to the members above and so is declared after them: it is built
    // last and destroyed first. With m_login ahead of the gate, its path answers without a cookie;
    // m_api comes after the gate and needs one.
    CWebSite m_site{{&m_login, &m_gate, &m_api}};

private slots:
    void answers_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArray>("cookie");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("allow");
        const QByteArray html = "text/html; charset=utf-8", problem = "application/problem+json",
                         json = "application/json", none;
        QTest::newRow("page") << QByteArray("GET") << QByteArray("/") << none << 200 << html << none;
        QTest::newRow("setup link") << QByteArray("GET") << QByteArray("/setup") << none << 200 << html << none;
        // The only row with an Allow header: a refused method must name the ones the page takes.
        QTest::newRow("page POST") << QByteArray("POST") << QByteArray("/") << none << 405 << problem << QByteArray("GET, HEAD");
        QTest::newRow("no such file") << QByteArray("GET") << QByteArray("/nothing.js") << none << 404 << problem << none;
        // If the dots were resolved, this path would lead to the index file that does exist in the
        // resources, so 404 shows that they are not.
        QTest::newRow("outside the folder") << QByteArray("GET") << QByteArray("/../web/index.html") << none << 404 << problem << none;
        QTest::newRow("API description outside the API") << QByteArray("GET") << QByteArray("/openapi.json") << none << 404 << problem << none;
        QTest::newRow("login route without session") << QByteArray("GET") << QByteArray("/api/v1/session") << none << 200 << json << none;
        QTest::newRow("API without session") << QByteArray("GET") << QByteArray("/api/v1/state") << none << 401 << problem << none;
        QTest::newRow("API with session") << QByteArray("GET") << QByteArray("/api/v1/state") << QByteArray("s=1") << 200 << json << none;
        // The cookie is needed to get past the gate; without it the answer would be 401, as in the
        // row for the API without session, and the 404 would not be reached.
        QTest::newRow("unknown API path") << QByteArray("GET") << QByteArray("/api/v1/nothing") << QByteArray("s=1") << 404 << problem << none;
    }

    void answers()
    {
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, cookie);
        QFETCH(int, status);
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, allow);
        HttpResponse response = m_site.Answer(Request(method, path, cookie));
        // An answer given later carries the headers too.
        if (response.later)
            response.later([&response](HttpResponse given) { response = std::move(given); });
        QCOMPARE(response.status, status);
        QCOMPARE(response.contentType, contentType);
        QCOMPARE(Header(response, "Allow"), allow);
        // These three are checked for every row, so error answers must carry them as well as
        // pages.
        QCOMPARE(Header(response, "Content-Security-Policy"), QByteArray("default-src 'self'; frame-ancestors 'none'"));
        QCOMPARE(Header(response, "X-Content-Type-Options"), QByteArray("nosniff"));
        QCOMPARE(Header(response, "Referrer-Policy"), QByteArray("no-referrer"));
        if (path.startsWith("/api/"))
            QCOMPARE(Header(response, "Cache-Control"), QByteArray("no-store"));
    }

    void pageIsTheResourcesIndex()
    {
        // Asking for /setup rather than / shows that the setup link serves the very same page.
        const HttpResponse page = m_site.Answer(Request("GET", "/setup"));
        QFile index(":/web/index.html");
        QVERIFY(index.open(QIODevice::ReadOnly));
        QCOMPARE(page.body, index.readAll());
    }

    void pageAddress_data()
    {
        QTest::addColumn<QString>("listen");
        QTest::addColumn<bool>("tls");
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("address");
        QTest::newRow("default") << "127.0.0.1:8080" << false << "" << "http://127.0.0.1:8080/";
        QTest::newRow("setup") << "127.0.0.1:8080" << false << "abc_-1" << "http://127.0.0.1:8080/setup?token=abc_-1";
        QTest::newRow("TLS") << "0.0.0.0:8443" << true << "" << "https://0.0.0.0:8443/";
        QTest::newRow("IPv6") << "[::]:8080" << false << "" << "http://[::]:8080/";
        // The 41234 that pageAddress() passes as the port in every row shows up only where the
        // listen setting ends in port 0; the rows with 8080 or 8443 keep their own.
        QTest::newRow("any port") << "127.0.0.1:0" << false << "" << "http://127.0.0.1:41234/";
        QTest::newRow("IPv6 any port") << "[::1]:0" << false << "" << "http://[::1]:41234/";
    }

    void pageAddress()
    {
        QFETCH(QString, listen);
        QFETCH(bool, tls);
        QFETCH(QString, token);
        QFETCH(QString, address);
        QCOMPARE(PageAddress(listen, tls, 41234, token), address);
    }
};

QTEST_GUILESS_MAIN(TestWebSite)
#include "test_web_site.moc"
