#pragma once

#include "schedule/RepeatRule.h"
#include "schedule/SchedulePreview.h"

#include <QDate>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

namespace quorvel {

class CRuleStore;

// What the rules window's add form holds, as the user left it.
struct RuleForm {
    int output = 0; // 0 Power1, 1 Power2
    bool on = true;
    QString when; // as the command line takes it: 07:30, sunset-30, ...
    uint8_t weekdays = kEveryWeekday;
    std::optional<QDate> firstDate, lastDate;
    bool catchUp = false;
    QString name;
};

// The rule a form stands for, or why it cannot be stored (error).
bool RuleFromForm(const RuleForm& form, RepeatRule* rule, QString* error);

// The columns of the rules table, in order.
QStringList RuleColumnHeaders();
// One rule's cells under those headers.
QStringList RuleCells(const RepeatRule& rule);

// One line of the editor's next-switchings list:
// "Sat 2027-03-28 03:30:00 +02:00  Power1  ON   rule 4".
QString NextSwitchingLine(const PlannedSwitching& switching);

// What the rules window does, without its widgets: it keeps the rules as the
// store last gave them and turns the window's actions into store calls. Each
// action returns an empty text when it succeeded, else the message to show;
// the rules are read again after every action, also a failed one, so the
// window shows what is stored.
class CRulesModel {
public:
    explicit CRulesModel(CRuleStore& store);

    // Reads the rules again; empty text or the store's message.
    QString Reload();
    const std::vector<RepeatRule>& Rules() const { return m_rules; }

    // Stores the form as a new rule; id receives its id.
    QString Add(const RuleForm& form, int64_t* id = nullptr);
    // The rule at a row of Rules().
    QString Delete(int row);
    // Disables an enabled rule and enables a disabled one.
    QString ToggleEnabled(int row);

private:
    QString Finish(const QString& message);

    CRuleStore& m_store;
    std::vector<RepeatRule> m_rules;
};

} // namespace quorvel
