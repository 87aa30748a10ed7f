#include "engine/InputLinks.h"

#include "engine/BoardService.h"

namespace quorvel {

CInputLinks::CInputLinks(CBoardService& service)
    : m_service(service),
      m_connection(QObject::connect(&service, &CBoardService::changed, &service,
                                    [this](const BoardSnapshot& snapshot) { Seen(snapshot); }))
{
}

CInputLinks::~CInputLinks()
{
    QObject::disconnect(m_connection);
}

void CInputLinks::SetLinks(const InputLink (&links)[2])
{
    for (int i = 0; i < 2; ++i)
        m_links[i] = links[i];
}

void CInputLinks::Seen(const BoardSnapshot& snapshot)
{
    // Both taken in first: a switching made here on the caller's thread shows
    // a snapshot again before it returns, and no edge may count twice.
    // A read that failed is no edge: the input read next is compared with
    // the one read before it. A board that closed starts afresh.
    const Level before[2] = {m_inputs[0], m_inputs[1]};
    const Level now[2] = {snapshot.inputsKept[0], snapshot.inputsKept[1]};
    m_inputs[0] = now[0];
    m_inputs[1] = now[1];
    for (int i = 0; i < 2; ++i) {
        const InputLink& link = m_links[i];
        if (now[i] == before[i] || now[i] == Level::Unknown)
            continue;
        switch (link.mode) {
        case LinkMode::None:
            break;
        case LinkMode::Follow:
            m_service.Switch(SwitchRequest::One(link.output, now[i] == Level::On), SwitchSource::Input);
            break;
        case LinkMode::Toggle:
            if (before[i] == Level::Off && now[i] == Level::On)
                m_service.SwitchOver(link.output, SwitchSource::Input);
            break;
        }
    }
}

} // namespace quorvel
