/*
 * Reads section [MQTT], fills in defaults, refuses topic prefixes that hold wildcards, and opens
 * the stored password last. Reading may also write, since a password found in the clear is sealed
 * into the same file. Of the two texts in the result, refusal goes with enabled being forced to
 * false, while problem concerns the password and leaves enabled alone.
 */
#include "settings/MqttSettings.h"

#include "settings/ProfileFile.h"

#include <utility>

namespace quorvel {
namespace {

const QString kSection = QStringLiteral("MQTT");
constexpr int kValueChars = 255;
constexpr int kPathChars = 4096;
// Only bounds what is read before it is opened.
constexpr int kStoredPasswordChars = 1024;

bool IsOn(const QString& text)
{
    return text == QLatin1String("1");
}

} // namespace

QString TopicKeyRefusal(const QString& key, const QString& value)
{
    if (!value.contains(u'+') && !value.contains(u'#'))
        return {};
    return QStringLiteral("MQTT stays off: key %1 in section [MQTT] must not hold + or # (it is \"%2\")")
        .arg(key, value);
}

MqttSettingsRead ReadMqttSettings(const QString& filePath, const QString& deviceDigits,
                                  const CPasswordProtector& protector)
{
    const CProfileFile file(filePath);
    auto read = [&file](const char* key, const QString& fallback = {}, int chars = kValueChars) {
        return file.ReadString(kSection, QLatin1String(key), fallback, chars);
    };

    MqttSettingsRead result;
    MqttSettings& s = result.settings;
    s.enabled = IsOn(read("enabled"));
    s.host = read("host").trimmed();
    if (s.host.isEmpty())
        s.host = QStringLiteral("127.0.0.1");
    // Read before the port, whose default depends on it: a missing, malformed or out-of-range port
    // becomes 8883 with TLS and 1883 without.
    s.tls = IsOn(read("tls"));
    bool portOk = false;
    const int port = read("port").trimmed().toInt(&portOk);
    s.port = portOk && port > 0 && port <= 65535
                 ? port
                 : (s.tls ? MqttSettings::kDefaultTlsPort : MqttSettings::kDefaultPort);
    s.cafile = read("cafile", {}, kPathChars);
    s.insecure = IsOn(read("insecure"));
    s.username = read("username");

    s.prefix = read("prefix").trimmed();
    // "home/q//" becomes "home/q". A prefix of slashes alone ends up empty and so takes the
    // default below.
    while (s.prefix.endsWith(u'/'))
        s.prefix.chop(1);
    if (s.prefix.isEmpty())
        s.prefix = QStringLiteral("quorvel/") + deviceDigits;
    // Present but empty turns discovery off.
    s.discovery = read("discovery", QStringLiteral("homeassistant")).trimmed();
    while (s.discovery.endsWith(u'/'))
        s.discovery.chop(1);
    // Checked after trimming and defaults, on the values that will be used. The first bad key
    // gives the refusal, and a later one does not replace it.
    for (const auto& [key, value] : {std::pair{"prefix", s.prefix}, {"discovery", s.discovery}}) {
        if (result.refusal.isEmpty())
            result.refusal = TopicKeyRefusal(QLatin1String(key), value);
    }
    if (!result.refusal.isEmpty())
        s.enabled = false;

    const QString stored = read("password", {}, kStoredPasswordChars);
    const CPasswordProtector::Opened opened = protector.Open(stored);
    if (!opened.ok) {
        // Possibly the only copy of a password sealed under another key.
        result.problem = QStringLiteral("Stored MQTT password cannot be read (%1)").arg(opened.why);
        // The password stays empty, but the other settings read so far are still returned.
        return result;
    }
    // Set before the sealing is tried, so a failure there only adds a problem and the password can
    // still be used in this run.
    s.password = opened.plain;
    if (!stored.isEmpty() && !CPasswordProtector::IsProtected(stored)) {
        QString why;
        const std::optional<QString> sealed = protector.Protect(stored, &why);
        if (!sealed || !file.WriteString(kSection, QStringLiteral("password"), *sealed))
            result.problem = QStringLiteral("MQTT password could not be sealed (%1)")
                                 .arg(why.isEmpty() ? QStringLiteral("file not written") : why);
    }
    return result;
}

} // namespace quorvel
