#pragma once

#include <QString>

#include <optional>

namespace quorvel {

// Keeps a password out of the settings file in the clear: it is sealed with a
// secret key that lives in a per-user key file (folder 0700, file 0600) and
// stored as a prefixed Base64 text. Every sealing uses a fresh nonce, so the
// same password gives a different text each time.
class CPasswordProtector {
public:
    // $XDG_CONFIG_HOME/quorvel, or ~/.config/quorvel.
    static QString DefaultKeyFolder();

    explicit CPasswordProtector(QString keyFolder = DefaultKeyFolder());

    QString KeyFilePath() const;

    // Whether a stored text is in the sealed form (as opposed to a plain
    // password kept from an older file).
    static bool IsProtected(const QString& stored);

    // The sealed text, or nothing when no key could be had (the key file can
    // neither be read nor created); why says what went wrong.
    std::optional<QString> Protect(const QString& plain, QString* why = nullptr) const;

    struct Opened {
        bool ok = false;
        QString plain;  // empty unless ok
        QString why;    // reason when not ok
    };
    // A sealed text is opened with the key; any other text is the plain
    // password itself.
    Opened Open(const QString& stored) const;

private:
    QString m_keyFolder;
};

} // namespace quorvel
