#pragma once

#include "settings/OutputNames.h"

#include <QString>

#include <functional>

namespace quorvel {

class CBoardService;
class CMessageFeed;
class CScheduleStore;
class IClock;
class ICycleControl;
class IMessageList;
class ISyslog;

// What a surface is given when the controller starts it.
struct SurfaceContext {
    CBoardService& board;  // switch through it; subscribe to its changes
    IMessageList& messages;
    std::function<ISyslog*()> syslog;  // the notifier in use, if any
    QString settingsFile;  // its own section of the settings, if any
    QString macText;       // names this board
    PointNames names;      // what the outputs and inputs are called
    // For a surface that does more than switch (the web page): the Timer
    // button's rules, the schedule, the clock its checks read, and the
    // message list's lines as they come. Null where the controller has none.
    ICycleControl* cycle = nullptr;
    CScheduleStore* store = nullptr;
    const IClock* clock = nullptr;
    CMessageFeed* feed = nullptr;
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
