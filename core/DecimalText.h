#pragma once

#include <QStringView>

namespace quorvel {

// Reads a decimal number from text typed or stored by people: leading blanks
// are skipped, an optional sign is taken, and reading stops at the first
// character that is not a digit. An empty or digit-less text reads as 0;
// values beyond the range of int are held at its limits.
int ReadDecimal(QStringView text);

} // namespace quorvel
