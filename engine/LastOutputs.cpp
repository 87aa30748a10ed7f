/*
 * Keeps the last commanded state of both outputs in memory and mirrors it to a one-line file. Load
 * sets the path and the first states, Record changes them and saves, and Retry repeats a failed
 * save. Failures come back as text for the caller to show.
 */
#include "engine/LastOutputs.h"

#include "core/AtomicFile.h"
#include "core/RegularFile.h"

#include <QFile>

namespace quorvel {

QString CLastOutputs::FileIn(const QString& folder)
{
    return (folder.isEmpty() ? QStringLiteral(".") : folder) + QStringLiteral("/outputs-last");
}

// The file holds one line, "power1=0 power2=1"; an output never commanded
// is left out.
QString CLastOutputs::Load(const QString& file)
{
    // Remembered even when reading fails below, so that a later Record can replace a damaged file.
    m_file = file;
    m_last[0] = m_last[1] = std::nullopt;
    if (!QFile::exists(file))
        return {};
    const auto unreadable = [&file](const QString& why) {
        return QStringLiteral("The last output states in %1 cannot be read (%2); keep applies")
            .arg(file, why);
    };
    QString why;
    const QByteArray kept = ReadSmallFile(file, 256, &why);
    if (!why.isEmpty())
        return unreadable(why);
    const QList<QByteArray> words = kept.simplified().split(' ');
    // Collected apart from m_last, so a damaged word leaves both outputs unknown instead of one
    // half read. "power1=0 power2=1" gives false and true; a repeated word overrides the earlier
    // one.
    std::optional<bool> read[2];
    for (const QByteArray& word : words) {
        if (word.isEmpty())
            continue;
        const int output = word == "power1=0" || word == "power1=1"   ? 1
                           : word == "power2=0" || word == "power2=1" ? 2
                                                                      : 0;
        if (output == 0)
            return unreadable(QStringLiteral("damaged"));
        read[output - 1] = word.endsWith('1');
    }
    m_last[0] = read[0];
    m_last[1] = read[1];
    return {};
}

QString CLastOutputs::Record(int output, bool on)
{
    // An output without a state never equals on, so its first command is saved. An unchanged state
    // is written again only after a failed write.
    if (m_last[output - 1] == on && !m_unsaved)
        return {};
    m_last[output - 1] = on;
    return Save();
}

QString CLastOutputs::Retry()
{
    return m_unsaved ? Save() : QString();
}

QString CLastOutputs::Save()
{
    if (m_file.isEmpty())
        return {};
    QByteArray text;
    for (int i = 0; i < 2; ++i) {
        if (m_last[i])
            text += (text.isEmpty() ? "" : " ") + QByteArray("power") + QByteArray::number(i + 1) +
                    (*m_last[i] ? "=1" : "=0");
    }
    const QString why = WriteFileAtomically(m_file, text + '\n');
    // A first failure differs from m_failureSaid and returns a line, a second one matches it and
    // stays silent, and the next success differs again.
    m_unsaved = !why.isEmpty();
    // A failure is said once, and so is the end of it: a full disk must not
    // fill the message list with a line per switching.
    if (m_unsaved == m_failureSaid)
        return {};
    m_failureSaid = m_unsaved;
    if (m_unsaved)
        return QStringLiteral("The last output states cannot be kept in %1 (%2); trying again")
            .arg(m_file, why);
    return QStringLiteral("The last output states are kept in %1 again").arg(m_file);
}

} // namespace quorvel
