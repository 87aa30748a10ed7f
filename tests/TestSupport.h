#pragma once

// Small helpers shared by the test programs.

#include "core/MessageList.h"

#include <QByteArray>
#include <QFile>
#include <QStringList>

namespace quorvel::test {

inline QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline bool WriteFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// A message list that keeps its lines for inspection.
class RecordedMessages final : public IMessageList {
public:
    QStringList lines;
    void Append(const QString& line) override { lines.append(line); }
    int Count() const override { return int(lines.size()); }
    void DeleteFirst() override { if (!lines.isEmpty()) lines.removeFirst(); }
    void DeleteAll() override { lines.clear(); }
};

} // namespace quorvel::test
