/*
 * Turns a leading decimal number into an int by gathering digits in a wider type under a cap.
 */
#include "core/DecimalText.h"

#include <limits>

namespace quorvel {

int ReadDecimal(QStringView text)
{
    qsizetype i = 0;
    while (i < text.size() && text[i].isSpace())
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+'))
        negative = text[i++] == u'-';
    long long value = 0;
    // One above the largest int, so -2147483648 comes out exact; 99999999999 stops here and
    // returns 2147483647.
    constexpr long long kLimit = std::numeric_limits<int>::max() + 1LL;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i)
        value = std::min(value * 10 + (text[i].unicode() - u'0'), kLimit);
    if (negative)
        return static_cast<int>(-value);
    return static_cast<int>(std::min<long long>(value, std::numeric_limits<int>::max()));
}

} // namespace quorvel
