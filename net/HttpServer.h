#pragma once

#include "net/HttpMessage.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>

namespace quorvel {

// What one server allows.
struct HttpLimits {
    // Open at once; fewer where the descriptors left would not keep a
    // reserve for the rest of the program (see Start).
    unsigned connections = 512;
    unsigned perAddress = 64;             // open at once from one client address
    std::chrono::seconds idleTimeout{30}; // a connection silent this long is closed
    // A connection whose request's headers are not complete this long after
    // its start (or the end of its previous request) is closed.
    std::chrono::seconds headerTimeout{10};
    size_t memoryPerConnection = 64 * 1024;
    size_t maxBody = 16 * 1024;           // larger bodies get 413
};

struct HttpServerConfig {
    QString listen;        // "127.0.0.1:8080", "0.0.0.0:8080", "[::]:8080"; port 0 picks one
    QByteArray tlsCertPem; // both set: HTTPS only
    QByteArray tlsKeyPem;
    // Names a request's Host may give besides the listen address and this
    // machine's own names and addresses; "*" lets any through.
    QStringList hosts;
    HttpLimits limits;
};

// A web server on the calling thread's event loop (libmicrohttpd in external
// mode: its epoll fd watched by a QSocketNotifier, MHD_run when it is
// readable or its time-out falls due). Every handler runs on that thread.
// Every answer carries the security headers of AddSecurityHeaders; a request
// whose Host is not one of this machine's is refused before the handler.
class CHttpServer final : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<HttpResponse(const HttpRequest&)>;

    explicit CHttpServer(Handler handler, QObject* parent = nullptr);
    ~CHttpServer() override;

    // Listens; false with the reason in Error() when the address cannot be
    // bound. A port that is taken is tried again every retry period until
    // it is free (listening() then fires); the failure is said once. The
    // connections allowed are at most what leaves a reserve of descriptors
    // below the process's limit and below FD_SETSIZE (libraries that use
    // select(), libmosquitto among them, refuse descriptors above it).
    bool Start(const HttpServerConfig& config);
    void Stop();
    bool Listening() const;
    quint16 Port() const;  // the bound port
    QString Error() const;

    static constexpr std::chrono::seconds kRetryPeriod{10};
    // How long a taken port waits before the next try (kRetryPeriod unless set).
    void SetRetryPeriod(std::chrono::milliseconds period);

signals:
    void listening();
    // The first failure to bind since the last success, with its reason.
    void failed(const QString& reason);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace quorvel
