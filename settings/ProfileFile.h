#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace quorvel {

// An INI file read and written one key at a time, the way Windows profile
// functions do it: sections and keys match without regard to case, the first
// of duplicate keys wins, lines that are not "key=value" are kept untouched,
// and CRLF files read as well as LF ones.
//
// Every write rewrites the whole file through a temporary file that is renamed
// over the old one only when it was written whole, so neither a crash nor a
// full disk leaves the file cut short.
//
// Reads are served from one parsed copy per path, shared by every object of
// the class: a read costs a stat(), and the file is parsed again only when
// its inode, size or modification time differ from those of the copy. A file
// over kMaxBytes is neither read nor written: every key takes its fallback.
class CProfileFile {
public:
    static constexpr qint64 kMaxBytes = 1048576;

    explicit CProfileFile(QString path) : m_path(std::move(path)) {}

    const QString& Path() const { return m_path; }

    // Why the file is not used, naming it and its size, or an empty text.
    QString Refusal() const;

    // The value of the key, or fallback when the file, section or key is
    // missing. The value is cut to maxChars characters.
    QString ReadString(const QString& section, const QString& key, const QString& fallback,
                       int maxChars) const;

    // Sets the key, keeping every other line of the file as it was. Returns
    // false, with the reason in why, when the file could not be read or
    // written; the file is then left as it was.
    bool WriteString(const QString& section, const QString& key, const QString& value,
                     QString* why = nullptr) const;

    // The keys of the section, spelt as in the file, each once, in file
    // order; empty when the file or section is missing.
    QStringList Keys(const QString& section) const;

    // Removes every line of the key from the section, keeping every other
    // line as it was; true also when the key was not there. False, with the
    // reason in why, when the file could not be read or written.
    bool RemoveKey(const QString& section, const QString& key, QString* why = nullptr) const;

    // How a value is stored on its line, and how a stored text reads back:
    // surrounding blanks and quotes would otherwise be lost on the way.
    static QByteArray EncodeValue(const QString& value);
    static QString DecodeValue(QByteArray stored);

private:
    QString m_path;
};

} // namespace quorvel
