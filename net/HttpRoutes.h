#pragma once

#include "net/HttpMessage.h"

#include <memory>
#include <optional>

namespace quorvel {

// A part of the web site: answers the requests it knows and leaves the
// others (nullopt) to the next part.
class IHttpRoutes {
public:
    virtual ~IHttpRoutes() = default;
    virtual std::optional<HttpResponse> Route(const HttpRequest& request) = 0;
};

// Who made a request, as the login decides it.
enum class HttpCaller { Nobody, Session, Token };

// The login's verdict on a request to the API.
class IHttpGate {
public:
    virtual ~IHttpGate() = default;
    virtual HttpCaller Caller(const HttpRequest& request) = 0;
    // A 401 without a session or token, a 403 for a state-changing request
    // from a page of another origin; nullopt when the request may go on.
    virtual std::optional<HttpResponse> Refusal(const HttpRequest& request) = 0;
    // A stream opened by a request it let through: ended (closed) once the
    // session or token of that request ends.
    virtual void Follow(const HttpRequest& request, const std::shared_ptr<CHttpStream>& stream)
    {
        (void)request;
        (void)stream;
    }
};

} // namespace quorvel
