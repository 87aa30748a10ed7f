/*
 * Asks an already running program over HTTP to switch an output on for a number of seconds, and
 * turns its answer into one printed line and an exit status. The address is settled first, then
 * the token, so a start that lacks either ends before a request is sent. The answer's failure kind
 * then picks the wording of the refusal.
 */
#include "app/PulseCommand.h"

#include "app/ConsoleLine.h"

#include "net/ApiClient.h"
#include "settings/HttpSettings.h"
#include "settings/Settings.h"

#include <QJsonArray>
#include <QSslCertificate>

#include <cstdio>
#include <cstdlib>

namespace quorvel {
namespace {

int Refuse(const QString& message)
{
    return RefuseCommand(QStringLiteral("quorvel: --pulse: ") + message);
}

// The name the program gives the output, from its answer.
QString OutputName(const QJsonObject& state, int output)
{
    // Outputs count from 1 and the JSON array from 0, so output 2 reads element 1. A missing
    // array, element or name reads as an empty string in Qt's JSON classes, and the result is then
    // "Power2".
    const QString name =
        state.value(QLatin1String("outputs")).toArray().at(output - 1).toObject().value(QLatin1String("name")).toString();
    return name.isEmpty() ? QStringLiteral("Power%1").arg(output) : name;
}

} // namespace

int RunPulseCommand(const CommandLine& line, const FileLocations& files)
{
    const QString file = SettingsFilePath(files);
    const HttpSettings http = ReadHttpSettings(file);
    QString url = line.url;
    // The enabled switch and the listen address matter only without --url; a given address is used
    // even when the settings have the web server off.
    if (url.isEmpty()) {
        if (!http.enabled)
            return Refuse(QStringLiteral("the web server is off in %1 ([HTTP] enabled=0); turn it on, or "
                                         "give --url").arg(file));
        url = LocalApiUrl(http);
        if (url.isEmpty())
            return Refuse(QStringLiteral("[HTTP] listen=%1 in %2 names no fixed port; give --url")
                              .arg(http.listen, file));
    }
    QString why;
    if (!CApiClient::ValidBase(QUrl(url), &why))
        return Refuse(QStringLiteral("--url %1: %2").arg(url, why));

    QString token = line.token;
    // A token on the command line wins over the environment. An unset variable reads as empty, so
    // both cases end in the one refusal below.
    if (token.isEmpty())
        token = QString::fromLocal8Bit(qgetenv(kApiTokenVariable));
    if (token.isEmpty())
        return Refuse(QStringLiteral("no API token: make one with quorvel --web-token NAME, then give it "
                                     "with --token TOKEN or in the environment variable %1")
                          .arg(QLatin1String(kApiTokenVariable)));

    CApiClient client{QUrl(url), token};
    // The program's own certificate, often self-signed, is trusted here.
    if (http.Tls() && line.url.isEmpty())
        client.TrustCertificates(QSslCertificate::fromPath(http.tlsCert));
    const ApiAnswer answer = client.Pulse(line.pulseOutput, line.pulseSeconds);
    switch (answer.failure) {
    case ApiAnswer::Failure::None:
        PrintLine(stdout, QStringLiteral("%1: on for %2 s").arg(OutputName(answer.state, line.pulseOutput))
                              .arg(line.pulseSeconds));
        return 0;
    case ApiAnswer::Failure::NotReached:
        return Refuse(answer.error + QStringLiteral(" (is quorvel running, with its web page on?)"));
    case ApiAnswer::Failure::TokenRefused:
        return Refuse(answer.error + QStringLiteral(": make a token with quorvel --web-token NAME"));
    case ApiAnswer::Failure::Refused:
        if (answer.status == 409)
            return Refuse(QStringLiteral("the program has no board open: ") + answer.error);
        return Refuse(answer.error);
    // These two leave the switch and reach the last return, which passes the client's own error
    // text on unchanged.
    case ApiAnswer::Failure::TimedOut:
    case ApiAnswer::Failure::BadAnswer:
        break;
    }
    return Refuse(answer.error);
}

} // namespace quorvel
