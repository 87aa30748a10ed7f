#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace quorvel {

// What an input does to an output ([Inputs] link1, link2).
enum class LinkMode {
    None,    // nothing
    Follow,  // the output is on while the input is on
    Toggle,  // each off-to-on edge of the input switches the output over
};

struct InputLink {
    LinkMode mode = LinkMode::None;
    int output = 0;  // 1 (Power1) or 2 (Power2); 0 with LinkMode::None

    friend bool operator==(const InputLink&, const InputLink&) = default;
};

struct InputLinksRead {
    InputLink links[2];  // Input1, Input2
    // One line for each key whose value is not known; that input is linked
    // to nothing.
    QStringList problems;
};

// "none" or empty, "follow1", "follow2", "toggle1", "toggle2", in any case and
// with blanks around; nothing for any other word.
std::optional<InputLink> ParseInputLink(const QString& value);

// Section [Inputs] of the settings file: link1, link2.
InputLinksRead ReadInputLinks(const QString& settingsPath);

} // namespace quorvel
