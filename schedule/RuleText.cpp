/*
 * Translates rules between RepeatRule and the forms people and programs exchange: short words such
 * as "sunset-30" or "mon,wed", a tab-separated line, and a JSON object. The Parse functions return
 * false on bad input and write their result only on success. RuleFromJson is built on them, so
 * JSON and plain text accept the same words, and it ends with RuleProblem, the check that storing
 * a rule makes too. In the other direction RuleLine and RuleToJson share the same text writers,
 * whose output for a valid rule the parsers read back.
 */
#include "schedule/RuleText.h"

#include "schedule/RuleStore.h"

#include <QJsonArray>
#include <QJsonValue>
#include <QRegularExpression>
#include <QTime>

namespace quorvel {
namespace {

// The position of a word is its bit in the weekday mask: "mon" is bit 0 and "sun" bit 6. Hence
// 0x1f, the five low bits, for Monday to Friday, and 0x60, bits 5 and 6, for the weekend.
constexpr const char* kDayWords[] = {"mon", "tue", "wed", "thu", "fri", "sat", "sun"};
constexpr uint8_t kMondayToFriday = 0x1f;
constexpr uint8_t kSaturdaySunday = 0x60;
constexpr char kDateFormat[] = "yyyy-MM-dd";

QString Key(const char* name)
{
    return QString::fromLatin1(name);
}

} // namespace

// Tries the clock form, then the sun form. On success it sets the anchor and both time fields,
// clearing the one not in use, so nothing is left over from an earlier value of rule.
bool ParseRuleWhen(const QString& text, RepeatRule* rule, QString* error)
{
    // Hours need two digits: "07:30" matches and "7:30" does not. The pattern lets 24:00 through
    // to the range check below, which gives a more exact message.
    static const QRegularExpression clock(QStringLiteral("^(\\d{2}):(\\d{2})(?::(\\d{2}))?$"));
    static const QRegularExpression sun(
        QStringLiteral("^(sunrise|sunset|dawn|dusk)(?:([+-])(\\d{1,4}))?$"),
        QRegularExpression::CaseInsensitiveOption);
    if (const QRegularExpressionMatch m = clock.match(text); m.hasMatch()) {
        const int hour = m.captured(1).toInt(), minute = m.captured(2).toInt();
        const int second = m.captured(3).isEmpty() ? 0 : m.captured(3).toInt();
        if (hour > 23 || minute > 59 || second > 59) {
            *error = QStringLiteral("WHEN \"%1\" is not a time of day (00:00 to 23:59:59)").arg(text);
            return false;
        }
        rule->anchor = RuleAnchor::Clock;
        // "07:30" gives 7 * 3600 + 30 * 60 = 27000.
        rule->secondOfDay = hour * 3600 + minute * 60 + second;
        rule->offsetMinutes = 0;
        return true;
    }
    if (const QRegularExpressionMatch m = sun.match(text); m.hasMatch()) {
        // At most four digits match, so toInt cannot overflow; 0720 and 720 are both taken, 721 is
        // refused below.
        const int offset = m.captured(3).isEmpty() ? 0 : m.captured(3).toInt();
        if (offset > kMaxRuleOffsetMinutes) {
            *error = QStringLiteral("The offset of WHEN \"%1\" must lie between -%2 and %2 minutes")
                         .arg(text)
                         .arg(kMaxRuleOffsetMinutes);
            return false;
        }
        // The pattern ignores case but AnchorFromWord does not, hence toLower. The result needs no
        // check, as the pattern admits only words from its list.
        AnchorFromWord(m.captured(1).toLower(), &rule->anchor);
        rule->offsetMinutes = m.captured(2) == QLatin1String("-") ? -offset : offset;
        rule->secondOfDay = 0;
        return true;
    }
    *error = QStringLiteral("WHEN must be HH:MM, HH:MM:SS, or sunrise, sunset, dawn or dusk with "
                            "an optional offset in minutes (e.g. sunset-30), not \"%1\"")
                 .arg(text);
    return false;
}

// Clock times are written with seconds, so a rule entered as "07:30" reads "07:30:00".
QString RuleWhenText(const RepeatRule& rule)
{
    if (rule.anchor == RuleAnchor::Clock) {
        const int s = rule.secondOfDay;
        return QStringLiteral("%1:%2:%3")
            .arg(s / 3600, 2, 10, QLatin1Char('0'))
            .arg(s / 60 % 60, 2, 10, QLatin1Char('0'))
            .arg(s % 60, 2, 10, QLatin1Char('0'));
    }
    QString text = QString::fromLatin1(AnchorWord(rule.anchor));
    // A positive offset needs its plus sign added, while a negative number brings its own minus:
    // -30 gives "sunset-30". An offset of 0 leaves the bare word.
    if (rule.offsetMinutes > 0)
        text += QStringLiteral("+%1").arg(rule.offsetMinutes);
    else if (rule.offsetMinutes < 0)
        text += QString::number(rule.offsetMinutes);
    return text;
}

bool ParseRuleDays(const QString& text, uint8_t* weekdays, QString* error)
{
    const QString lower = text.trimmed().toLower();
    if (lower == QLatin1String("daily")) {
        *weekdays = kEveryWeekday;
        return true;
    }
    if (lower == QLatin1String("weekdays")) {
        *weekdays = kMondayToFriday;
        return true;
    }
    if (lower == QLatin1String("weekends")) {
        *weekdays = kSaturdaySunday;
        return true;
    }
    // Days are joined by OR, so "mon,wed" gives 1 | 4 = 5 and a repeated day changes nothing. An
    // empty word matches no day, which refuses an empty text and a trailing comma; "daily" and its
    // like are refused inside a list.
    uint8_t mask = 0;
    for (const QString& word : lower.split(u',')) {
        int day = 0;
        while (day < 7 && word.trimmed() != QLatin1String(kDayWords[day]))
            ++day;
        if (day == 7) {
            *error = QStringLiteral("DAYS must be daily, weekdays, weekends or a comma list of "
                                    "mon,tue,wed,thu,fri,sat,sun, not \"%1\"")
                         .arg(text);
            return false;
        }
        mask |= uint8_t(1u << day);
    }
    *weekdays = mask;
    return true;
}

QStringList RuleDayWords(uint8_t weekdays)
{
    QStringList words;
    for (int day = 0; day < 7; ++day) {
        if (weekdays & (1u << day))
            words << QString::fromLatin1(kDayWords[day]);
    }
    return words;
}

// Groups that have a word of their own are named by it, other masks are listed from Monday on. A
// mask of 0 gives an empty text, which ParseRuleDays does not take.
QString RuleDaysText(uint8_t weekdays)
{
    if (weekdays == kEveryWeekday)
        return QStringLiteral("daily");
    if (weekdays == kMondayToFriday)
        return QStringLiteral("weekdays");
    if (weekdays == kSaturdaySunday)
        return QStringLiteral("weekends");
    return RuleDayWords(weekdays).join(u',');
}

bool ParseRuleDate(const QString& text, QDate* date)
{
    const QDate read = QDate::fromString(text, QLatin1String(kDateFormat));
    // Comparing with the text written back refuses input that was parsed but is not in the exact
    // padded form. An impossible day such as 30 February is already invalid.
    if (!read.isValid() || read.toString(QLatin1String(kDateFormat)) != text)
        return false;
    *date = read;
    return true;
}

QString RuleDateText(const QDate& date)
{
    return date.toString(QLatin1String(kDateFormat));
}

// Outputs are numbered from 0 inside a rule and from 1 in text: "Power1" is 0, "Power2" is 1.
bool ParseRuleOutput(const QString& text, int* output)
{
    for (int i = 0; i < 2; ++i) {
        if (text.compare(QStringLiteral("Power%1").arg(i + 1), Qt::CaseInsensitive) == 0) {
            *output = i;
            return true;
        }
    }
    return false;
}

bool ParseRuleState(const QString& text, bool* on)
{
    if (text.compare(QLatin1String("ON"), Qt::CaseInsensitive) == 0)
        *on = true;
    else if (text.compare(QLatin1String("OFF"), Qt::CaseInsensitive) == 0)
        *on = false;
    else
        return false;
    return true;
}

QString RuleOutputText(int output)
{
    return QStringLiteral("Power%1").arg(output + 1);
}

// Ten fields split by tabs, with "-" for a missing date and for no catch-up, so the positions stay
// fixed. The name comes last and may be empty.
QString RuleLine(const RepeatRule& rule)
{
    auto date = [](const std::optional<QDate>& d) { return d ? RuleDateText(*d) : QStringLiteral("-"); };
    return QStringList{QString::number(rule.id),
                       RuleOutputText(rule.output),
                       rule.on ? QStringLiteral("ON") : QStringLiteral("OFF"),
                       RuleWhenText(rule),
                       RuleDaysText(rule.weekdays),
                       date(rule.firstDate),
                       date(rule.lastDate),
                       rule.enabled ? QStringLiteral("enabled") : QStringLiteral("disabled"),
                       rule.catchUp ? QStringLiteral("catch-up") : QStringLiteral("-"),
                       rule.name}
        .join(u'\t');
}

// Gives the time twice, as "when" and as "anchor" with "time" or "offset"; RuleFromJson takes
// either and prefers "when". The id goes out as a double, exact up to 2^53.
QJsonObject RuleToJson(const RepeatRule& rule)
{
    auto date = [](const std::optional<QDate>& d) {
        return d ? QJsonValue(RuleDateText(*d)) : QJsonValue(QJsonValue::Null);
    };
    QJsonObject object{{Key("id"), double(rule.id)},
                       {Key("output"), RuleOutputText(rule.output)},
                       {Key("state"), rule.on ? QStringLiteral("ON") : QStringLiteral("OFF")},
                       {Key("when"), RuleWhenText(rule)},
                       {Key("anchor"), QString::fromLatin1(AnchorWord(rule.anchor))},
                       {Key("weekdays"), QJsonArray::fromStringList(RuleDayWords(rule.weekdays))},
                       {Key("first"), date(rule.firstDate)},
                       {Key("last"), date(rule.lastDate)},
                       {Key("enabled"), rule.enabled},
                       {Key("catchUp"), rule.catchUp},
                       {Key("name"), rule.name}};
    if (rule.anchor == RuleAnchor::Clock)
        object.insert(Key("time"), RuleWhenText(rule));
    else
        object.insert(Key("offset"), rule.offsetMinutes);
    return object;
}

// Fills a local rule and copies it over only when everything has passed, so a failure leaves the
// caller's rule as it was. Success replaces the whole rule: fields not read from the object, such
// as id and lastRun, come out at RepeatRule's defaults.
bool RuleFromJson(const QJsonObject& object, RepeatRule* rule, QString* error)
{
    RepeatRule read;
    auto fail = [error](const QString& why) {
        *error = why;
        return false;
    };
    auto text = [&object](const char* key) { return object.value(Key(key)).toString(); };
    // toString() gives an empty text for a value of another type, so the type is tested first.
    if (!object.value(Key("output")).isString() || !ParseRuleOutput(text("output"), &read.output))
        return fail(QStringLiteral("\"output\" must be \"Power1\" or \"Power2\""));
    if (!object.value(Key("state")).isString() || !ParseRuleState(text("state"), &read.on))
        return fail(QStringLiteral("\"state\" must be \"ON\" or \"OFF\""));

    QString why;
    if (object.contains(Key("when"))) {
        // why stays empty when the value is not a string, because the parser was not called; the
        // general message is used then.
        if (!object.value(Key("when")).isString() || !ParseRuleWhen(text("when"), &read, &why))
            return fail(why.isEmpty() ? QStringLiteral("\"when\" must be a text") : why);
    } else if (object.value(Key("anchor")).isString()) {
        if (!AnchorFromWord(text("anchor"), &read.anchor))
            return fail(QStringLiteral("\"anchor\" must be time, sunrise, sunset, dawn or dusk"));
        if (read.anchor == RuleAnchor::Clock) {
            // "time" is parsed into a rule of its own because ParseRuleWhen also accepts sun
            // words: "time": "sunset" parses, and the anchor test then refuses it.
            RepeatRule timed;
            if (!object.value(Key("time")).isString() || !ParseRuleWhen(text("time"), &timed, &why) ||
                timed.anchor != RuleAnchor::Clock)
                return fail(QStringLiteral("\"time\" must be HH:MM or HH:MM:SS"));
            read.secondOfDay = timed.secondOfDay;
        } else {
            const QJsonValue offset = object.value(Key("offset"));
            // toInt() gives 0 for a number that is not whole or does not fit an int, so 1.5
            // compares unequal and is refused. A missing offset counts as 0. The range is left to
            // RuleProblem: 900 passes here and fails there.
            if (!offset.isUndefined() &&
                (!offset.isDouble() || offset.toDouble() != double(offset.toInt())))
                return fail(QStringLiteral("\"offset\" must be a whole number of minutes"));
            read.offsetMinutes = offset.toInt();
        }
    } else {
        return fail(QStringLiteral("A rule needs \"when\" (e.g. \"07:30\" or \"sunset-30\")"));
    }

    // Missing or null days keep the default of RepeatRule, which RuleProblem still checks.
    const QJsonValue days = object.value(Key("weekdays"));
    if (days.isString()) {
        if (!ParseRuleDays(days.toString(), &read.weekdays, &why))
            return fail(why);
    } else if (days.isArray()) {
        QStringList words;
        for (const QJsonValue& day : days.toArray()) {
            if (!day.isString())
                return fail(QStringLiteral("\"weekdays\" must hold day words: mon, tue, ..., sun"));
            words << day.toString();
        }
        if (words.isEmpty())
            return fail(QStringLiteral("A rule needs at least one weekday"));
        // Joined with commas, the array goes through the same parser as a text, so ["mon", "wed"]
        // equals "mon,wed". The empty array is caught earlier to give it a clearer message.
        if (!ParseRuleDays(words.join(u','), &read.weekdays, &why))
            return fail(why);
    } else if (!days.isUndefined() && !days.isNull()) {
        return fail(QStringLiteral("\"weekdays\" must be an array of day words or a text"));
    }

    for (const auto& [key, date] : {std::pair{"first", &read.firstDate}, std::pair{"last", &read.lastDate}}) {
        const QJsonValue value = object.value(Key(key));
        if (value.isUndefined() || value.isNull())
            continue;
        QDate parsed;
        if (!value.isString() || !ParseRuleDate(value.toString(), &parsed))
            return fail(QStringLiteral("\"%1\" must be null or a date as yyyy-MM-dd").arg(Key(key)));
        *date = parsed;
    }
    for (const auto& [key, flag] : {std::pair{"enabled", &read.enabled}, std::pair{"catchUp", &read.catchUp}}) {
        const QJsonValue value = object.value(Key(key));
        if (value.isUndefined())
            continue;
        // Unlike the dates above, where null means no bound, null is refused for a flag.
        if (!value.isBool())
            return fail(QStringLiteral("\"%1\" must be true or false").arg(Key(key)));
        *flag = value.toBool();
    }
    const QJsonValue name = object.value(Key("name"));
    if (!name.isUndefined() && !name.isNull() && !name.isString())
        return fail(QStringLiteral("\"name\" must be a text"));
    read.name = name.toString();
    // Catches what the single fields cannot show, such as a first date after the last, besides an
    // offset out of range and an unfit name.
    if (const QString problem = RuleProblem(read); !problem.isEmpty())
        return fail(problem);
    *rule = read;
    return true;
}

} // namespace quorvel
