#include "settings/ProfileFile.h"

#include "core/RegularFile.h"

#include <QFile>
#include <QHash>
#include <QList>
#include <QRegularExpression>
#include <QSaveFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>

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

QString OversizeText(const QString& path, qint64 size)
{
    return QStringLiteral("The settings file %1 is %2 bytes, more than the %3 bytes it may hold: "
                          "it is neither read nor written, and the defaults apply.")
        .arg(path)
        .arg(size)
        .arg(CProfileFile::kMaxBytes);
}

// At most one byte over the limit, so that a file grown since its stat()
// is still told from one within it.
bool ReadBounded(QFile* file, QByteArray* content)
{
    *content = file->read(CProfileFile::kMaxBytes + 1);
    return file->error() == QFileDevice::NoError;
}

// The whole file, or false when it is there but cannot be read or is over
// the limit: a write built on an empty reading would drop every other key.
bool ReadForWrite(const QString& path, QByteArray* content, QString* why)
{
    if (!QFile::exists(path))
        return true;
    QFile file;
    if (!OpenRegularFile(path, &file, why))
        return false;
    if (!ReadBounded(&file, content)) {
        *why = file.errorString();
        return false;
    }
    if (const qint64 size = std::max<qint64>(file.size(), content->size());
        size > CProfileFile::kMaxBytes) {
        *why = OversizeText(path, size);
        return false;
    }
    return true;
}

// What identifies one version of the file.
struct Stamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};

    explicit Stamp(const struct stat& info)
        : device(info.st_dev), inode(info.st_ino), size(info.st_size), modified(info.st_mtim)
    {
    }
    bool operator==(const Stamp& o) const
    {
        return device == o.device && inode == o.inode && size == o.size &&
               modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec;
    }
};

QString Folded(const QByteArray& name)
{
    return QString::fromUtf8(name).toCaseFolded();
}

// The keys of one version of the file, by folded section and key name, as
// FindKey finds them: the first section of a name, the first key in it.
class Parsed {
public:
    Parsed(Stamp stamp, bool trusted, const QByteArray& content)
        : m_stamp(stamp), m_trusted(trusted)
    {
        QString section;
        bool firstOfName = false;
        for (const Line& line : SplitLines(content)) {
            QByteArray name, value;
            if (SectionName(line.text, &name)) {
                section = Folded(name);
                firstOfName = !m_keys.contains(section);
                if (firstOfName)
                    m_keys.insert(section, {});
            } else if (firstOfName && KeyName(line.text, &name, &value)) {
                QHash<QString, QByteArray>& keys = m_keys[section];
                if (const QString folded = Folded(name); !keys.contains(folded)) {
                    keys.insert(folded, value);
                    m_names[section].append(QString::fromUtf8(name));
                }
            }
        }
    }

    // Whether this copy still stands for the file of that stamp.
    bool Serves(const Stamp& stamp) const { return m_trusted && m_stamp == stamp; }

    const QByteArray* Find(const QString& section, const QString& key) const
    {
        const auto keys = m_keys.constFind(section.toCaseFolded());
        if (keys == m_keys.cend())
            return nullptr;
        const auto value = keys->constFind(key.toCaseFolded());
        return value == keys->cend() ? nullptr : &*value;
    }

    QStringList Names(const QString& section) const { return m_names.value(section.toCaseFolded()); }

private:
    Stamp m_stamp;
    bool m_trusted;
    QHash<QString, QHash<QString, QByteArray>> m_keys;
    QHash<QString, QStringList> m_names;  // as spelt, in file order
};

// Timestamps come in ticks (a few milliseconds, two seconds on FAT): a
// change made in the tick of a parse could keep the parsed copy's stamp.
// A copy counts only when the file was last changed well before it was read.
bool Settled(const timespec& modified, const timespec& readAt)
{
    constexpr time_t kTickBound = 2;
    return modified.tv_sec + kTickBound < readAt.tv_sec;
}

// One parsed copy per path for the whole process; the copies themselves are
// never changed, so a reader keeps using its own after the lock.
class ParsedFiles {
public:
    std::shared_ptr<const Parsed> Find(const QString& path)
    {
        const std::lock_guard lock(m_mutex);
        return m_files.value(path);
    }
    void Keep(const QString& path, std::shared_ptr<const Parsed> parsed)
    {
        const std::lock_guard lock(m_mutex);
        m_files.insert(path, std::move(parsed));
    }
    void Forget(const QString& path)
    {
        const std::lock_guard lock(m_mutex);
        m_files.remove(path);
    }

private:
    std::mutex m_mutex;
    QHash<QString, std::shared_ptr<const Parsed>> m_files;
};

