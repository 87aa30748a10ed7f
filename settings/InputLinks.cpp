/*
 * Turns the words of link1 and link2 into link modes and output numbers. ParseInputLink keeps "no
 * link" apart from "not understood": the first is an InputLink with mode None, the second is
 * nullopt, for which ReadInputLinks adds a problem line and leaves the entry at its default.
 */
#include "settings/InputLinks.h"

#include "settings/ProfileFile.h"

namespace quorvel {
namespace {

const QString kSection = QStringLiteral("Inputs");
constexpr int kValueChars = 64;

} // namespace

std::optional<InputLink> ParseInputLink(const QString& value)
{
    const QString word = value.trimmed().toLower();
    if (word.isEmpty() || word == u"none")
        return InputLink{};
    for (const auto& [prefix, mode] : {std::pair(QStringLiteral("follow"), LinkMode::Follow),
                                       std::pair(QStringLiteral("toggle"), LinkMode::Toggle)}) {
        // The whole word must match: "Toggle2" is lowered and found at Toggle with output 2, while
        // "follow12" matches none of the four words.
        for (int output : {1, 2}) {
            if (word == prefix + QString::number(output))
                return InputLink{mode, output};
        }
    }
    return std::nullopt;
}

InputLinksRead ReadInputLinks(const QString& settingsPath)
{
    const CProfileFile file(settingsPath);
    InputLinksRead result;
    for (int i = 0; i < 2; ++i) {
        const QString key = QStringLiteral("link%1").arg(i + 1);
        const QString value = file.ReadString(kSection, key, {}, kValueChars).trimmed();
        if (const std::optional<InputLink> link = ParseInputLink(value))
            result.links[i] = *link;
        else
            result.problems << QStringLiteral("Inputs setting %1=%2 is not none, follow1, follow2, "
                                              "toggle1 or toggle2; none applies")
                                   .arg(key, value);
    }
    return result;
}

} // namespace quorvel
