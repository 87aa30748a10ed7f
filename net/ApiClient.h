#pragma once

#include <QJsonObject>
#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QUrl>

#include <chrono>

namespace quorvel {

// The environment variable a client takes its API token from when no
// --token is given.
inline constexpr char kApiTokenVariable[] = "QUORVEL_TOKEN";

// What a call of the JSON API came to: the state the program answered with,
// or one line saying why there is none.
struct ApiAnswer {
    enum class Failure {
        None,
        NotReached,    // nothing answers at the address (connection refused, no such host, TLS)
        TokenRefused,  // 401
        Refused,       // any other 4xx or 5xx, with the server's detail
        TimedOut,      // no whole answer in time
        BadAnswer,     // an answer that is not the state
    };
    Failure failure = Failure::None;
    int status = 0;      // the HTTP status, when one came
    QJsonObject state;   // as GET /api/v1/state gives it
    QString error;       // one line, without the token

    bool ok() const { return failure == Failure::None; }
};

// A client of the program's JSON API under /api/v1/ at a base URL, with a
// bearer token. Each call waits for its answer in an event loop of its own,
// so it needs a QCoreApplication and suits command-line tools.
class CApiClient {
public:
    static constexpr std::chrono::seconds kTimeout{10};

    CApiClient(QUrl base, QString token) : m_base(std::move(base)), m_token(std::move(token)) {}

    // Certificates trusted besides the system's, e.g. the program's own
    // self-signed one.
    void TrustCertificates(const QList<QSslCertificate>& certificates) { m_trusted = certificates; }
    // How long a call waits for its whole answer (kTimeout unless set).
    void SetTimeout(std::chrono::milliseconds timeout) { m_timeout = timeout; }

    ApiAnswer Status();
    ApiAnswer Switch(int output, bool on);
    ApiAnswer Toggle(int output);
    ApiAnswer Pulse(int output, int seconds, bool on = true);

    // Whether text is an http or https URL with a host; why not in why.
    static bool ValidBase(const QUrl& url, QString* why);
    // The URL of path (after /api/v1/) under base, whose own path may end in
    // a slash or not.
    static QUrl Endpoint(const QUrl& base, const QString& path);

private:
    ApiAnswer Call(const QByteArray& method, const QString& path, const QByteArray& body);

    QUrl m_base;
    QString m_token;
    QList<QSslCertificate> m_trusted;
    std::chrono::milliseconds m_timeout = kTimeout;
};

} // namespace quorvel
