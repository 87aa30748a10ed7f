/*
 * Builds the text records of the LAN protocol and reads them back, keeping no state between calls.
 * Status records and change notifications share one status text, so a change to its layout must
 * also reach both readers: the pattern in one and the fixed offsets in the other. Padding to the
 * record size is the last step of building, and dropping it the first of reading. Requests are
 * matched by their exact bytes, with the switch command's builder serving as the reference for its
 * matcher.
 */
#include "net/RemoteRecords.h"

#include <QRegularExpression>

namespace quorvel::remote {
namespace {

// The text padded with NUL bytes, or cut, to the record size.
QByteArray Record(QByteArray text)
{
    // Cutting first keeps the fill length below from going negative; a 61-byte text loses its last
    // byte and gets no NUL.
    text.truncate(kRecordSize);
    text.append(QByteArray(kRecordSize - text.size(), '\0'));
    return text;
}

QByteArray StatusText(const QString& macText, const BoardStates& s, const QString& userName)
{
    const QByteArray digits = DeviceDigits(macText);
    // The second point comes before the first in both pairs: with only Power1 on, the outputs read
    // "01". With one-digit states, all that precedes the name takes 48 bytes.
    return digits + ",000000" + QByteArray::number(s.power2) + QByteArray::number(s.power1) +
           ",2,000000" + QByteArray(s.input2On ? "1" : "0") + QByteArray(s.input1On ? "1" : "0") +
           ",2,004613" + digits.right(6) + "," + userName.toUtf8();
}

// The text before the NUL fill.
QByteArray TextOf(const QByteArray& record)
{
    // A record filled to its last byte has no NUL and is text throughout.
    const qsizetype nul = record.indexOf('\0');
    return nul < 0 ? record : record.left(nul);
}

} // namespace

QString MacText(const unsigned char bytes[6])
{
    return QString::asprintf("%02X-%02X-%02X-%02X-%02X-%02X", bytes[0], bytes[1], bytes[2],
                             bytes[3], bytes[4], bytes[5]);
}

QByteArray DeviceDigits(const QString& macText)
{
    // remove() edits in place, hence the copy. Letter case is kept, while the readers below accept
    // only upper-case hex digits.
    return QString(macText).remove(u'-').toLatin1();
}

QByteArray EncodeBase64(const QByteArray& source)
{
    return source.toBase64();
}

StatusForm FormForPort(int port)
{
    return port == 15002 || port == 15003 ? StatusForm::B : StatusForm::A;
}

QByteArray StatusRecord(const QString& macText, const BoardStates& states, const QString& userName,
                        StatusForm form)
{
    QByteArray text = StatusText(macText, states, userName);
    // Added before the cut, so with one-digit states a 12-byte name already pushes this comma out
    // of the record.
    if (form == StatusForm::A)
        text += ',';
    return Record(text);
}

QByteArray CredentialRecord(const QString& macText, const QString& userName,
                            const QString& password)
{
    // A login of up to 33 bytes, colon included, fits: it encodes to 44 characters, and 12 + 1 +
    // 44 + 3 is 60. One byte more encodes to 48, the closing commas are cut off, and
    // ParseCredential refuses the record.
    const QByteArray login = EncodeBase64(userName.toUtf8() + ':' + password.toUtf8());
    return Record(DeviceDigits(macText) + ',' + login + ",,,");
}

QByteArray ChangeNotification(const QString& macText, const BoardStates& states,
                              const QString& userName)
{
    return Record("34" + StatusText(macText, states, userName));
}

bool IsDiscoveryRequest(const QByteArray& datagram)
{
    return datagram == "GETPOWER" || datagram == "getpower";
}

QByteArray SwitchCommand(const QString& macText, bool power1, bool power2)
{
    // 9 + 12 + 1 + 2 bytes make the 24 of kSwitchLength; ReadRequest relies on that to tell
    // commands by their size.
    return "setpower," + DeviceDigits(macText) + ',' + (power2 ? '1' : '0') + (power1 ? '1' : '0');
}

std::optional<SwitchTo> MatchSwitchCommand(const QByteArray& datagram, const QString& macText)
{
    // Building all four possible commands and comparing whole leaves no room for near misses:
    // other letter case, another board's digits or a trailing byte match none.
    for (const bool power2 : {false, true}) {
        for (const bool power1 : {false, true}) {
            if (datagram == SwitchCommand(macText, power1, power2))
                return SwitchTo{power1, power2};
        }
    }
    return std::nullopt;
}

RequestAction ReadRequest(const QByteArray& datagram, const QString& macText)
{
    RequestAction action;
    action.discovery = datagram.size() == kDiscoveryLength && IsDiscoveryRequest(datagram);
    action.readBack = datagram.size() == kSwitchLength;
    // A command for another board still asks for the read-back, but leaves the switching unset.
    if (action.readBack)
        action.to = MatchSwitchCommand(datagram, macText);
    return action;
}

std::optional<StatusReport> ParseStatus(const QByteArray& record)
{
    // The optional "34" does not swallow the start of a board's own digits: for "341A2B3C4D5E,"
    // the match backtracks, since twelve digits must still follow the prefix. A name holding a
    // comma does not match here, though ReadStatusFields takes it.
    static const QRegularExpression pattern(QStringLiteral(
        "^(34)?([0-9A-F]{12}),000000([0-9]+),2,000000([01])([01]),2,004613([0-9A-F]{6}),([^,]*),?$"));
    const QByteArray text = TextOf(record);
    const QRegularExpressionMatch m = pattern.match(QString::fromUtf8(text));
    if (!m.hasMatch())
        return std::nullopt;
    // Output states: the last digit is Power1, the rest Power2.
    const QString outputs = m.captured(3);
    // The pattern lets a single digit through, which could not hold both outputs.
    if (outputs.size() < 2)
        return std::nullopt;
    StatusReport report;
    report.change = !m.captured(1).isEmpty();
    report.deviceDigits = m.captured(2).toLatin1();
    report.states.power1 = outputs.right(1).toInt();
    report.states.power2 = outputs.left(outputs.size() - 1).toInt();
    report.states.input2On = m.captured(4) == u'1';
    report.states.input1On = m.captured(5) == u'1';
    report.userName = m.captured(7);
    return report;
}

std::optional<StatusFields> ReadStatusFields(const QByteArray& record, StatusForm form)
{
    const QByteArray text = TextOf(record);
    // Only a record of full size without any NUL can have lost text; a shorter datagram without
    // fill does not count as cut.
    const bool filled = text.size() == record.size() && record.size() >= kRecordSize;
    const auto isHex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); };
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    const auto hexRun = [&](qsizetype at, qsizetype length) {
        for (qsizetype i = at; i < at + length; ++i) {
            if (i >= text.size() || !isHex(text[i]))
                return false;
        }
        return true;
    };
    const auto holds = [&](qsizetype at, const char* literal) {
        return text.mid(at, qsizetype(qstrlen(literal))) == literal;
    };

    // A change notification is "34" and a status text of form B; a status
    // text has its first comma at 12, after the device digits.
    const bool change = text.size() > 14 && text.startsWith("34") && text[12] != ',' &&
                        text[14] == ',';
    // All offsets below count from here. Device digits that begin with "34" still give 0, as their
    // first comma stands at 12 and not at 14.
    const qsizetype base = change ? 2 : 0;
    if (!hexRun(base, 12) || !holds(base + 12, ",000000"))
        return std::nullopt;
    // Both output states as decimal bytes (at most three digits each), Power2
    // first: the last digit is taken as Power1.
    const qsizetype outputs = base + 19;
    qsizetype digits = 0;
    while (outputs + digits < text.size() && isDigit(text[outputs + digits]))
        ++digits;
    // "2551" reads as Power2 255 and Power1 1.
    if (digits < 2 || digits > 6)
        return std::nullopt;
    // The fixed fields after the states: inputs, device suffix, comma.
    const qsizetype at = outputs + digits;
    const auto isBit = [&](qsizetype i) { return text[i] == '0' || text[i] == '1'; };
    // The size check must stay ahead of isBit, which indexes without a check of its own; holds and
    // hexRun simply fail past the end.
    if (!holds(at, ",2,000000") || at + 11 > text.size() || !isBit(at + 9) || !isBit(at + 10) ||
        !holds(at + 11, ",2,004613") || !hexRun(at + 20, 6) || !holds(at + 26, ","))
        return std::nullopt;

    StatusFields fields;
    StatusReport& report = fields.report;
    report.change = change;
    report.deviceDigits = text.mid(base, 12);
    report.states.power2 = text.mid(outputs, digits - 1).toInt();
    report.states.power1 = text[at - 1] - '0';
    report.states.input2On = text[at + 9] == '1';
    report.states.input1On = text[at + 10] == '1';

    QByteArray name = text.mid(at + 27);
    // A closing comma in form A shows that the name came through whole, even in a full record.
    if (form == StatusForm::A && !change && name.endsWith(','))
        name.chop(1);
    else
        fields.userCut = filled;
    if (fields.userCut) {
        // A character whose bytes the cut split is dropped.
        qsizetype lead = name.size() - 1;
        // Steps back over continuation bytes to the one that starts the last character, looking at
        // no more than four bytes, the longest UTF-8 sequence.
        while (lead >= 0 && (uchar(name[lead]) & 0xC0) == 0x80 && name.size() - lead < 4)
            --lead;
        if (lead >= 0 && uchar(name[lead]) >= 0xC0) {
            // The lead byte tells the length: a name ending in E2 82 has two of three bytes and
            // loses both, while one ending in C3 A9 is complete and stays.
            const int needs = uchar(name[lead]) >= 0xF0 ? 4 : uchar(name[lead]) >= 0xE0 ? 3 : 2;
            if (name.size() - lead < needs)
                name.truncate(lead);
        }
    }
    report.userName = QString::fromUtf8(name);
    return fields;
}

std::optional<CredentialReport> ParseCredential(const QByteArray& record)
{
    static const QRegularExpression pattern(
        QStringLiteral("^([0-9A-F]{12}),([A-Za-z0-9+/=]*),,,$"));
    const QRegularExpressionMatch m = pattern.match(QString::fromLatin1(TextOf(record)));
    if (!m.hasMatch())
        return std::nullopt;
    // The login is handed over unsplit, colon included.
    return CredentialReport{m.captured(1).toLatin1(),
                            QString::fromUtf8(QByteArray::fromBase64(m.captured(2).toLatin1()))};
}

} // namespace quorvel::remote
