/*
 * Sends each request either through the API's chain of parts or to a page file in the resources,
 * and completes every answer in Finished. A part answers by returning a response and passes the
 * request on by returning none, so the order of the calls in Api decides who is asked first. The
 * site only borrows its parts through plain pointers: they must outlive it, and also the streams
 * it has opened. PageAddress stands apart and builds the link announced at start.
 */
#include "engine/WebSite.h"

#include <QFile>
#include <QRegularExpression>

namespace quorvel {
namespace {

struct FileKind {
    const char* extension;
    const char* contentType;
};

// The page's kinds of file; no other file of the resources is served.
constexpr FileKind kPageFiles[] = {
    {".html", "text/html; charset=utf-8"}, {".js", "text/javascript; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},   {".svg", "image/svg+xml"},
    {".png", "image/png"},                 {".ico", "image/x-icon"},
};

// Header names are case-insensitive in HTTP, so "cache-control" set by a route counts as well.
bool HasHeader(const HttpResponse& response, const QByteArray& name)
{
    for (const auto& [key, value] : response.headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// The headers go on the answer given later as well.
HttpResponse Finished(HttpResponse response, bool api)
{
    // A route that set its own Cache-Control keeps it, and streams are left as they are.
    if (api && !response.openStream && !HasHeader(response, "Cache-Control"))
        response.With("Cache-Control", "no-store");
    if (response.later) {
        // The old callback is moved into the capture before the new one takes its place. The
        // answer it delivers goes through Finished again, so even an answer that is itself put off
        // gets its headers.
        response.later = [later = std::move(response.later), api](std::function<void(HttpResponse)> answer) {
            later([answer = std::move(answer), api](HttpResponse given) {
                answer(Finished(std::move(given), api));
            });
        };
    }
    CWebSite::AddSecurityHeaders(response);
    return response;
}

} // namespace

void CWebSite::AddSecurityHeaders(HttpResponse& response)
{
    // The qualified name reaches the free function of the same name; without it the member would
    // call itself.
    quorvel::AddSecurityHeaders(response);
}

HttpResponse CWebSite::Answer(const HttpRequest& request) const
{
    // Both tests are needed: "/api" alone belongs to the API, while "/apix" is left to the page
    // files.
    if (request.path == "/api" || request.path.startsWith("/api/"))
        return Finished(Api(request), true);
    return Finished(PageFile(request), false);
}

HttpResponse CWebSite::Api(const HttpRequest& request) const
{
    if (m_parts.login) {
        if (std::optional<HttpResponse> answer = m_parts.login->Route(request))
            return std::move(*answer);
    }
    // Without a gate nobody can be let through, so everything past the login's own routes is
    // refused, even when an api part is set.
    if (!m_parts.gate)
        return Problem(401, QStringLiteral("Log in first"));
    if (std::optional<HttpResponse> refusal = m_parts.gate->Refusal(request))
        return std::move(*refusal);
    if (m_parts.api) {
        if (std::optional<HttpResponse> answer = m_parts.api->Route(request)) {
            // A stream lasts no longer than the session or token that let it open.
            if (answer->openStream) {
                // The stream is opened after this call has returned, so the lambda keeps its own
                // copy of the request for Follow. The gate is held as a plain pointer.
                answer->openStream = [open = std::move(answer->openStream), gate = m_parts.gate,
                                      request](std::shared_ptr<CHttpStream> stream) {
                    open(stream);
                    gate->Follow(request, stream);
                };
            }
            return std::move(*answer);
        }
    }
    // Reached only past the gate: a request the gate refuses gets the gate's answer here, whether
    // the path exists or not.
    return Problem(404, QStringLiteral("The API has no path %1").arg(QString::fromUtf8(request.path.left(100))));
}

HttpResponse CWebSite::PageFile(const HttpRequest& request)
{
    if (request.method != "GET" && request.method != "HEAD")
        return Problem(405, QStringLiteral("The page's files are only read")).With("Allow", "GET, HEAD");
    // The setup link opens the page, which reads its token.
    QByteArray name = request.path;
    if (name == "/" || name == "/setup")
        name = "/index.html";
    // Allows one segment with single dots between non-empty parts: "/app.min.js" fits, while
    // "/../x" and "/a/b.js" do not. The name therefore cannot lead out of :/web.
    static const QRegularExpression kFileName(QStringLiteral("^/[A-Za-z0-9_-]+(\\.[A-Za-z0-9_-]+)*$"));
    const QString path = QString::fromUtf8(name);
    const FileKind* kind = nullptr;
    if (kFileName.match(path).hasMatch()) {
        for (const FileKind& k : kPageFiles)
            if (path.endsWith(QLatin1String(k.extension)))
                kind = &k;
    }
    QFile file(QStringLiteral(":/web") + path);
    // kind is tested first, so a name that failed the pattern or has no listed extension is never
    // opened.
    if (!kind || !file.open(QIODevice::ReadOnly))
        return Problem(404, QStringLiteral("No such page"));
    HttpResponse response;
    response.contentType = kind->contentType;
    response.body = file.readAll();
    // no-cache lets a browser keep the file but makes it ask again before using it.
    response.With("Cache-Control", "no-cache");
    return response;
}

QString PageAddress(const QString& listen, bool tls, quint16 boundPort, const QString& setupToken)
{
    // "host:port" or "[v6]:port"; without a port, or with port 0, the one bound.
    const qsizetype hostEnd = listen.startsWith(u'[') ? listen.indexOf(u']') + 1 : listen.lastIndexOf(u':');
    const QString host = hostEnd > 0 ? listen.left(hostEnd) : listen;
    QString port = listen.mid(host.size());
    if (port.size() <= 1 || port == QLatin1String(":0"))
        port = u':' + QString::number(boundPort);
    QString address = (tls ? QStringLiteral("https://") : QStringLiteral("http://")) + host + port + u'/';
    if (!setupToken.isEmpty())
        address += QStringLiteral("setup?token=") + setupToken;
    return address;
}

} // namespace quorvel
