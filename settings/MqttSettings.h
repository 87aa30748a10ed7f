#pragma once

#include "settings/PasswordProtector.h"

#include <QString>

namespace quorvel {

// Section [MQTT] of the settings file: where the broker is, the login, TLS,
// and the topic prefixes.
struct MqttSettings {
    bool enabled = false;
    QString host;
    int port = 0;
    QString username;
    QString password;  // opened; empty when none or when it cannot be opened
    bool tls = false;
    QString cafile;
    bool insecure = false;  // the broker's host name is not checked
    QString prefix;         // without a trailing "/"
    QString discovery;      // empty: no Home Assistant discovery

    static constexpr int kDefaultPort = 1883;
    static constexpr int kDefaultTlsPort = 8883;
};

struct MqttSettingsRead {
    MqttSettings settings;
    // Why the stored password was not used, or why it could not be sealed;
    // empty when all went well.
    QString problem;
    // Why MQTT stays off although enabled=1 (a topic key that cannot be
    // used); empty when none.
    QString refusal;
};

// Why a topic key's value cannot be used, or an empty text: a wildcard in a
// topic that is published to would never match what is published.
QString TopicKeyRefusal(const QString& key, const QString& value);

// Reads section [MQTT] of the file. deviceDigits (twelve hex digits) make
// the default prefix. A password found in the clear is sealed in the file at
// once; a sealed one that cannot be opened stays in the file as it is.
MqttSettingsRead ReadMqttSettings(const QString& filePath, const QString& deviceDigits,
                                  const CPasswordProtector& protector = CPasswordProtector());

} // namespace quorvel
