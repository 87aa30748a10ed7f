/*
 * Escapes text only when Qt may read it as markup; plain text would show entities.
 */
#include "widgets/PlainToolTip.h"

#include <QTextDocument>

namespace quorvel {

QString PlainToolTip(const QString& text)
{
    if (!Qt::mightBeRichText(text))
        return text;
    return QStringLiteral("<p style=\"white-space:pre\">%1</p>").arg(text.toHtmlEscaped());
}

} // namespace quorvel
