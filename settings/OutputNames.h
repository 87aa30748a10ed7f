#pragma once

#include <QString>

namespace quorvel {

// The names people give the two outputs ([Outputs] name1, name2) and the two
// inputs ([Inputs] name1, name2): free texts shown beside the fixed ones
// (tooltips, the JSON API, Home Assistant, the schedule listing). They are
// read once at start.
struct PointNames {
    static constexpr int kMaxChars = 64;

    QString outputs[2] = {QStringLiteral("Power1"), QStringLiteral("Power2")};
    QString inputs[2] = {QStringLiteral("Input1"), QStringLiteral("Input2")};

    // The name of the output the schedule spells "Power1" or "Power2";
    // empty for any other word.
    QString OutputNamed(const QString& fixed) const;
};

// A name as typed, made safe to show anywhere (one line, no terminal
// controls, a tab-separated listing kept whole): blanks around it trimmed,
// control characters dropped, cut to kMaxChars characters. Empty, or nothing
// left, gives fallback.
QString CleanPointName(const QString& typed, const QString& fallback);

// The names from the settings file; defaults where a key is missing.
PointNames ReadPointNames(const QString& filePath);

// "Kitchen pump (Power1)", or just "Power1" when the name is the fixed one.
QString NameWithFixed(const QString& name, const QString& fixed);

} // namespace quorvel
