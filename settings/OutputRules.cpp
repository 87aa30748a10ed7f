/*
 * Reads the power-on rule of both outputs and the interlock from [Outputs]. An unknown word does
 * not stop the reading: the key falls back to its default and adds a line to problems, so several
 * mistakes are reported together.
 */
#include "settings/OutputRules.h"

#include "settings/ProfileFile.h"

namespace quorvel {
namespace {

const QString kSection = QStringLiteral("Outputs");
constexpr int kValueChars = 64;

} // namespace

OutputRulesRead ReadOutputRules(const QString& settingsPath)
{
    const CProfileFile file(settingsPath);
    OutputRulesRead result;
    for (int i = 0; i < 2; ++i) {
        const QString key = QStringLiteral("power_on%1").arg(i + 1);
        const QString value = file.ReadString(kSection, key, {}, kValueChars).trimmed();
        // Only the copy used for comparing is lowered: "OFF" is accepted as off, and a problem
        // line still quotes the value as typed.
        const QString word = value.toLower();
        PowerOn& to = result.rules.powerOn[i];
        if (word.isEmpty() || word == u"keep")
            to = PowerOn::Keep;
        else if (word == u"off")
            to = PowerOn::Off;
        else if (word == u"on")
            to = PowerOn::On;
        else if (word == u"last")
            to = PowerOn::Last;
        else
            result.problems << QStringLiteral("Outputs setting %1=%2 is not keep, off, on or last; keep applies")
                                   .arg(key, value);
    }
    const QString interlock = file.ReadString(kSection, QStringLiteral("interlock"), {}, kValueChars).trimmed();
    // Just "1" turns the interlock on. "yes" leaves it off and is reported; an empty or missing
    // value leaves it off silently.
    result.rules.interlock = interlock == u"1";
    if (!interlock.isEmpty() && interlock != u"0" && interlock != u"1")
        result.problems << QStringLiteral("Outputs setting interlock=%1 is not 0 or 1; no interlock applies")
                               .arg(interlock);
    return result;
}

} // namespace quorvel
