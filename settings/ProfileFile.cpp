#include "settings/ProfileFile.h"

#include <QFile>
#include <QList>
#include <QRegularExpression>
#include <QSaveFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvel {
namespace {

struct Line {
    QByteArray text;  // without its line end
    bool crlf = false;
};

QList<Line> SplitLines(const QByteArray& content)
{
    QList<Line> lines;
    qsizetype start = 0;
    while (start < content.size()) {
        qsizetype end = content.indexOf('\n', start);
        const bool lastLine = end < 0;
        if (lastLine)
            end = content.size();
        Line line{content.mid(start, end - start), false};
        if (line.text.endsWith('\r')) {
            line.text.chop(1);
            line.crlf = true;
        }
        lines.append(line);
        start = end + 1;
    }
    return lines;
}

// "[name]" with optional blanks around; anything after "]" is ignored.
bool SectionName(const QByteArray& line, QByteArray* name)
{
    const QByteArray t = line.trimmed();
    if (!t.startsWith('['))
        return false;
    const qsizetype close = t.indexOf(']');
    if (close < 0)
        return false;
    *name = t.mid(1, close - 1).trimmed();
    return true;
}

bool KeyName(const QByteArray& line, QByteArray* key, QByteArray* value)
{
    const qsizetype eq = line.indexOf('=');
    if (eq < 0 || line.trimmed().startsWith(';'))
        return false;
    *key = line.left(eq).trimmed();
    *value = line.mid(eq + 1);
    return !key->isEmpty();
}

bool SameName(const QByteArray& a, const QString& b)
{
    return QString::fromUtf8(a).compare(b, Qt::CaseInsensitive) == 0;
}

// Where a key stands in the file: the line index of the key (or -1), and the
// index after which a new key of that section goes (or -1 when the section is
// missing).
struct KeyPlace {
    qsizetype keyLine = -1;
    qsizetype sectionEnd = -1;
};

KeyPlace FindKey(const QList<Line>& lines, const QString& section, const QString& key)
{
    KeyPlace place;
    bool inSection = false;
    bool sectionSeen = false;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QByteArray name, value;
        if (SectionName(lines[i].text, &name)) {
            // Only the first section of that name counts, as with keys.
            inSection = !sectionSeen && SameName(name, section);
            sectionSeen = sectionSeen || inSection;
            if (inSection)
                place.sectionEnd = i;
            continue;
        }
        if (!inSection)
            continue;
        if (!lines[i].text.trimmed().isEmpty())
            place.sectionEnd = i;
        if (KeyName(lines[i].text, &name, &value) && SameName(name, key)) {
            place.keyLine = i;
            return place;
        }
    }
    return place;
}

// Opens the file for reading without ever waiting: a named pipe or a device
// put at its path would otherwise block open() or read() for good. Anything
// but a regular file is refused with the reason in why.
bool OpenRegularFile(const QString& path, QFile* file, QString* why)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *why = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    struct stat info{};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        *why = QStringLiteral("not a regular file");
        return false;
    }
    if (!file->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        *why = file->errorString();
        return false;
    }
    return true;
}

QByteArray ReadAll(const QString& path)
{
    QFile file;
    QString why;
    if (!OpenRegularFile(path, &file, &why))
        return {};
    return file.readAll();
}

// The whole file, or false when it is there but cannot be read: a write
// built on an empty reading would drop every other key.
bool ReadForWrite(const QString& path, QByteArray* content, QString* why)
{
    if (!QFile::exists(path))
        return true;
    QFile file;
    if (!OpenRegularFile(path, &file, why))
        return false;
    *content = file.readAll();
    if (file.error() == QFileDevice::NoError)
        return true;
    *why = file.errorString();
    return false;
}

