/*
 * Locates the settings file and carries the syslog, device folder and login values between it and
 * the members of CSettings. File access goes through a CProfileFile built on m_filePath for the
 * call, so a change to the file shows at the next read. SyncLoginSettings settles the user name
 * first, then opens the stored password through ReadPassword and either reconciles and seals it or
 * leaves it to KeepUnopenedPassword. m_passwordBoxShown links one sync to the next, and the
 * reported members hold back repeats of their own messages.
 */
#include "settings/Settings.h"

#include "device/DeviceDirectory.h"
#include "core/MessageList.h"
#include "settings/ProfileFile.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace quorvel {
namespace {

const QString kSyslog = QStringLiteral("Syslog");
const QString kLogin = QStringLiteral("GAE");
const QString kUsername = QStringLiteral("Username");
const QString kPassword = QStringLiteral("Password");
// A sealed password of kValueChars characters is far longer than that; this
// only bounds what is read before it is opened.
constexpr int kStoredPasswordChars = 1024;
constexpr int kPathChars = 4096;

} // namespace

// The file sits beside the program only when that is named quorvel: /opt/q/quorvel gives
// kSettingsFileName in /opt/q. An empty path or another name gives the bare file name, which
// depends on the working directory.
QString SettingsFilePath(const QString& executablePath)
{
    const QFileInfo exe(executablePath);
    if (!executablePath.isEmpty() && exe.fileName() == QLatin1String("quorvel"))
        return exe.absolutePath() + '/' + QLatin1String(kSettingsFileName);
    return QLatin1String(kSettingsFileName);
}

QString SettingsFilePath()
{
    // A link that cannot be resolved becomes a name other than quorvel, which selects the relative
    // path above.
    const QString exe = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    return SettingsFilePath(exe.isEmpty() ? QStringLiteral("Error") : exe);
}

QString SettingsFilePath(const FileLocations& locations)
{
    return locations.settingsFile.isEmpty() ? SettingsFilePath() : locations.settingsFile;
}

CSettings::CSettings(CPasswordProtector protector, QString initialPassword)
    : m_protector(std::move(protector)), m_initialPassword(std::move(initialPassword))
{
}

// Every key of such a file reads as missing and no write reaches it; the
// defaults apply until the file is back within its limit.
void CSettings::TellRefusedFile(IMessageList& messages)
{
    const QString refusal = CProfileFile(m_filePath).Refusal();
    // The flag follows the state of the file: a refusal is told once, and a usable file clears the
    // flag so that a later refusal is told again.
    if (refusal.isEmpty() || m_refusedFileReported) {
        m_refusedFileReported = !refusal.isEmpty();
        return;
    }
    m_refusedFileReported = true;
    messages.Append(refusal);
}

void CSettings::ReadSyslogSettings(IMessageList& messages)
{
    TellRefusedFile(messages);
    const CProfileFile file(m_filePath);
    m_syslogFlag = file.ReadString(kSyslog, QStringLiteral("syslog_flag"), {}, kFlagChars);
    m_syslogAddress = file.ReadString(kSyslog, QStringLiteral("syslog_IP"), {}, kValueChars);
    m_syslogPort = file.ReadString(kSyslog, QStringLiteral("syslog_Port"), {}, kValueChars);
    // Missing and empty values look the same here; the defaults stay in memory and are not written
    // to the file.
    if (m_syslogAddress.isEmpty())
        m_syslogAddress = QStringLiteral("0.0.0.0");
    if (m_syslogPort.isEmpty())
        m_syslogPort = QStringLiteral("514");
}

QString CSettings::DeviceDirectory() const
{
    const QString folder = CProfileFile(m_filePath).ReadString(
        QStringLiteral("Board"), QStringLiteral("DeviceDir"), {}, kPathChars);
    return folder.isEmpty() ? QString::fromStdString(DefaultDeviceDirectory()) : folder;
}

bool CSettings::DeviceDirectorySet() const
{
    return !CProfileFile(m_filePath)
                .ReadString(QStringLiteral("Board"), QStringLiteral("DeviceDir"), {}, kPathChars)
                .isEmpty();
}

void CSettings::WriteSyslogFlag(bool on)
{
    m_syslogFlag = on ? QStringLiteral("1") : QStringLiteral("0");
    CProfileFile(m_filePath).WriteString(kSyslog, QStringLiteral("syslog_flag"), m_syslogFlag);
}

void CSettings::WriteSyslogAddress(const QString& address)
{
    m_syslogAddress = address;
    CProfileFile(m_filePath).WriteString(kSyslog, QStringLiteral("syslog_IP"), address);
}

void CSettings::WriteSyslogPort(const QString& port)
{
    m_syslogPort = port;
    CProfileFile(m_filePath).WriteString(kSyslog, QStringLiteral("syslog_Port"), port);
}

