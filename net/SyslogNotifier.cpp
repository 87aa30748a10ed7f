/*
 * Turns an event into a syslog line and sends it as one UDP datagram. Send() takes the time from
 * the clock, has SyslogText() build the bytes and asks the settings for server and port, then
 * opens, uses and closes the socket within the same call. A changed setting therefore counts from
 * the next event, and no socket stays open in between.
 */
#include "net/SyslogNotifier.h"

#include "settings/Settings.h"

#include <arpa/inet.h>

namespace quorvel {
namespace {

const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

} // namespace

QByteArray SyslogText(int facility, int severity, int tag, const CurrentTimeFields& now,
                      const QString& host, const QString& text)
{
    const char* month = now.month >= 1 && now.month <= 12 ? kMonths[now.month - 1] : "";
    // Facility 4 with severity 4 gives <36>. The severity has the low three bits, so it must stay
    // within 0 to 7.
    QByteArray line = "<" + QByteArray::number(facility * 8 + severity) + "> " + month + ' ' +
                      QByteArray::number(now.day) + ' ' + QByteArray::number(now.hour) + ':' +
                      QByteArray::number(now.minute) + ':' + QByteArray::number(now.second) + ' ' +
                      host.toUtf8() + ' ' + QByteArray::number(tag) + ": " + text.toUtf8();
    // Counts UTF-8 bytes, not characters: at most 1023 are kept, header included.
    line.truncate(CSyslogNotifier::kBufferSize - 1);
    return line;
}

uint32_t SyslogAddress(const QString& text)
{
    return inet_addr(text.toLatin1().constData());
}

int SyslogPort(const QString& text)
{
    uint32_t port = 0;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            break;
        // May wrap at 32 bits, which leaves the low 16 bits right: "65537" gives 1, "514x" gives
        // 514.
        port = port * 10 + uint32_t(c.unicode() - u'0');
    }
    return int(port & 0xFFFF);
}

CSyslogNotifier::CSyslogNotifier(const CSettings& settings, const IClock& clock,
                                 CurrentTimeFields& now)
    : m_settings(settings), m_clock(clock), m_now(now)
{
}

void CSyslogNotifier::Send(int facility, int severity, int tag, const QString& text)
{
    m_now = CurrentTimeFields::From(m_clock.Now());
    const QByteArray line = SyslogText(facility, severity, tag, m_now, m_host, text);
    const uint32_t address = SyslogAddress(m_settings.SyslogAddress());
    // 0.0.0.0 names no server (it is the default when none is set); the
    // system would deliver the datagram to this host instead.
    if (address == htonl(INADDR_ANY))
        return;
    m_endpoint.OpenSender(address, SyslogPort(m_settings.SyslogPort()), 0);
    m_endpoint.Send(line.constData(), size_t(line.size()));
    m_endpoint.Close();
}

} // namespace quorvel
