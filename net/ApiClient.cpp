/*
 * Sends commands to the board's JSON API and returns either the board's state or a failure with
 * its kind, HTTP status and text. The public commands only choose method, path and body; Call does
 * the sending, waits for the answer and sorts the outcome. It checks from the outside in:
 * deadline, no HTTP answer, refused token, other refusal, and last the shape of the state.
 * Commands are expected to answer with the state just as a status request does.
 */
#include "net/ApiClient.h"

#include <QEventLoop>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QTimer>

#include <memory>

namespace quorvel {
namespace {

// Error texts are shown to the user, so a name or password written into the URL is removed, along
// with query and fragment.
QString Shown(const QUrl& url)
{
    return url.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
}

// status stays 0 for failures where no HTTP answer came.
ApiAnswer Failed(ApiAnswer::Failure failure, const QString& error, int status = 0)
{
    ApiAnswer answer;
    answer.failure = failure;
    answer.status = status;
    answer.error = error;
    return answer;
}

// The server's own words for a refusal: the detail of its problem document,
// else the reason phrase. Cut, and to one line, as it goes to a terminal.
QString Detail(const QByteArray& body, const QString& reason)
{
    // A body that is not JSON parses to an empty object, so detail is undefined and the reason
    // phrase is used.
    const QJsonValue detail = QJsonDocument::fromJson(body).object().value(QLatin1String("detail"));
    QString text = detail.isString() ? detail.toString() : reason;
    text = text.left(300).simplified();
    // simplified has already turned line breaks and tabs into single spaces. This loop replaces
    // the control characters it leaves, such as escape, which could otherwise steer the terminal.
    for (QChar& c : text)
        if (c.category() == QChar::Other_Control)
            c = u' ';
    return text;
}

} // namespace

// Writes to why only when it returns false, and then without a null check, so callers must pass a
// valid pointer.
bool CApiClient::ValidBase(const QUrl& url, QString* why)
{
    if (!url.isValid() || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")) ||
        url.host().isEmpty()) {
        *why = QStringLiteral("the URL must be http:// or https:// with a host, e.g. http://127.0.0.1:8080");
        return false;
    }
    // Endpoint copies the base and replaces only its path, so a query or fragment here would end
    // up on every request.
    if (url.hasQuery() || url.hasFragment()) {
        *why = QStringLiteral("the URL must not carry a query or a fragment");
        return false;
    }
    return true;
}

QUrl CApiClient::Endpoint(const QUrl& base, const QString& path)
{
    QUrl url = base;
    QString prefix = base.path();
    // Makes a base path of "/board" and "/board/" give the same "/board/api/v1/state".
    while (prefix.endsWith(u'/'))
        prefix.chop(1);
    url.setPath(prefix + QStringLiteral("/api/v1/") + path);
    return url;
}

ApiAnswer CApiClient::Status()
{
    return Call("GET", QStringLiteral("state"), {});
}

ApiAnswer CApiClient::Switch(int output, bool on)
{
    // Switch(1, true) sends {"1":true}. The other output is left out of the body, so the request
    // says nothing about it.
    const QJsonObject body{{QString::number(output), on}};
    return Call("PUT", QStringLiteral("outputs"), QJsonDocument(body).toJson(QJsonDocument::Compact));
}

ApiAnswer CApiClient::Toggle(int output)
{
    return Call("POST", QStringLiteral("outputs/%1/toggle").arg(output), {});
}

ApiAnswer CApiClient::Pulse(int output, int seconds, bool on)
{
    const QJsonObject body{{QStringLiteral("seconds"), seconds}, {QStringLiteral("on"), on}};
    return Call("POST", QStringLiteral("outputs/%1/pulse").arg(output),
                QJsonDocument(body).toJson(QJsonDocument::Compact));
}

// Blocks the caller until the answer or the deadline, but through an event loop: other events of
// this thread are still handled meanwhile, so the caller must cope with being re-entered.
ApiAnswer CApiClient::Call(const QByteArray& method, const QString& path, const QByteArray& body)
{
    const QUrl url = Endpoint(m_base, path);
    QNetworkRequest request(url);
    request.setRawHeader("Authorization", "Bearer " + m_token.toUtf8());
    request.setRawHeader("Accept", "application/json");
    if (method != "GET")
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    // A redirect would carry the token elsewhere.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    if (!m_trusted.isEmpty()) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        // Adds to the system's default authorities instead of replacing them, so servers with a
        // publicly issued certificate still work. This must be on the request before it is sent.
        tls.addCaCertificates(m_trusted);
        request.setSslConfiguration(tls);
    }

    QNetworkAccessManager manager;
    // Declared after manager and so destroyed before it. The manager is the reply's parent and
    // would otherwise delete it first.
    const std::unique_ptr<QNetworkReply> reply(manager.sendCustomRequest(request, method, body));
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    deadline.start(m_timeout);
    // If the reply were already finished, its signal would be past and the loop would sit until
    // the deadline.
    if (!reply->isFinished())
        loop.exec();
    // The reply's state is asked, not which signal ended the loop, so an answer that arrives right
    // at the deadline still counts.
    if (!reply->isFinished()) {
        reply->abort();
        return Failed(ApiAnswer::Failure::TimedOut,
                      QStringLiteral("no answer from %1 within %2 s")
                          .arg(Shown(m_base))
                          .arg(double(m_timeout.count()) / 1000.0));
    }

    const QVariant statusValue = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Without a status code no HTTP answer came at all, as when the connection is refused or the
    // TLS handshake fails.
    if (!statusValue.isValid())
        return Failed(ApiAnswer::Failure::NotReached,
                      QStringLiteral("nothing answers at %1: %2").arg(Shown(m_base), reply->errorString()));
    const int status = statusValue.toInt();
    const QByteArray answered = reply->readAll();
    const QString reason = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
    // Tested ahead of the general refusal below, which would also match 401, so that a bad token
    // gets its own kind of failure.
    if (status == 401)
        return Failed(ApiAnswer::Failure::TokenRefused,
                      QStringLiteral("the token was refused at %1 (401 %2)").arg(Shown(m_base), Detail(answered, reason)),
                      status);
    if (status >= 400)
        return Failed(ApiAnswer::Failure::Refused,
                      QStringLiteral("%1 refused: %2 (%3)").arg(Shown(m_base), Detail(answered, reason)).arg(status),
                      status);
    const QJsonObject state = QJsonDocument::fromJson(answered).object();
    // Redirects end here, as they are not followed and lie below 400. So does a 200 whose body is
    // not JSON, since it parses to an object without "outputs".
    if (status != 200 || !state.value(QLatin1String("outputs")).isArray())
        return Failed(ApiAnswer::Failure::BadAnswer,
                      QStringLiteral("the answer of %1 is not the program's state (HTTP %2)")
                          .arg(Shown(url))
                          .arg(status),
                      status);
    ApiAnswer answer;
    answer.status = status;
    answer.state = state;
    return answer;
}

} // namespace quorvel
