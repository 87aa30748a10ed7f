/*
 * Changes the web password and tokens kept in the settings file. RunWebCommand first checks that
 * the file can be used, then passes its path to the function for the chosen mode. Passwords and
 * tokens are handed to the settings writers only as hashes, so a new token is printed at the
 * moment it is made. Failures end in Refuse, whose result becomes the exit status.
 */
#include "app/WebCommands.h"

#include "app/ConsoleLine.h"

#include "net/WebSecrets.h"
#include "settings/HttpSettings.h"
#include "settings/ProfileFile.h"
#include "settings/Settings.h"

#include <cstdio>
#include <optional>
#include <string>

#include <termios.h>
#include <unistd.h>

namespace quorvel {
namespace {

// Longer lines are refused whole rather than cut.
constexpr size_t kMaxLine = 4096;

int Refuse(const QString& message)
{
    return RefuseCommand(QStringLiteral("quorvel: ") + message);
}

// One line of standard input without its line end; nullopt at its end
// before any character or when the line is too long.
std::optional<QString> ReadLine()
{
    std::string line;
    int c = 0;
    while ((c = std::getchar()) != EOF && c != '\n') {
        // The limit counts bytes before decoding, a carriage return included: 4096 pass, and one
        // more refuses the line.
        if (line.size() >= kMaxLine)
            return std::nullopt;
        line.push_back(char(c));
    }
    // Text that ends without a newline still counts as a line; an empty line gives an empty
    // string, not nullopt.
    if (c == EOF && line.empty())
        return std::nullopt;
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return QString::fromUtf8(line.data(), qsizetype(line.size()));
}

// A line typed at the terminal without showing it.
std::optional<QString> AskHidden(const char* prompt)
{
    std::fputs(prompt, stderr);
    std::fflush(stderr);
    termios shown{};
    // Failure here means there is no terminal on standard input, so no echo to switch off or
    // restore.
    const bool terminal = ::tcgetattr(STDIN_FILENO, &shown) == 0;
    if (terminal) {
        termios hidden = shown;
        hidden.c_lflag &= ~tcflag_t(ECHO);
        // ECHONL still echoes the Enter key, so the next output starts on a fresh line.
        hidden.c_lflag |= ECHONL;
        ::tcsetattr(STDIN_FILENO, TCSANOW, &hidden);
    }
    std::optional<QString> line = ReadLine();
    if (terminal)
        ::tcsetattr(STDIN_FILENO, TCSANOW, &shown);
    return line;
}

// Piped input is one line, taken without a prompt or a repeat. At a terminal, a first entry that
// PasswordRefusal rejects is returned as it is, and SetPassword then reports the reason.
std::optional<QString> ReadNewPassword(QString* why)
{
    if (!::isatty(STDIN_FILENO)) {
        std::optional<QString> line = ReadLine();
        if (!line)
            *why = QStringLiteral("no password on standard input");
        return line;
    }
    const std::optional<QString> first = AskHidden("New web password: ");
    if (!first) {
        *why = QStringLiteral("no password typed");
        return std::nullopt;
    }
    // Asked twice only when the first one would be taken.
    if (!web::PasswordRefusal(*first).isEmpty())
        return first;
    const std::optional<QString> second = AskHidden("The same again: ");
    // A second read that gave nothing differs from the first too, so it also ends here.
    if (second != first) {
        *why = QStringLiteral("the two passwords differ; nothing was changed");
        return std::nullopt;
    }
    return first;
}

// The token name as the file spells it, when one of that name (in any case)
// exists.
std::optional<QString> KnownToken(const QString& file, const QString& name)
{
    for (const QString& known : ReadHttpSettings(file).tokenHashes.keys()) {
        // Asked for "backup" when the file has "Backup", this answers "Backup".
        if (known.compare(name, Qt::CaseInsensitive) == 0)
            return known;
    }
    return std::nullopt;
}

QString NotWritten(const QString& file)
{
    return QStringLiteral("the settings file %1 could not be written").arg(file);
}

int SetPassword(const QString& file)
{
    QString why;
    const std::optional<QString> password = ReadNewPassword(&why);
    if (!password)
        return Refuse(why);
    if (const QString refusal = web::PasswordRefusal(*password); !refusal.isEmpty())
        return Refuse(refusal);
    const QString hash = web::HashPassword(*password);
    // An empty hash stops here, before the stored one is replaced.
    if (hash.isEmpty())
        return Refuse(QStringLiteral("the password could not be hashed"));
    if (!WriteHttpPasswordHash(file, hash))
        return Refuse(NotWritten(file));
    return kExitDone;
}

int MakeToken(const QString& file, const QString& name)
{
    if (!ValidTokenName(name))
        return Refuse(QStringLiteral("a token name is 1 to 64 of A-Z a-z 0-9 _ . - (not \"%1\")").arg(name));
    if (const std::optional<QString> known = KnownToken(file, name))
        return Refuse(QStringLiteral("a token named %1 exists; revoke it first with --web-token-revoke %1")
                          .arg(*known));
    const QString token = web::NewToken();
    // The hash is stored before the token is printed, so a failed write never shows a token that
    // was not saved.
    if (!WriteHttpTokenHash(file, name, web::TokenHash(token)))
        return Refuse(NotWritten(file));
    PrintLine(stdout, token);
    return kExitDone;
}

int RevokeToken(const QString& file, const QString& name)
{
    const std::optional<QString> known = ValidTokenName(name) ? KnownToken(file, name) : std::nullopt;
    if (!known)
        return Refuse(QStringLiteral("no web token named \"%1\"").arg(name));
    // Removal uses the spelling in the file, which may differ in case from the one typed.
    if (!RemoveHttpToken(file, *known))
        return Refuse(NotWritten(file));
    return kExitDone;
}

} // namespace

int RunWebCommand(const CommandLine& line, const FileLocations& files)
{
    const QString file = SettingsFilePath(files);
    // The three checks come before the mode is looked at, so nobody types a password for a file
    // already found unusable.
    if (const QString refused = CannotUseFile(file); !refused.isEmpty())
        return Refuse(refused);
    if (const QString why = PrepareSettingsFolder(files); !why.isEmpty())
        return Refuse(why);
    if (const QString refused = CProfileFile(file).Refusal(); !refused.isEmpty())
        return Refuse(refused);
    switch (line.mode) {
    case CommandLine::Mode::SetWebPassword:
        return SetPassword(file);
    case CommandLine::Mode::WebToken:
        return MakeToken(file, line.webTokenName);
    case CommandLine::Mode::WebTokenRevoke:
        return RevokeToken(file, line.webTokenName);
    default:
        return Refuse(QStringLiteral("not a web command"));
    }
}

} // namespace quorvel
