/*
 * Turns the add form into a checked rule, lays rules and planned switchings out as text, and
 * carries out the add, delete and toggle actions on the store. Input is parsed and checked before
 * the store is touched. Delete and toggle take a row of the list last read and pass on that rule's
 * id. Once an action has called the store it ends in Finish, which reads the list anew, so row
 * numbers and references into it hold only until then.
 */
#include "schedule/RulesModel.h"

#include "schedule/RuleStore.h"
#include "schedule/RuleText.h"
#include "schedule/ScheduleStore.h"

namespace quorvel {
namespace {

const QString kRuleGone = QStringLiteral("This rule has been deleted by another program.");

} // namespace

bool RuleFromForm(const RuleForm& form, RepeatRule* rule, QString* error)
{
    // Built apart from the caller's rule, which is assigned only after both checks pass and so
    // stays untouched on failure.
    RepeatRule made;
    made.output = form.output;
    made.on = form.on;
    if (!ParseRuleWhen(form.when.trimmed(), &made, error))
        return false;
    made.weekdays = form.weekdays;
    made.firstDate = form.firstDate;
    made.lastDate = form.lastDate;
    made.catchUp = form.catchUp;
    made.name = form.name.trimmed();
    if (QString problem = RuleProblem(made); !problem.isEmpty()) {
        *error = problem;
        return false;
    }
    *rule = made;
    return true;
}

QStringList RuleColumnHeaders()
{
    return {QStringLiteral("Id"),   QStringLiteral("Output"),  QStringLiteral("State"),
            QStringLiteral("When"), QStringLiteral("Days"),    QStringLiteral("First"),
            QStringLiteral("Last"), QStringLiteral("Enabled"), QStringLiteral("Catch-up"),
            QStringLiteral("Name")};
}

QStringList RuleCells(const RepeatRule& rule)
{
    // The command line's line already holds these fields in this order; a
    // name holds no tab (RuleProblem refuses control characters).
    QStringList cells = RuleLine(rule).split(QLatin1Char('\t'));
    // Pads a short line so that each header has a cell; extra cells would be kept.
    while (cells.size() < RuleColumnHeaders().size())
        cells << QString();
    return cells;
}

QString NextSwitchingLine(const PlannedSwitching& s)
{
    // MomentText: yyyy-MM-ddTHH:mm:ss+hh:mm, in local time.
    const QString moment = MomentText(s.moment);
    // For "2027-03-28T03:30:00+02:00", left(10) is the date, mid(11, 8) "03:30:00" and mid(19)
    // "+02:00".
    const QDate day = QDate::fromString(moment.left(10), Qt::ISODate);
    static const char* const kDays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    // dayOfWeek counts Monday as 1 and Sunday as 7, hence the minus one; an unreadable date shows
    // dashes instead of indexing the table.
    const QString weekday =
        day.isValid() ? QString::fromLatin1(kDays[day.dayOfWeek() - 1]) : QStringLiteral("---");
    const QString source = s.source == PlannedSwitching::Source::Record
                               ? QStringLiteral("record %1").arg(s.position)
                               : QStringLiteral("rule %1").arg(s.id);
    return QStringLiteral("%1 %2 %3 %4  %5  %6  %7")
        .arg(weekday, moment.left(10), moment.mid(11, 8), moment.mid(19),
             s.output == 0 ? QStringLiteral("Power1") : QStringLiteral("Power2"),
             (s.on ? QStringLiteral("ON") : QStringLiteral("OFF")).leftJustified(3), source);
}

CRulesModel::CRulesModel(CRuleStore& store) : m_store(store) {}

QString CRulesModel::Reload()
{
    const StoreResult read = m_store.ReadRules(&m_rules);
    return read.ok() ? QString() : read.message;
}

QString CRulesModel::Finish(const QString& message)
{
    const QString reload = Reload();
    // The action's own message wins over one from the reload, which is shown only when the action
    // succeeded.
    return message.isEmpty() ? reload : message;
}

QString CRulesModel::Add(const RuleForm& form, int64_t* id)
{
    RepeatRule rule;
    QString error;
    if (!RuleFromForm(form, &rule, &error))
        return error;
    // A file no rule was added to yet may have no table.
    StoreResult result = m_store.OpenTable();
    if (result.ok())
        result = m_store.AddRule(&rule);
    // AddRule gets the rule by pointer, and its id is read back only on success; otherwise the
    // caller's id keeps its value.
    if (result.ok() && id)
        *id = rule.id;
    return Finish(result.ok() ? QString() : result.message);
}

QString CRulesModel::Delete(int row)
{
    // A row outside the list, such as -1, does nothing and returns the same empty text as success,
    // without a reload.
    if (row < 0 || row >= int(m_rules.size()))
        return {};
    const StoreResult result = m_store.DeleteRule(m_rules[row].id);
    if (CScheduleStore::IsRecordGone(result))
        return Finish(kRuleGone);
    return Finish(result.ok() ? QString() : result.message);
}

QString CRulesModel::ToggleEnabled(int row)
{
    if (row < 0 || row >= int(m_rules.size()))
        return {};
    const RepeatRule& rule = m_rules[row];
    // The new state is the opposite of the one last read, not of what the store may hold by now.
    const StoreResult result = m_store.SetRuleEnabled(rule.id, !rule.enabled);
    if (CScheduleStore::IsRecordGone(result))
        return Finish(kRuleGone);
    return Finish(result.ok() ? QString() : result.message);
}

} // namespace quorvel
