#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonDocument>
#include <QList>
#include <QPair>
#include <QString>

#include <functional>
#include <memory>

namespace quorvel {

class CHttpStream;

// A request as the web server hands it over: complete, body included.
struct HttpRequest {
    QByteArray method;                       // "GET", "PUT", ...
    QByteArray path;                         // without the query, percent-decoded
    QHash<QByteArray, QByteArray> query;     // decoded query arguments
    QHash<QByteArray, QByteArray> headers;   // names in lower case
    QByteArray body;
    QString peer;                            // the client's address, without port
    bool tls = false;                        // came over HTTPS

    QByteArray Header(const char* lowerName) const { return headers.value(QByteArray(lowerName)); }
};

// An answer. With openStream set the answer stays open after its headers
// (server-sent events): the server calls openStream with the stream it then
// sends from, and body is ignored. With later set the answer is not known
// yet (a board read-back, a slow check): the server holds the connection and
// calls later with the function that gives the answer, once, on the server's
// thread; status, body and the rest are ignored. An answer given after the
// client went away is dropped.
struct HttpResponse {
    int status = 200;
    QByteArray contentType;
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;  // further headers (Set-Cookie, ...)
    std::function<void(std::shared_ptr<CHttpStream>)> openStream;
    std::function<void(std::function<void(HttpResponse)> answer)> later;

    HttpResponse& With(const QByteArray& name, const QByteArray& value)
    {
        headers.append({name, value});
        return *this;
    }
};

// Adds the headers every answer of the web server carries (the content
// security policy, nosniff, no referrer), each one the answer lacks.
void AddSecurityHeaders(HttpResponse& response);

// An error answer as application/problem+json, with its detail text.
HttpResponse Problem(int status, const QString& detail);
// A JSON answer.
HttpResponse JsonAnswer(int status, const QJsonDocument& document);

// The open end of a streamed answer. The handler keeps it and sends chunks;
// the server drains them. Both ends live on the one thread of the server.
class CHttpStream {
public:
    // Queues a chunk; nothing happens once the stream is closed or gone.
    void Send(const QByteArray& chunk);
    // Ends the answer after what is queued.
    void Close();
    // The client went away or the server stopped.
    bool Gone() const { return m_gone; }
    // Called once when the client goes away (not after Close).
    std::function<void()> onGone;

    // Server side.
    QByteArray TakeQueued();
    bool Closed() const { return m_closed; }
    void MarkGone();
    std::function<void()> wake;  // the server resumes the connection
    size_t QueuedBytes() const { return size_t(m_queued.size()); }

private:
    QByteArray m_queued;
    bool m_closed = false;
    bool m_gone = false;
};

} // namespace quorvel
