#pragma once

#include <QString>

namespace quorvel {

// A tooltip shows rich text when the text looks like markup: a name such as
// "<b>pump</b>" or a message that quotes one is shown as typed, escaped
// inside a paragraph that keeps its spaces.
QString PlainToolTip(const QString& text);

} // namespace quorvel
