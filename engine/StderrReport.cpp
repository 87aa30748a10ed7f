/*
 * Splits a text and writes its parts to a C stream, each behind a priority.
 */
#include "engine/StderrReport.h"

#include <QStringList>

namespace quorvel {

void WritePrioritised(std::FILE* out, int priority, const QString& text)
{
    // An empty text still gives one line, since split keeps empty parts.
    for (const QString& line : text.split(u'\n')) {
        std::fprintf(out, "<%d>%s\n", priority, line.toUtf8().constData());
    }
    std::fflush(out);
}

void CStderrMessages::Append(const QString& line)
{
    ++m_count;
    WritePrioritised(m_out, 6, line);
}

void CStderrMessages::DeleteFirst()
{
    if (m_count > 0)
        --m_count;
}

void CStderrBoxes::Show(const QString& text)
{
    WritePrioritised(m_out, 3, text);
}

} // namespace quorvel
