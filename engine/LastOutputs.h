#pragma once

#include <QString>

#include <optional>

namespace quorvel {

// The state last commanded for each output, by any surface, kept in a small
// file so that a board opened later (after a restart or a loss) can be given
// it again. The file is rewritten, atomically, only when a state changes.
class CLastOutputs {
public:
    // The file "outputs-last" in folder.
    static QString FileIn(const QString& folder);

    // Reads the file; a missing file knows nothing and says nothing. Why a
    // file that is there could not be read, or an empty text.
    QString Load(const QString& file);

    // output (1 or 2) was commanded to on. A pulse records the state it ends
    // in, through this same call. A line to show: the first failure to write
    // the file, or that it is written again after failures; else empty.
    QString Record(int output, bool on);
    // Writes the states again when the last write failed; a line as Record.
    QString Retry();
    // The file does not hold the states last recorded.
    bool Unsaved() const { return m_unsaved; }

    std::optional<bool> Last(int output) const { return m_last[output - 1]; }

private:
    QString m_file;  // empty: nothing is kept on disk
    QString Save();

    std::optional<bool> m_last[2];
    bool m_unsaved = false;     // the last write failed
    bool m_failureSaid = false;  // and a line said so
};

} // namespace quorvel