CSettings::StoredPassword CSettings::ReadPassword(IMessageList& messages) const
{
    StoredPassword stored;
    stored.raw = CProfileFile(m_filePath).ReadString(kLogin, kPassword, {}, kStoredPasswordChars);
    // Taken from the raw text, since the opened result does not tell a sealed password from a
    // plain one; SyncLoginSettings needs this to seal a plain one.
    stored.plainInFile = !stored.raw.isEmpty() && !CPasswordProtector::IsProtected(stored.raw);
    const CPasswordProtector::Opened opened = m_protector.Open(stored.raw);
    stored.opened = opened.ok;
    if (!opened.ok)
        messages.Append(QStringLiteral("Stored password cannot be read (%1)").arg(opened.why));
    else
        stored.plain = opened.plain.left(kValueChars);
    return stored;
}

void CSettings::WritePassword(const QString& plain, bool plainInFile, IMessageList& messages)
{
    QString why;
    const std::optional<QString> sealed = m_protector.Protect(plain, &why);
    if (!sealed) {
        // Never fall back to storing the password in the clear.
        messages.Append(QStringLiteral("Password not saved (%1)").arg(why));
        return;
    }
    // A failed key write goes unreported, except where it leaves a password
    // readable in the file.
    if (CProfileFile(m_filePath).WriteString(kLogin, kPassword, *sealed, &why) || !plainInFile ||
        m_plainPasswordReported)
        return;
    // Reached only when the write failed, a plain password is in the file and this was not yet
    // told.
    m_plainPasswordReported = true;
    messages.Append(
        QStringLiteral("The password stays unprotected in %1: the sealed value cannot be written (%2)")
            .arg(m_filePath, why));
}

LoginChoice ReconcileLogin(const QString& stored, const QString& box, const QString& fallback)
{
    // Both empty gives the fallback, to be written. Stored bob with amy in the box gives amy, to
    // be written; bob with an empty box, or with bob in it, gives bob and no write.
    if (stored.isEmpty() && box.isEmpty())
        return {fallback, fallback, true};
    if (!box.isEmpty() && box != stored)
        return {box, box, true};
    return {stored, stored, false};
}

QString CSettings::SyncLoginSettings(QString* userNameBox, QString* passwordBox,
                                    IMessageList& messages)
{
    TellRefusedFile(messages);
    const CProfileFile file(m_filePath);

    const QString storedName = file.ReadString(kLogin, kUsername, {}, kValueChars);
    const LoginChoice name = ReconcileLogin(storedName, *userNameBox, QStringLiteral("admin"));
    m_userName = name.value;
    *userNameBox = name.box;
    if (name.write)
        file.WriteString(kLogin, kUsername, m_userName);

    const StoredPassword stored = ReadPassword(messages);
    // This must come before reconciling: stored.plain is empty here, so an empty box would select
    // the initial password and write it over the sealed text.
    if (!stored.opened)
        return KeepUnopenedPassword(stored, passwordBox, messages);
    const LoginChoice password = ReconcileLogin(stored.plain, *passwordBox, m_initialPassword);
    m_password = password.value;
    *passwordBox = password.box;
    // Remembered so that KeepUnopenedPassword can tell a newly typed password from one shown by an
    // earlier sync.
    m_passwordBoxShown = password.box;
    // A password found in the clear is sealed at once.
    if (password.write || stored.plainInFile)
        WritePassword(m_password, stored.plainInFile, messages);
    return {};
}

bool CSettings::UsesInitialPassword() const
{
    // ReadPassword needs a list for its failure message; this one drops it, so that asking the
    // question adds no message.
    class Unsaid final : public IMessageList {
        void Append(const QString&) override {}
        int Count() const override { return 0; }
        void DeleteFirst() override {}
        void DeleteAll() override {}
    } unsaid;
    const StoredPassword stored = ReadPassword(unsaid);
    // An unopened password counts too, because KeepUnopenedPassword works with the initial one
    // until another is typed.
    return !stored.opened || stored.plain.isEmpty() || stored.plain == m_initialPassword;
}

// The sealed text may be the only copy of a password set under another key
// (another user, another config folder, a lost key file): writing anything
// but a typed password over it would lose it for good.
QString CSettings::KeepUnopenedPassword(const StoredPassword& stored, QString* passwordBox,
                                        IMessageList& messages)
{
    const bool typed = !passwordBox->isEmpty() && *passwordBox != m_passwordBoxShown;
    if (typed) {
        m_password = *passwordBox;
        m_passwordBoxShown = *passwordBox;
        WritePassword(m_password, false, messages);
        return {};
    }
    m_password = m_initialPassword;
    *passwordBox = m_initialPassword;
    m_passwordBoxShown = m_initialPassword;
    // Told once while the stored text stays the same; a different unopened text is reported again.
    if (m_unopenedReported == stored.raw)
        return {};
    m_unopenedReported = stored.raw;
    return QString::fromLatin1(kUnopenedPasswordText);
}

} // namespace quorvel
