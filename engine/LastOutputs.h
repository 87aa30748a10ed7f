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
    // in, through this same call. Why the file could not be written, or an
    // empty text.
    QString Record(int output, bool on);

    std::optional<bool> Last(int output) const { return m_last[output - 1]; }

private:
    QString m_file;  // empty: nothing is kept on disk
    std::optional<bool> m_last[2];
};

} // namespace quorvel
