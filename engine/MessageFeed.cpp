#include "engine/MessageFeed.h"

namespace quorvel {

void CMessageFeed::Append(const QString& line)
{
    m_list.Append(line);
    m_last.append(line);
    if (m_last.size() > kKept)
        m_last.removeFirst();
    emit appended(line);
}

void CMessageFeed::DeleteFirst()
{
    m_list.DeleteFirst();
    // The lines kept are the list's last ones: only the list's first line
    // going can take one of them.
    while (m_last.size() > m_list.Count())
        m_last.removeFirst();
}

void CMessageFeed::DeleteAll()
{
    m_list.DeleteAll();
    m_last.clear();
}

} // namespace quorvel
