/*
 * Turns MQTT messages into commands for the two outputs, and the program's values into topics,
 * payloads and Home Assistant discovery messages. Incoming text is matched strictly and yields
 * either a complete SetCommand or nothing; text meant for display is cut and cleaned by Excerpt.
 * Going out, Topic and OnOff supply the pieces from which DiscoveryConfigs builds its retained
 * JSON. The two directions must agree: the command topics announced there are the ones
 * ParseSetCommand accepts. No function keeps state between calls, so they need no order and no
 * lock.
 */
#include "net/MqttTopics.h"

#include "core/BoardService.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace quorvel::mqtt {

namespace {

// Whole seconds of a pulse, digits only, within the bounds; 0 when not.
int PulseSeconds(std::string_view digits)
{
    // Five digits give at most 99999, so the sum below cannot overflow an int. Leading zeros count
    // towards the five.
    if (digits.empty() || digits.size() > 5)
        return 0;
    int seconds = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return 0;
        seconds = seconds * 10 + (c - '0');
    }
    // Zero doubles as "no valid pulse" for ParsePulse, which relies on the lower bound being above
    // zero.
    return seconds >= kMinPulseSeconds && seconds <= kMaxPulseSeconds ? seconds : 0;
}

// Takes "ON,5", "OFF,5" or a bare "5", which means on for 5 seconds if the bounds allow it. Other
// text, such as "ON," or "ON, 5", fails in PulseSeconds and gives no command.
std::optional<SetCommand> ParsePulse(int output, std::string_view payload)
{
    bool on = true;
    if (payload.starts_with("ON,")) {
        payload.remove_prefix(3);
    } else if (payload.starts_with("OFF,")) {
        on = false;
        payload.remove_prefix(4);
    }
    if (const int seconds = PulseSeconds(payload))
        return SetCommand{output, on, seconds};
    return std::nullopt;
}

// Whether an excerpt shows the character as it is.
bool Shown(char32_t c)
{
    // Line and paragraph separators count as printable, yet break a line as
    // a newline does; the replacement character stands for bytes that were
    // no UTF-8.
    const QChar::Category category = QChar::category(c);
    return QChar::isPrint(c) && category != QChar::Separator_Line &&
           category != QChar::Separator_Paragraph && c != QChar::ReplacementCharacter;
}

} // namespace

std::optional<SetCommand> ParseSetCommand(std::string_view prefix, std::string_view topic,
                                          std::string_view payload)
{
    // A topic equal to the prefix names no output, hence <= and not <. The slash that must follow
    // the prefix is checked by the comparisons below: with prefix "a/b", the topic
    // "a/bc/power1/set" leaves "c/power1/set", which matches nothing.
    if (topic.size() <= prefix.size() || topic.substr(0, prefix.size()) != prefix)
        return std::nullopt;
    const std::string_view rest = topic.substr(prefix.size());
    for (int output = 1; output <= 2; ++output) {
        const std::string power = "/power" + std::to_string(output);
        if (rest == power + "/pulse")
            return ParsePulse(output, payload);
        if (rest != power + "/set")
            continue;
        if (payload == "ON")
            return SetCommand{output, true};
        if (payload == "OFF")
            return SetCommand{output, false};
        if (payload == "TOGGLE")
            return SetCommand{.output = output, .toggle = true};
        // The topic belonged to this output, so no other can match. Payloads are compared whole
        // and by case: "on" or "ON " is no command.
        return std::nullopt;
    }
    return std::nullopt;
}

QString Excerpt(std::string_view text, int maxChars)
{
    // A character takes at most 4 bytes: this many tell whether more than
    // maxChars follow, and a flood of bytes is never decoded.
    const size_t head = std::min(text.size(), size_t(maxChars + 1) * 4);
    const QString decoded = QString::fromUtf8(text.data(), qsizetype(head));
    QString shown;
    int chars = 0;
    // Walks code points, not UTF-16 units, so that an emoji counts once and is not split.
    for (const char32_t c : decoded.toUcs4()) {
        // Reached only when a further character exists: with maxChars 3, "abc" stays whole and
        // "abcd" becomes "abc...". The dots come on top of maxChars.
        if (chars == maxChars) {
            shown += QLatin1String("...");
            break;
        }
        shown += Shown(c) ? QString::fromUcs4(&c, 1) : QStringLiteral("?");
        ++chars;
    }
    return shown;
}