ParsedFiles& Files()
{
    static ParsedFiles files;
    return files;
}

std::shared_ptr<const Parsed> Parse(const QString& path)
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    QFile file;
    QString why;
    if (!OpenRegularFile(path, &file, &why))
        return nullptr;
    struct stat info{};
    QByteArray content;
    if (::fstat(file.handle(), &info) != 0 || info.st_size > CProfileFile::kMaxBytes ||
        !ReadBounded(&file, &content) || content.size() > CProfileFile::kMaxBytes)
        return nullptr;
    // A change made while reading leaves a newer stamp than this one.
    return std::make_shared<const Parsed>(Stamp(info), Settled(info.st_mtim, now), content);
}

// The parsed file as it is now, or null when there is nothing to read: the
// file is missing, unreadable, not a regular file or over the limit.
std::shared_ptr<const Parsed> Current(const QString& path)
{
    struct stat info{};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISREG(info.st_mode) ||
        info.st_size > CProfileFile::kMaxBytes) {
        Files().Forget(path);
        return nullptr;
    }
    if (std::shared_ptr<const Parsed> known = Files().Find(path); known && known->Serves(Stamp(info)))
        return known;
    std::shared_ptr<const Parsed> parsed = Parse(path);
    if (parsed)
        Files().Keep(path, parsed);
    else
        Files().Forget(path);
    return parsed;
}

// Puts content in place of the file, or leaves the old file exactly as it
// was. Unbuffered, so that a full disk fails the write itself; the size is
// checked before the rename all the same. On success, stamp is that of the
// new file.
bool ReplaceFile(const QString& path, const QByteArray& content, std::optional<Stamp>* stamp,
                 QString* why)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        *why = file.errorString();
        return false;
    }
    // The file holds password and token hashes: a new one is the owner's
    // alone, and a rewrite keeps the mode the file had, never a wider one.
    struct stat before{};
    const mode_t mode = ::stat(QFile::encodeName(path).constData(), &before) == 0 ? before.st_mode & 07777 : 0600;
    if (::fchmod(file.handle(), mode) != 0) {
        *why = QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        file.cancelWriting();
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
    // The rename keeps inode, size and modification time.
    struct stat info{};
    const bool stamped = ::fstat(file.handle(), &info) == 0;
    if (!file.commit()) {
        *why = file.errorString();
        return false;
    }
    if (stamped)
        stamp->emplace(info);
    return true;
}

bool WriteLines(const QString& path, const QList<Line>& lines, QString* why)
{
    QByteArray content;
    for (const Line& line : lines)
        content += line.text + (line.crlf ? "\r\n" : "\n");

    std::optional<Stamp> stamp;
    if (!ReplaceFile(path, content, &stamp, why))
        return false;
    // What was written is known exactly: the next read need not parse it.
    if (stamp)
        Files().Keep(path, std::make_shared<const Parsed>(*stamp, true, content));
    else
        Files().Forget(path);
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

QString CProfileFile::Refusal() const
{
    struct stat info{};
    if (::stat(QFile::encodeName(m_path).constData(), &info) != 0 || !S_ISREG(info.st_mode) ||
        info.st_size <= kMaxBytes)
        return {};
    return OversizeText(m_path, info.st_size);
}

QString CProfileFile::ReadString(const QString& section, const QString& key,
                                 const QString& fallback, int maxChars) const
{
    const std::shared_ptr<const Parsed> parsed = Current(m_path);
    const QByteArray* value = parsed ? parsed->Find(section, key) : nullptr;
    return Cut(value ? DecodeValue(*value) : fallback, maxChars);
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

    return WriteLines(m_path, lines, &failure);
}

QStringList CProfileFile::Keys(const QString& section) const
{
    const std::shared_ptr<const Parsed> parsed = Current(m_path);
    return parsed ? parsed->Names(section) : QStringList();
}

bool CProfileFile::RemoveKey(const QString& section, const QString& key, QString* why) const
{
    QString reason;
    QString& failure = why ? *why : reason;
    QByteArray current;
    if (!ReadForWrite(m_path, &current, &failure))
        return false;
    QList<Line> lines = SplitLines(current);
    bool removed = false;
    // Duplicates go too: the next one would otherwise take the key's place.
    for (KeyPlace place = FindKey(lines, section, key); place.keyLine >= 0;
         place = FindKey(lines, section, key)) {
        lines.removeAt(place.keyLine);
        removed = true;
    }
    return !removed || WriteLines(m_path, lines, &failure);
}

} // namespace quorvel
