/*
 * Builds the web server and what stands behind it from the settings file, and takes it all down
 * again. Start creates login, API, site and server in that order, because each later object uses
 * the earlier ones through plain pointers or references; Stop goes the opposite way. The address
 * can be announced from Start or from the server's listening signal, and both end in SayAddress,
 * which speaks once. Failures go through Report.
 */
#include "engine/WebSurface.h"

#include "schedule/SunEvents.h"

#include "core/MessageList.h"
#include "core/RegularFile.h"
#include "engine/WebApi.h"
#include "engine/WebSite.h"
#include "net/HttpServer.h"
#include "core/Controls.h"
#include "net/WebAuth.h"
#include "settings/HttpSettings.h"

#include <QFile>

namespace quorvel {
namespace {

// Syslog: system daemons, error, the web page's tag.
constexpr int kFacility = 3;
constexpr int kSeverity = 3;
constexpr int kTag = 5;


// A certificate chain or key is a few KiB; the cap keeps a wrong path (a
// device, a huge file) from stalling the start.
QByteArray ReadPem(const QString& path, QString* problem)
{
    // 1 MiB, or 1048576 bytes.
    constexpr qint64 kMaxPemBytes = 1 << 20;
    QString why;
    QByteArray pem = ReadSmallFile(path, kMaxPemBytes, &why);
    // problem is written only on failure, so the caller can test it for emptiness after each read.
    if (!why.isEmpty())
        *problem = QStringLiteral("%1: %2").arg(path, why);
    return pem;
}

} // namespace

CWebSurface::CWebSurface() = default;

CWebSurface::~CWebSurface()
{
    // Harmless after an earlier Stop, since the pointers are then null and resetting them does
    // nothing.
    Stop();
}

void CWebSurface::Start(const SurfaceContext& context)
{
    // A second Start while a server exists changes nothing, and without any one of these four
    // parts the page stays off without a message.
    if (m_server || !context.cycle || !context.store || !context.clock || !context.feed)
        return;
    // Set before anything below can fail, because Report writes through this pointer. The list is
    // borrowed and must outlive the surface.
    m_messages = &context.messages;
    m_syslog = context.syslog;
    const HttpSettings settings = ReadHttpSettings(context.settingsFile);
    if (!settings.enabled)
        return;
    m_listen = settings.listen;
    m_tls = settings.Tls();

    HttpServerConfig config;
    config.listen = settings.listen;
    config.hosts = settings.hosts;
    if (m_tls) {
        QString problem;
        config.tlsCertPem = ReadPem(settings.tlsCert, &problem);
        // The key is read only if the certificate was, so the first problem is the one reported.
        if (problem.isEmpty())
            config.tlsKeyPem = ReadPem(settings.tlsKey, &problem);
        if (!problem.isEmpty()) {
            // HTTPS was asked for: nothing is served in the clear instead.
            Report(QStringLiteral("Web page on %1 not started: %2").arg(m_listen, problem));
            return;
        }
    }

    m_login = std::make_unique<CWebAuth>(context.settingsFile, *m_messages, m_syslog);
    m_api = std::make_unique<CWebApi>(WebApiParts{context.board, *context.cycle, *context.store,
                                                  *context.clock, *context.feed, context.macText,
                                                  context.names});
    // The preview reckons sun rules for the place the schedule runs them for.
    m_api->SetLocation(LocationFromSettings(context.settingsFile));
    // One CWebAuth object is both the login's routes and the gate, so both work on the same login
    // state.
    m_site = std::make_unique<CWebSite>(WebSiteParts{m_login.get(), m_login.get(), m_api.get()});
    // The handler holds the bare site pointer, so the server has to be gone before m_site is
    // reset.
    m_server = std::make_unique<CHttpServer>(
        [site = m_site.get()](const HttpRequest& request) { return site->Answer(request); });
    // Connected before m_server->Start, so a signal sent during that call is not lost.
    QObject::connect(m_server.get(), &CHttpServer::failed, m_server.get(), [this](const QString& reason) {
        m_failureSaid = true;
        Report(QStringLiteral("Web page cannot listen on %1: %2").arg(m_listen, reason));
    });
    QObject::connect(m_server.get(), &CHttpServer::listening, m_server.get(), [this] { SayAddress(); });
    if (m_server->Start(config)) {
        // SayAddress may have run already through the listening signal; its flag makes this second
        // call do nothing.
        SayAddress();
    } else if (!m_failureSaid) {
        // Reached only when Start failed without the failed signal having reported it, which
        // avoids saying the same failure twice.
        m_failureSaid = true;
        Report(QStringLiteral("Web page cannot listen on %1: %2").arg(m_listen, m_server->Error()));
    }
}

void CWebSurface::Stop()
{
    // The server stops first so that no request reaches the site while it is taken apart; the rest
    // goes in the reverse order of creation.
    if (m_server)
        m_server->Stop();
    m_server.reset();
    m_site.reset();
    m_api.reset();
    m_login.reset();
}

void CWebSurface::SayAddress()
{
    if (m_addressSaid || !m_server)
        return;
    m_addressSaid = true;
    // The port is asked of the server, not read from the settings, as a listen address with port 0
    // only gets its number on binding.
    m_messages->Append(QStringLiteral("Web page: ") +
                       PageAddress(m_listen, m_tls, m_server->Port(), m_login->SetupToken()));
}

void CWebSurface::Report(const QString& text)
{
    m_messages->Append(text);
    // The syslog is looked up again for each report. The function itself may be empty, and calling
    // an empty std::function throws, hence the test.
    NotifySyslog(m_syslog ? m_syslog() : nullptr, kFacility, kSeverity, kTag, text);
}

} // namespace quorvel