QByteArray ClientId(const QString& deviceDigits, const QString& settingsFile)
{
    // The absolute, cleaned path makes different spellings of one file give the same id. Symbolic
    // links are not resolved, so a file reached through one gets another id.
    const QByteArray path = QDir::cleanPath(QFileInfo(settingsFile).absoluteFilePath()).toUtf8();
    // Four bytes of the hash make eight hex digits.
    const QByteArray instance =
        QCryptographicHash::hash(path, QCryptographicHash::Sha256).left(4).toHex().toUpper();
    return "quorvel-" + deviceDigits.toLatin1() + '-' + instance;
}

QByteArray Topic(const QString& prefix, const char* name)
{
    return prefix.toUtf8() + '/' + name;
}

// The same words as payload_on and payload_off in DiscoveryConfigs; change them together.
QByteArray OnOff(bool on)
{
    return on ? QByteArrayLiteral("ON") : QByteArrayLiteral("OFF");
}

std::vector<Retained> DiscoveryConfigs(const QString& discoveryPrefix, const QString& prefix,
                                       const QString& deviceDigits, const QString& macText,
                                       const PointNames& names)
{
    // An empty discovery prefix turns discovery off.
    if (discoveryPrefix.isEmpty())
        return {};
    // Two programs on one host share the MAC digits: a prefix of their own
    // gives each its own device, while the default keeps the ids that Home
    // Assistant already has.
    QString node = QStringLiteral("quorvel_") + deviceDigits;
    if (prefix != QStringLiteral("quorvel/") + deviceDigits)
        node += u'_' + QString::fromLatin1(QCryptographicHash::hash(prefix.toUtf8(),
                                                                   QCryptographicHash::Sha256)
                                               .left(4)
                                               .toHex()
                                               .toUpper());
    // All four entities carry this same identifier, which makes Home Assistant group them under
    // one device.
    const QJsonObject device{
        {QStringLiteral("identifiers"), QJsonArray{node}},
        {QStringLiteral("name"), QStringLiteral("Quorvel ") + macText},
        {QStringLiteral("manufacturer"), QStringLiteral("Quorvel")},
        {QStringLiteral("model"), QStringLiteral("Quorvel relay board")},
    };
    struct Entity {
        const char* component;
        const char* topic;
        // Refers into the caller's names, which outlive the table.
        const QString& name;
        bool command;
    };
    const Entity entities[] = {
        {"switch", "power1", names.outputs[0], true},
        {"switch", "power2", names.outputs[1], true},
        {"binary_sensor", "input1", names.inputs[0], false},
        {"binary_sensor", "input2", names.inputs[1], false},
    };
    std::vector<Retained> configs;
    for (const Entity& e : entities) {
        // Built without the display name, so renaming an output or input keeps its entity.
        const QString uniqueId = node + '_' + QLatin1String(e.topic);
        // With the domain, and in lower case as Home Assistant's entity ids
        // are: the id it made of the unique id before.
        const QString entityId = QLatin1String(e.component) + '.' + uniqueId.toLower();
        QJsonObject config{
            {QStringLiteral("name"), e.name},
            {QStringLiteral("unique_id"), uniqueId},
            {QStringLiteral("default_entity_id"), entityId},
            {QStringLiteral("state_topic"), QString::fromUtf8(Topic(prefix, e.topic))},
            {QStringLiteral("availability_topic"),
             QString::fromUtf8(Topic(prefix, "availability"))},
            {QStringLiteral("payload_available"), QStringLiteral("online")},
            {QStringLiteral("payload_not_available"), QStringLiteral("offline")},
            {QStringLiteral("payload_on"), QStringLiteral("ON")},
            {QStringLiteral("payload_off"), QStringLiteral("OFF")},
            {QStringLiteral("device"), device},
        };
        // Inputs are read-only and get no command topic. For power1 it is the state topic plus
        // "/set", as ParseSetCommand expects.
        if (e.command) {
            config.insert(QStringLiteral("command_topic"),
                          QString::fromUtf8(Topic(prefix, e.topic)) + QStringLiteral("/set"));
            config.insert(QStringLiteral("state_on"), QStringLiteral("ON"));
            config.insert(QStringLiteral("state_off"), QStringLiteral("OFF"));
        }
        configs.push_back({discoveryPrefix.toUtf8() + '/' + e.component + '/' + uniqueId.toUtf8() +
                               "/config",
                           QJsonDocument(config).toJson(QJsonDocument::Compact)});
    }
    return configs;
}

} // namespace quorvel::mqtt
