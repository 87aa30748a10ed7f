#pragma once

#include "settings/PasswordProtector.h"

#include "settings/FileLocations.h"

#include <QString>

namespace quorvel {

class IMessageList;

inline constexpr char kSettingsFileName[] = "MV4613.ini";

// The settings file lies beside the executable when it runs under its own
// name "quorvel", and in the current working directory under any other name.
QString SettingsFilePath(const QString& executablePath);
// The same for the running process.
QString SettingsFilePath();
// The settings file that locations name (--config), else the one above.
QString SettingsFilePath(const FileLocations& locations);

// How one login value (user name or password) and its box are brought into
// step: both empty take the fallback, a typed text different from the stored
// one replaces it, otherwise the box shows the stored value.
struct LoginChoice {
    QString value;  // kept in memory
    QString box;    // shown in the box
    bool write;     // whether value goes to the file
};
LoginChoice ReconcileLogin(const QString& stored, const QString& box, const QString& fallback);

// Raised when the stored password is sealed but this user's key cannot open it.
inline constexpr char kUnopenedPasswordText[] =
    "The password stored in the settings file cannot be opened with this user's key. "
    "The default password is used until a new one is typed.";

// The settings of the running program: the settings file's path and the values
// read from it, which live for the whole run.
class CSettings {
public:
    // Longest values taken from the file.
    static constexpr int kFlagChars = 9;
    static constexpr int kValueChars = 49;

    explicit CSettings(CPasswordProtector protector = CPasswordProtector(),
                       QString initialPassword = QStringLiteral(QUORVEL_INITIAL_PASSWORD));

    void SetFilePath(const QString& path) { m_filePath = path; }
    const QString& FilePath() const { return m_filePath; }

    // Reads the syslog flag, server address and port. An empty address reads
    // as "0.0.0.0" and an empty port as "514"; neither is written back.
    // A settings file too large to be used is named in messages.
    void ReadSyslogSettings(IMessageList& messages);
    const QString& SyslogFlagText() const { return m_syslogFlag; }
    bool SyslogEnabled() const { return m_syslogFlag == QLatin1String("1"); }
    const QString& SyslogAddress() const { return m_syslogAddress; }
    const QString& SyslogPort() const { return m_syslogPort; }

    // The folder that holds the board nodes COM1 ... COM15: the key DeviceDir
    // of section Board, else the user's default folder.
    QString DeviceDirectory() const;
    // Whether DeviceDir names that folder, as opposed to the default.
    bool DeviceDirectorySet() const;

    // Key writes of the syslog controls; the values in memory follow.
    void WriteSyslogFlag(bool on);
    void WriteSyslogAddress(const QString& address);
    void WriteSyslogPort(const QString& port);

    // Reconciles the remote-control login in the file with the user-name and
    // password boxes, each given by its current text and updated to the text
    // it must show. Afterwards both values and both boxes are non-empty.
    // A sealed password that cannot be opened is left in the file untouched
    // until the user types a new one; until then the initial password is used.
    // Answers the text of a message box that says so, once per stored text,
    // or an empty text. A settings file too large to be used is named in
    // messages.
    [[nodiscard]] QString SyncLoginSettings(QString* userNameBox, QString* passwordBox,
                                            IMessageList& messages);
    const QString& UserName() const { return m_userName; }
    const QString& Password() const { return m_password; }
    // Whether the remote-control login still has, or will get at the first
    // connection, the password every copy is built with: none is stored, it
    // is that one, or the stored one cannot be opened (which the first
    // connection says).
    bool UsesInitialPassword() const;

private:
    struct StoredPassword {
        QString raw;    // the key's text as it is in the file
        QString plain;  // empty unless opened
        bool opened = true;
        bool plainInFile = false;
    };
    StoredPassword ReadPassword(IMessageList& messages) const;
    // plainInFile: the file holds the password in the clear until this write.
    void WritePassword(const QString& plain, bool plainInFile, IMessageList& messages);
    QString KeepUnopenedPassword(const StoredPassword& stored, QString* passwordBox,
                                 IMessageList& messages);
    void TellRefusedFile(IMessageList& messages);

    CPasswordProtector m_protector;
    QString m_initialPassword;
    QString m_filePath;
    QString m_syslogFlag;
    QString m_syslogAddress;
    QString m_syslogPort;
    QString m_userName;
    QString m_password;
    // What the last reconciling put in the password box: a box still showing
    // it holds nothing the user typed.
    QString m_passwordBoxShown;
    // The unopened stored text already explained in a box this run.
    QString m_unopenedReported;
    // A password left in the clear by a failed write is told once a run.
    bool m_plainPasswordReported = false;
    // A file too large to be used is told once, until it is usable again.
    bool m_refusedFileReported = false;
};

} // namespace quorvel
