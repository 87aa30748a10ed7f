#pragma once

#include "core/Clock.h"
#include "core/Controls.h"
#include "net/UdpEndpoint.h"

#include <QByteArray>
#include <QString>

#include <functional>

namespace quorvel {

class CSettings;

// "<priority> Mon D H:M:S host tag: text", as one datagram.
QByteArray SyslogText(int facility, int severity, int tag, const CurrentTimeFields& now,
                      const QString& host, const QString& text);
// The server address the conventional way (inet_addr); a text that does not
// parse gives 255.255.255.255. Network byte order.
uint32_t SyslogAddress(const QString& text);
// The decimal digits at the start of the text, low 16 bits; 0 without digits.
int SyslogPort(const QString& text);

// Sends the program's events to the syslog server of the settings, one UDP
// datagram each, while syslog is on.
class CSyslogNotifier final : public ISyslog {
public:
    // The message text is cut to fit this buffer.
    static constexpr int kBufferSize = 1024;

    CSyslogNotifier(const CSettings& settings, const IClock& clock, CurrentTimeFields& now);

    void SetEnabled(bool enabled) { m_enabled = enabled; }
    void SetHost(const QString& macText) { m_host = macText; }

    bool Enabled() const override { return m_enabled; }
    // Sends whether on or not; callers ask Enabled() first. Nothing goes out
    // when the server address is 0.0.0.0.
    void Send(int facility, int severity, int tag, const QString& text) override;

private:
    const CSettings& m_settings;
    const IClock& m_clock;
    CurrentTimeFields& m_now;
    QString m_host;
    bool m_enabled = false;
    CUdpEndpoint m_endpoint;
};

} // namespace quorvel
