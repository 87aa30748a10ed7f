#pragma once

#include <QString>

#include <functional>

namespace quorvel {

class CBoardService;
class IMessageList;
class ISyslog;

// What a surface is given when the controller starts it.
struct SurfaceContext {
    CBoardService& board;  // switch through it; subscribe to its changes
    IMessageList& messages;
    std::function<ISyslog*()> syslog;  // the notifier in use, if any
    QString settingsFile;  // its own section of the settings, if any
    QString macText;       // names this board
};

// A way to reach the board from outside the window (a protocol, a page): it
// turns its requests into calls on the board service and the service's
// changes into its own messages. It never sends the board anything itself.
class IBoardSurface {
public:
    virtual ~IBoardSurface() = default;
    virtual void Start(const SurfaceContext& context) = 0;
    // Nothing more is sent or taken after it returns.
    virtual void Stop() = 0;
};

} // namespace quorvel
