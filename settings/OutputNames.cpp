#include "settings/OutputNames.h"

#include "settings/ProfileFile.h"

namespace quorvel {
namespace {

// Room for a name of kMaxChars after blanks and controls are taken out.
constexpr int kReadChars = 1024;

bool Dropped(char32_t c)
{
    // C0, DEL and C1 controls, and the line and paragraph separators that
    // break a line as well as a newline does.
    return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029;
}

} // namespace

QString PointNames::OutputNamed(const QString& fixed) const
{
    if (fixed == QLatin1String("Power1"))
        return outputs[0];
    if (fixed == QLatin1String("Power2"))
        return outputs[1];
    return {};
}

QString CleanPointName(const QString& typed, const QString& fallback)
{
    QString kept;
    kept.reserve(typed.size());
    for (const char32_t c : typed.toUcs4()) {
        if (!Dropped(c))
            kept += QString::fromUcs4(&c, 1);
    }
    kept = kept.trimmed();
    // Cut by whole characters: a surrogate pair is never split.
    const QList<uint> chars = kept.toUcs4();
    if (chars.size() > PointNames::kMaxChars)
        kept = QString::fromUcs4(reinterpret_cast<const char32_t*>(chars.constData()),
                                 PointNames::kMaxChars)
                   .trimmed();
    return kept.isEmpty() ? fallback : kept;
}

PointNames ReadPointNames(const QString& filePath)
{
    PointNames names;
    const CProfileFile file(filePath);
    auto read = [&file](const char* section, int number, QString& name) {
        name = CleanPointName(file.ReadString(QLatin1String(section),
                                              QStringLiteral("name%1").arg(number), {}, kReadChars),
                              name);
    };
    for (int i = 0; i < 2; ++i) {
        read("Outputs", i + 1, names.outputs[i]);
        read("Inputs", i + 1, names.inputs[i]);
    }
    return names;
}

QString NameWithFixed(const QString& name, const QString& fixed)
{
    return name == fixed ? fixed : QStringLiteral("%1 (%2)").arg(name, fixed);
}

} // namespace quorvel