// Puts content in place of the file, or leaves the old file exactly as it
// was. Unbuffered, so that a full disk fails the write itself; the size is
// checked before the rename all the same.
bool ReplaceFile(const QString& path, const QByteArray& content, QString* why)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        *why = file.errorString();
        return false;
    }
    const bool written = file.write(content) == content.size() && file.flush();
    // Some file systems (NFS, quotas) report a full disk only when the data
    // reaches it; commit() does not look at that result, so it is asked here.
    const bool synced = written && ::fsync(file.handle()) == 0;
    if (!synced || file.size() != content.size()) {
        *why = !written  ? file.errorString()
               : !synced ? QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)))
                         : QStringLiteral("%1 was written short").arg(path);
        file.cancelWriting();  // the temporary file goes with the object
        return false;
    }
    if (!file.commit()) {
        *why = file.errorString();
        return false;
    }
    return true;
}

QString Cut(QString text, int maxChars)
{
    if (text.size() > maxChars) {
        text.truncate(maxChars);
        if (!text.isEmpty() && text.back().isHighSurrogate())
            text.chop(1);
    }
    return text;
}

} // namespace

QByteArray CProfileFile::EncodeValue(const QString& value)
{
    // A value is one line: anything from a line break on is dropped, so a
    // value can never add keys or sections to the file.
    QString line = value;
    const qsizetype lineEnd = line.indexOf(QRegularExpression(QStringLiteral("[\\r\\n]")));
    if (lineEnd >= 0)
        line.truncate(lineEnd);
    const QByteArray bytes = line.toUtf8();
    const bool padded = !bytes.isEmpty() && (bytes.front() == ' ' || bytes.front() == '\t' ||
                                             bytes.back() == ' ' || bytes.back() == '\t');
    const bool quoted = bytes.size() >= 2 && bytes.front() == bytes.back() &&
                        (bytes.front() == '"' || bytes.front() == '\'');
    return (padded || quoted) ? '"' + bytes + '"' : bytes;
}

QString CProfileFile::DecodeValue(QByteArray stored)
{
    const qsizetype nul = stored.indexOf('\0');
    if (nul >= 0)
        stored.truncate(nul);
    stored = stored.trimmed();
    if (stored.size() >= 2 && stored.front() == stored.back() &&
        (stored.front() == '"' || stored.front() == '\'')) {
        stored = stored.mid(1, stored.size() - 2);
    }
    return QString::fromUtf8(stored);
}

QString CProfileFile::ReadString(const QString& section, const QString& key,
                                 const QString& fallback, int maxChars) const
{
    const QList<Line> lines = SplitLines(ReadAll(m_path));
    const KeyPlace place = FindKey(lines, section, key);
    if (place.keyLine < 0)
        return Cut(fallback, maxChars);
    QByteArray name, value;
    KeyName(lines[place.keyLine].text, &name, &value);
    return Cut(DecodeValue(value), maxChars);
}

bool CProfileFile::WriteString(const QString& section, const QString& key, const QString& value,
                               QString* why) const
{
    QString reason;
    QString& failure = why ? *why : reason;
    QByteArray current;
    if (!ReadForWrite(m_path, &current, &failure))
        return false;
    QList<Line> lines = SplitLines(current);
    // New lines follow the file's own line ends, CRLF when it has any.
    const bool crlf = !lines.isEmpty() && lines.front().crlf;
    const Line keyLine{key.toUtf8() + '=' + EncodeValue(value), crlf};

    const KeyPlace place = FindKey(lines, section, key);
    if (place.keyLine >= 0) {
        lines[place.keyLine].text = keyLine.text;
    } else if (place.sectionEnd >= 0) {
        lines.insert(place.sectionEnd + 1, keyLine);
    } else {
        lines.append(Line{'[' + section.toUtf8() + ']', crlf});
        lines.append(keyLine);
    }

    QByteArray content;
    for (const Line& line : lines)
        content += line.text + (line.crlf ? "\r\n" : "\n");

    return ReplaceFile(m_path, content, &failure);
}

} // namespace quorvel
