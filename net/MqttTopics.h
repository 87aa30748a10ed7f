#pragma once

#include "settings/OutputNames.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <string_view>
#include <vector>

namespace quorvel::mqtt {

// A command heard on "<prefix>/power1/set" or "<prefix>/power2/set", or a
// pulse heard on "<prefix>/power1/pulse" or "<prefix>/power2/pulse".
struct SetCommand {
    int output = 0;  // 1 or 2
    bool on = false;
    int pulseSeconds = 0;  // a pulse of that many seconds; 0: a plain switching
    // The other way from the state the board reads at the time; on is unused.
    bool toggle = false;

    friend bool operator==(const SetCommand&, const SetCommand&) = default;
};

// The command a message carries: on a set topic the payload is exactly "ON",
// "OFF" or "TOGGLE"; on a pulse topic it is "N", "ON,N" or "OFF,N" with N whole
// seconds from kMinPulseSeconds to kMaxPulseSeconds ("N" alone pulses on).
// Anything else is none.
std::optional<SetCommand> ParseSetCommand(std::string_view prefix, std::string_view topic,
                                          std::string_view payload);

// At most this many characters of an ignored payload are shown.
constexpr int kPayloadExcerptChars = 32;
// A topic is one the program subscribed to, but shown within bounds all the
// same.
constexpr int kTopicExcerptChars = 256;

// Text from the network made safe for one message-list line: UTF-8 decoded
// (a bad sequence shows as "?"), every character that is not printable
// (controls, line breaks, bidirectional overrides) shown as "?", and cut
// after maxChars characters with "..." to say so.
QString Excerpt(std::string_view text, int maxChars);

// The client id of one program: "quorvel-<device digits>-<8 hex digits>",
// the last digits from the settings file's absolute path, so that two
// programs on one host (each with a settings file of its own) never share an
// id, and a program keeps its id from run to run.
QByteArray ClientId(const QString& deviceDigits, const QString& settingsFile);

// "<prefix>/<name>", e.g. Topic(prefix, "power1").
QByteArray Topic(const QString& prefix, const char* name);
QByteArray OnOff(bool on);

// One retained message.
struct Retained {
    QByteArray topic;
    QByteArray payload;
};

// The Home Assistant discovery configs: a switch per output and a binary
// sensor per input, named for the board with the given device digits (and,
// with a prefix other than the default, for the prefix too). Each entity's
// shown name is the one the settings give it; its ids and topics keep the
// fixed names, so a renamed output stays the same entity.
// None when discoveryPrefix is empty.
std::vector<Retained> DiscoveryConfigs(const QString& discoveryPrefix, const QString& prefix,
                                       const QString& deviceDigits, const QString& macText,
                                       const PointNames& names = {});

} // namespace quorvel::mqtt
