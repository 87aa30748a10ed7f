#pragma once

#include "core/BoardService.h"
#include "settings/InputLinks.h"

#include <QMetaObject>

namespace quorvel {

class CBoardService;

// Wall switches on the board's inputs that drive its outputs ([Inputs]
// link1, link2), as any surface does: through the board service, with
// SwitchSource::Input. It watches the inputs of every snapshot the service
// shows, so an input read by the main timer's input poll switches within
// that tick.
//
// - follow: each change of the input's known level switches the output to
//   it, and so does the input's first level after a board is opened. That
//   comes after the board's power-on state has been given, so for the output
//   followed the wall switch outranks power_on.
// - toggle: each off-to-on edge switches the output over. An input first
//   read on after a board is opened is no edge.
// - An input that becomes unknown (no board, or a board lost) switches
//   nothing; its next level counts as a first one.
//
// The interlock and a running pulse are the service's matter.
class CInputLinks {
public:
    explicit CInputLinks(CBoardService& service);
    ~CInputLinks();

    CInputLinks(const CInputLinks&) = delete;
    CInputLinks& operator=(const CInputLinks&) = delete;

    // Input1's and Input2's links; both none until set.
    void SetLinks(const InputLink (&links)[2]);

    // The service showed snapshot: switches what the inputs' changes ask for.
    void Seen(const BoardSnapshot& snapshot);

private:
    IBoardService& m_service;
    QMetaObject::Connection m_connection;
    InputLink m_links[2];
    Level m_inputs[2] = {Level::Unknown, Level::Unknown};  // as last seen
};

} // namespace quorvel
