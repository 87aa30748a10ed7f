/*
 * Writes a command's one-line answers to a C stream; a refusal goes to standard error and yields
 * the failing status.
 */
#include "app/ConsoleLine.h"

#include <QByteArray>

namespace quorvel {

void PrintLine(std::FILE* stream, const QString& text)
{
    const QByteArray bytes = text.toLocal8Bit() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

int RefuseCommand(const QString& message)
{
    PrintLine(stderr, message);
    return kExitRefused;
}

} // namespace quorvel
