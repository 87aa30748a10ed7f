/*
 * Lists, adds, deletes, enables and disables the repeating rules of the schedule database, one
 * operation for each run. The dispatcher at the end picks the operation from the mode. The
 * operations that write check their words before they open the database, so a mistyped command
 * leaves it untouched. The rule store works on the schedule store's connection, so the schedule
 * store is opened first. Results go to standard output, while refusals and warnings go elsewhere,
 * so that a script can read the results.
 */
#include "app/RuleCommands.h"

#include "app/ConsoleLine.h"
#include "app/ScheduleDatabase.h"
#include "schedule/RuleStore.h"
#include "schedule/RuleText.h"
#include "schedule/ScheduleStore.h"
#include "schedule/SunEvents.h"
#include "settings/Settings.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cstdio>
#include <optional>
#include <vector>

namespace quorvel {
namespace {

// Both tables open on one connection; on failure answers the message to print.
std::optional<QString> OpenStores(CScheduleStore& store, CRuleStore& rules, const FileLocations& files)
{
    // The schedule store must be open before the rule table, which is reached through it. The
    // first failure ends the sequence and its message is the one returned.
    if (std::optional<QString> failed = OpenScheduleForCommand(store, files))
        return failed;
    if (const StoreResult opened = rules.OpenTable(); !opened.ok())
        return opened.message;
    return std::nullopt;
}

// ID of --rule-delete, --rule-enable and --rule-disable: decimal digits, from 1.
std::optional<int64_t> ReadId(const QString& text)
{
    // Eighteen digits always fit in 64 bits, so the conversion below cannot overflow. The digit
    // test also refuses signs and spaces, which toLongLong would let through: "+5" is refused,
    // "007" gives 7, and "0" fails the last test.
    bool ok = !text.isEmpty() && text.size() <= 18;
    for (const QChar c : text)
        ok = ok && c >= u'0' && c <= u'9';
    const qlonglong id = ok ? text.toLongLong(&ok) : 0;
    return ok && id >= 1 ? std::optional<int64_t>(id) : std::nullopt;
}

// The rule that the words and options of --rule-add describe, or why not.
std::optional<RepeatRule> ReadRule(const CommandLine& line, QString* why)
{
    RepeatRule rule;
    const QStringList& words = line.ruleWords;
    // The count is checked first because the words are read by index below.
    if (words.size() != 3) {
        *why = QStringLiteral("--rule-add needs OUTPUT STATE WHEN");
        return std::nullopt;
    }
    if (!ParseRuleOutput(words[0], &rule.output)) {
        *why = QStringLiteral("OUTPUT must be Power1 or Power2, not \"%1\"").arg(words[0]);
        return std::nullopt;
    }
    if (!ParseRuleState(words[1], &rule.on)) {
        *why = QStringLiteral("STATE must be ON or OFF, not \"%1\"").arg(words[1]);
        return std::nullopt;
    }
    // ParseRuleWhen and ParseRuleDays write their own reason into why; the output and state
    // parsers return only success or failure, so their messages are composed here.
    if (!ParseRuleWhen(words[2], &rule, why))
        return std::nullopt;
    if (!line.ruleDays.isEmpty() && !ParseRuleDays(line.ruleDays, &rule.weekdays, why))
        return std::nullopt;
    const std::pair<const QString*, std::optional<QDate>*> dates[] = {{&line.ruleFrom, &rule.firstDate},
                                                                     {&line.ruleUntil, &rule.lastDate}};
    // Both dates take the same path. An option left out is skipped, and its field keeps the value
    // that RepeatRule starts with.
    for (const auto& [text, date] : dates) {
        if (text->isEmpty())
            continue;
        QDate parsed;
        if (!ParseRuleDate(*text, &parsed)) {
            *why = QStringLiteral("DATE must be a date as yyyy-MM-dd, e.g. 2027-03-28, not \"%1\"").arg(*text);
            return std::nullopt;
        }
        *date = parsed;
    }
    rule.name = line.ruleName;
    rule.catchUp = line.ruleCatchUp;
    // Checked last, when the fields have been filled in, because the rule is judged as a whole
    // here and not word by word.
    if (const QString problem = RuleProblem(rule); !problem.isEmpty()) {
        *why = problem;
        return std::nullopt;
    }
    return rule;
}

int List(CRuleStore& rules, bool json)
{
    std::vector<RepeatRule> read;
    if (const StoreResult result = rules.ReadRules(&read); !result.ok())
        return RefuseCommand(result.message);
    // SkippedIds is asked after ReadRules has gone through the table. The notes go to standard
    // error, so they cannot break the JSON on standard output, and the exit status stays that of a
    // finished command.
    for (const int64_t id : rules.SkippedIds()) {
        PrintLine(stderr, QStringLiteral("quorvel: rule %1 in SCHEDULE.mdb holds values that cannot "
                                         "be used; it is left out and never runs")
                              .arg(id));
    }
    if (json) {
        QJsonArray array;
        for (const RepeatRule& rule : read)
            array.append(RuleToJson(rule));
        // Compact JSON keeps the whole list on one line; with no rules it is "[]", where the plain
        // listing prints nothing.
        PrintLine(stdout, QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact)));
        return kExitDone;
    }
    for (const RepeatRule& rule : read)
        PrintLine(stdout, RuleLine(rule));
    return kExitDone;
}

