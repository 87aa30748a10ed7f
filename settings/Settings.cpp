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

QString SettingsFilePath(const QString& executablePath)
{
    const QFileInfo exe(executablePath);
    if (!executablePath.isEmpty() && exe.fileName() == QLatin1String("quorvel"))
        return exe.absolutePath() + '/' + QLatin1String(kSettingsFileName);
    return QLatin1String(kSettingsFileName);
}

QString SettingsFilePath()
{
    const QString exe = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    return SettingsFilePath(exe.isEmpty() ? QStringLiteral("Error") : exe);
}

CSettings::CSettings(CPasswordProtector protector, QString initialPassword)
    : m_protector(std::move(protector)), m_initialPassword(std::move(initialPassword))
{
}

void CSettings::ReadSyslogSettings()
{
    const CProfileFile file(m_filePath);
    m_syslogFlag = file.ReadString(kSyslog, QStringLiteral("syslog_flag"), {}, kFlagChars);
    m_syslogAddress = file.ReadString(kSyslog, QStringLiteral("syslog_IP"), {}, kValueChars);
    m_syslogPort = file.ReadString(kSyslog, QStringLiteral("syslog_Port"), {}, kValueChars);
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

QString CSettings::ReadPassword(IMessageList& messages, bool* storedPlain) const
{
    const QString stored =
        CProfileFile(m_filePath).ReadString(kLogin, kPassword, {}, kStoredPasswordChars);
    *storedPlain = !stored.isEmpty() && !CPasswordProtector::IsProtected(stored);
    const CPasswordProtector::Opened opened = m_protector.Open(stored);
    if (!opened.ok) {
        messages.Append(QStringLiteral("Stored password cannot be read (%1)").arg(opened.why));
        return {};
    }
    return opened.plain.left(kValueChars);
}

void CSettings::WritePassword(const QString& plain, IMessageList& messages) const
{
    QString why;
    const std::optional<QString> sealed = m_protector.Protect(plain, &why);
    if (!sealed) {
        // Never fall back to storing the password in the clear.
        messages.Append(QStringLiteral("Password not saved (%1)").arg(why));
        return;
    }
    CProfileFile(m_filePath).WriteString(kLogin, kPassword, *sealed);
}

LoginChoice ReconcileLogin(const QString& stored, const QString& box, const QString& fallback)
{
    if (stored.isEmpty() && box.isEmpty())
        return {fallback, fallback, true};
    if (!box.isEmpty() && box != stored)
        return {box, box, true};
    return {stored, stored, false};
}

void CSettings::SyncLoginSettings(QString* userNameBox, QString* passwordBox,
                                  IMessageList& messages)
{
    const CProfileFile file(m_filePath);

    const QString storedName = file.ReadString(kLogin, kUsername, {}, kValueChars);
    const LoginChoice name = ReconcileLogin(storedName, *userNameBox, QStringLiteral("admin"));
    m_userName = name.value;
    *userNameBox = name.box;
    if (name.write)
        file.WriteString(kLogin, kUsername, m_userName);

    bool storedPlain = false;
    const QString storedPassword = ReadPassword(messages, &storedPlain);
    const LoginChoice password = ReconcileLogin(storedPassword, *passwordBox, m_initialPassword);
    m_password = password.value;
    *passwordBox = password.box;
    // A password found in the clear is sealed at once.
    if (password.write || storedPlain)
        WritePassword(m_password, messages);
}

} // namespace quorvel
