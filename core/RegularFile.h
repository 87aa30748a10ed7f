#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

namespace quorvel {

// Opens the file for reading without ever waiting: a named pipe or a device
// put at its path would otherwise block open() or read() for good. Anything
// but a regular file is refused with the reason in why.
bool OpenRegularFile(const QString& path, QFile* file, QString* why);

// The whole of a small regular file, at most maxBytes; else empty, with the
// reason (cannot be opened, not a regular file, larger than maxBytes) in why.
QByteArray ReadSmallFile(const QString& path, qint64 maxBytes, QString* why);

} // namespace quorvel