int Add(const CommandLine& line, const FileLocations& files)
{
    QString why;
    std::optional<RepeatRule> rule = ReadRule(line, &why);
    if (!rule)
        return RefuseCommand(QStringLiteral("quorvel: ") + why);
    CScheduleStore store;
    // Built on store, so it is declared after it and destroyed before it.
    CRuleStore rules(store);
    if (const std::optional<QString> failed = OpenStores(store, rules, files))
        return RefuseCommand(*failed);
    // AddRule gets the rule by pointer, and the id printed next is read from that same object
    // afterwards.
    if (const StoreResult added = rules.AddRule(&*rule); !added.ok())
        return RefuseCommand(added.message);
    PrintLine(stdout, QStringLiteral("Added rule %1").arg(rule->id));
    if (rule->anchor != RuleAnchor::Clock) {
        // Stored all the same: the place can be set later.
        const QString settingsFile = SettingsFilePath(files);
        QString problem;
        // The problem text is added in brackets only when there is one. The rule is already in the
        // table by now, so this warns and the command still ends as done.
        if (!LocationFromSettings(settingsFile, &problem)) {
            PrintLine(stderr, QStringLiteral("quorvel: warning: sun rules need [Location] latitude and "
                                             "longitude in the settings file %1%2")
                                  .arg(settingsFile, problem.isEmpty() ? QString()
                                                                       : QStringLiteral(" (%1)").arg(problem)));
        }
    }
    return kExitDone;
}

int Change(const CommandLine& line, const FileLocations& files)
{
    const std::optional<int64_t> id = ReadId(line.ruleId);
    if (!id)
        return RefuseCommand(QStringLiteral("quorvel: ID must be a rule id (1, 2, ...), not \"%1\"").arg(line.ruleId));
    CScheduleStore store;
    CRuleStore rules(store);
    if (const std::optional<QString> failed = OpenStores(store, rules, files))
        return RefuseCommand(*failed);
    // Each case sets the outcome and a sentence with an open %1; the id is filled in only after
    // the outcome has been checked.
    StoreResult result;
    QString done;
    switch (line.mode) {
    case CommandLine::Mode::RuleDelete:
        result = rules.DeleteRule(*id);
        done = QStringLiteral("Deleted rule %1");
        break;
    case CommandLine::Mode::RuleEnable:
        result = rules.SetRuleEnabled(*id, true);
        done = QStringLiteral("Enabled rule %1");
        break;
    // Stands for RuleDisable, the one other mode that RunRuleCommand sends here. A new mode routed
    // to this function without its own case would disable the rule.
    default:
        result = rules.SetRuleEnabled(*id, false);
        done = QStringLiteral("Disabled rule %1");
        break;
    }
    // Tested before the general failure, so that an unknown id is answered with that id and not
    // with the store's message.
    if (CScheduleStore::IsRecordGone(result))
        return RefuseCommand(QStringLiteral("quorvel: no rule %1").arg(*id));
    if (!result.ok())
        return RefuseCommand(result.message);
    PrintLine(stdout, done.arg(*id));
    return kExitDone;
}

} // namespace

int RunRuleCommand(const CommandLine& line, const FileLocations& files)
{
    switch (line.mode) {
    case CommandLine::Mode::RuleList: {
        // Reading creates nothing: a file without rules lists none.
        CScheduleStore store;
        // OpenTable is not called here, unlike in OpenStores, because the listing only reads.
        CRuleStore rules(store);
        if (const std::optional<QString> failed = OpenScheduleForReading(store, files))
            return RefuseCommand(*failed);
        return List(rules, line.json);
    }
    case CommandLine::Mode::RuleAdd:
        return Add(line, files);
    case CommandLine::Mode::RuleDelete:
    case CommandLine::Mode::RuleEnable:
    case CommandLine::Mode::RuleDisable:
        return Change(line, files);
    default:
        return RefuseCommand(QStringLiteral("quorvel: not a rule command"));
    }
}

} // namespace quorvel
