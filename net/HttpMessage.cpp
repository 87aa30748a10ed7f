/*
 * Builds complete answers and carries the bytes of streamed ones from handler to server. Send and
 * Close only change the stream's state and call wake; the server then drains the bytes with
 * TakeQueued and checks Closed. MarkGone ends the stream from the server's side.
 */
#include "net/HttpMessage.h"

#include <QJsonObject>

#include <algorithm>

namespace quorvel {

void AddSecurityHeaders(HttpResponse& response)
{
    static const QPair<QByteArray, QByteArray> kHeaders[] = {
        {"Content-Security-Policy", "default-src 'self'; frame-ancestors 'none'"},
        {"X-Content-Type-Options", "nosniff"},
        {"Referrer-Policy", "no-referrer"},
    };
    for (const auto& [name, value] : kHeaders) {
        // Names match in any case: a handler's own "referrer-policy" keeps its value and gets no
        // second header.
        const bool given = std::any_of(response.headers.cbegin(), response.headers.cend(),
                                       [&name](const QPair<QByteArray, QByteArray>& header) {
                                           return header.first.compare(name, Qt::CaseInsensitive) == 0;
                                       });
        if (!given)
            response.With(name, value);
    }
}

HttpResponse Problem(int status, const QString& detail)
{
    HttpResponse response;
    response.status = status;
    response.contentType = "application/problem+json";
    response.body = QJsonDocument(QJsonObject{{QStringLiteral("status"), status},
                                              {QStringLiteral("detail"), detail}})
                        .toJson(QJsonDocument::Compact);
    return response;
}

HttpResponse JsonAnswer(int status, const QJsonDocument& document)
{
    HttpResponse response;
    response.status = status;
    response.contentType = "application/json";
    response.body = document.toJson(QJsonDocument::Compact);
    return response;
}

void CHttpStream::Send(const QByteArray& chunk)
{
    if (m_closed || m_gone)
        return;
    m_queued += chunk;
    if (wake)
        wake();
}

void CHttpStream::Close()
{
    if (m_closed || m_gone)
        return;
    // Queued bytes stay, so the reader must drain them before it acts on Closed.
    m_closed = true;
    if (wake)
        wake();
}

QByteArray CHttpStream::TakeQueued()
{
    QByteArray taken;
    // The swap empties the queue, so each chunk is handed out once; the caller keeps what it
    // cannot send yet.
    taken.swap(m_queued);
    return taken;
}

void CHttpStream::MarkGone()
{
    if (m_gone)
        return;
    // Set before onGone runs, so a Send or Close from that callback does nothing.
    m_gone = true;
    m_queued.clear();
    if (onGone && !m_closed)
        onGone();
}

} // namespace quorvel
