#pragma once

#include "engine/BoardSurface.h"

#include <QString>

#include <functional>
#include <memory>

namespace quorvel {

class CHttpServer;
class CWebApi;
class CWebAuth;
class CWebSite;
class IMessageList;
class ISyslog;

// The web page and its JSON API on the board service: a web server on the
// address of section [HTTP] (off with enabled=0), whose handler is the site
// of engine/WebSite.h over the login and the board's routes. Says the page's
// address once it listens, with the setup link while no password is set.
class CWebSurface final : public IBoardSurface {
public:
    CWebSurface();
    ~CWebSurface() override;

    void Start(const SurfaceContext& context) override;
    void Stop() override;

private:
    void SayAddress();
    // To the message list and syslog.
    void Report(const QString& text);

    IMessageList* m_messages = nullptr;
    std::function<ISyslog*()> m_syslog;
    QString m_listen;
    bool m_tls = false;
    bool m_addressSaid = false;
    bool m_failureSaid = false;
    std::unique_ptr<CWebAuth> m_login;
    std::unique_ptr<CWebApi> m_api;
    std::unique_ptr<CWebSite> m_site;
    // Last: it goes first, before what its handler calls.
    std::unique_ptr<CHttpServer> m_server;
};

} // namespace quorvel
