#include "net/HttpMessage.h"

#include <QJsonObject>

namespace quorvel {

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
    m_closed = true;
    if (wake)
        wake();
}

QByteArray CHttpStream::TakeQueued()
{
    QByteArray taken;
    taken.swap(m_queued);
    return taken;
}

void CHttpStream::MarkGone()
{
    if (m_gone)
        return;
    m_gone = true;
    m_queued.clear();
    if (onGone && !m_closed)
        onGone();
}

} // namespace quorvel
