#pragma once

// Small helpers shared by the test programs.

#include "core/MessageList.h"

#include <QByteArray>
#include <QFile>
#include <QStringList>

#include <sys/stat.h>

namespace quorvel::test {

// The lines with which a start says where its files are and how the LAN
// reaches it, taken out of a message list's lines.
inline QStringList WithoutStartInfo(QStringList lines)
{
    static const char* const kPrefixes[] = {"Settings file: ", "Schedule folder: ", "Device folder: ",
                                            "MAC: ", "Remote control: "};
    lines.removeIf([](const QString& line) {
        for (const char* prefix : kPrefixes) {
            if (line.startsWith(QLatin1String(prefix)))
                return true;
        }
        return false;
    });
    return lines;
}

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

// A node of the test's own for the same device as the system node (say
// /dev/null), made in folder: a board node is locked with flock on the node
// itself, and a node made here is an inode no other program locks. Without
// the right to make nodes (not root), the system node is used.
inline QString OwnDeviceNode(const QString& folder, const QString& systemNode)
{
    struct stat st {};
    if (::stat(QFile::encodeName(systemNode).constData(), &st) != 0 || !S_ISCHR(st.st_mode))
        return systemNode;
    const QString node = folder + '/' + systemNode.section('/', -1);
    if (::mknod(QFile::encodeName(node).constData(), S_IFCHR | 0666, st.st_rdev) != 0)
        return systemNode;
    return node;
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
