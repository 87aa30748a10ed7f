#pragma once

#include "net/HttpRoutes.h"

#include <QString>

namespace quorvel {

// The parts of the site: the login's routes (which need no session), the
// login's gate, and the routes behind it.
struct WebSiteParts {
    IHttpRoutes* login = nullptr;
    IHttpGate* gate = nullptr;  // none: every route behind it is refused
    IHttpRoutes* api = nullptr;
};

// The web server's handler: the page's files from the resources under
// :/web/, and the JSON API under /api/ (the login's routes first, then the
// gate, then the board's routes). Every answer, given now or later, carries
// the security headers.
class CWebSite {
public:
    explicit CWebSite(WebSiteParts parts) : m_parts(parts) {}

    HttpResponse Answer(const HttpRequest& request) const;

    static void AddSecurityHeaders(HttpResponse& response);

private:
    HttpResponse Api(const HttpRequest& request) const;
    static HttpResponse PageFile(const HttpRequest& request);

    WebSiteParts m_parts;
};

// The page's address as the program says it at start: the listen address
// as given (its port replaced by the one bound when it asked for any), and
// with setupToken the one-time setup link.
QString PageAddress(const QString& listen, bool tls, quint16 boundPort, const QString& setupToken);

} // namespace quorvel
