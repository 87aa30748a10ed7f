#pragma once

// The remote-control protocol's texts: what peers on the LAN send and what the
// board's service answers. Every record the service sends is 60 bytes: the
// text, then NUL bytes (a longer text is cut at 60 bytes).

#include <QByteArray>
#include <QString>

#include <optional>

namespace quorvel::remote {

inline constexpr int kRecordSize = 60;
inline constexpr int kListenPort = 15000;
// Where every record goes, in this order, each port with its status form.
inline constexpr int kBroadcastPorts[] = {15000, 14999, 15002, 15003};
inline constexpr int kDiscoveryLength = 8;
inline constexpr int kSwitchLength = 24;

// What the service reports of the board.
struct BoardStates {
    int power1 = 0;  // output state bytes, 0 off
    int power2 = 0;
    bool input1On = false;
    bool input2On = false;

    friend bool operator==(const BoardStates&, const BoardStates&) = default;
};

// "00-1A-2B-3C-4D-5E" from six address bytes.
QString MacText(const unsigned char bytes[6]);
// The twelve hex digits of a MAC text without its dashes, and the last six.
QByteArray DeviceDigits(const QString& macText);

// Standard Base64 with "=" fill.
QByteArray EncodeBase64(const QByteArray& source);

// Form A ends with a comma after the user name (ports 15000, 14999); form B
// does not (15002, 15003).
enum class StatusForm { A, B };
QByteArray StatusRecord(const QString& macText, const BoardStates& states, const QString& userName,
                        StatusForm form);
QByteArray CredentialRecord(const QString& macText, const QString& userName,
                            const QString& password);
QByteArray ChangeNotification(const QString& macText, const BoardStates& states,
                              const QString& userName);
StatusForm FormForPort(int port);

bool IsDiscoveryRequest(const QByteArray& datagram);
// The switch command for this board as a peer sends it.
QByteArray SwitchCommand(const QString& macText, bool power1, bool power2);
// For a switch command naming this board exactly: the new states of Power1
// and Power2.
struct SwitchTo {
    bool power1;
    bool power2;
};
std::optional<SwitchTo> MatchSwitchCommand(const QByteArray& datagram, const QString& macText);

// What the service does with one datagram taken from its listener.
struct RequestAction {
    bool discovery = false;        // answer with status and credential records
    bool readBack = false;         // any 24-byte datagram: read both outputs back
    std::optional<SwitchTo> to;    // an exact switch command: switch first
};
RequestAction ReadRequest(const QByteArray& datagram, const QString& macText);

// A record as a peer reads it back: status (either form) or change
// notification. Nothing for anything else.
struct StatusReport {
    QByteArray deviceDigits;
    BoardStates states;
    QString userName;
    bool change = false;  // a change notification
};
std::optional<StatusReport> ParseStatus(const QByteArray& record);
// A status record or change notification read from its fixed fields, as a
// peer does that listens on a port of the given form (FormForPort; change
// notifications are always of form B). The user name is everything after the
// fields before it, commas included; in form A the closing comma is dropped.
// It is cut when the record filled all 60 bytes and the name ran to their end
// (in form A: without its closing comma): the name may go on beyond what the
// record holds. One-digit states leave room for 11 bytes of it in a status
// record (12 fill it) and for 9 in a change notification (10 fill it).
struct StatusFields {
    StatusReport report;
    bool userCut = false;
};
std::optional<StatusFields> ReadStatusFields(const QByteArray& record, StatusForm form);

// A credential record: device digits and the decoded "user:password".
struct CredentialReport {
    QByteArray deviceDigits;
    QString login;
};
std::optional<CredentialReport> ParseCredential(const QByteArray& record);

} // namespace quorvel::remote
