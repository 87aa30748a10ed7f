#pragma once

#include <QByteArray>
#include <QString>

namespace quorvel {

// Writes text beside file, syncs it to disk and renames it over file, so a
// reader sees the old contents or the new, never half of them. A new file
// gets mode 0600, a rewritten one keeps its mode.
// Why it failed, or an empty text.
QString WriteFileAtomically(const QString& file, const QByteArray& text);

} // namespace quorvel
