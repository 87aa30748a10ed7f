#pragma once

#include "schedule/RepeatRule.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace quorvel {

// The written forms of a rule, shared by the command line and the JSON API.
//
// WHEN: a time of day "HH:MM" or "HH:MM:SS", or a sun event "sunrise",
// "sunset", "dawn" (civil dawn), "dusk" (civil dusk) with an optional signed
// offset in minutes: "sunset-30", "sunrise+15".
bool ParseRuleWhen(const QString& text, RepeatRule* rule, QString* error);
// "07:30:00", "sunset", "sunset-30", "sunrise+15".
QString RuleWhenText(const RepeatRule& rule);

// DAYS: "daily", "weekdays" (Monday to Friday), "weekends", or a comma list
// of mon, tue, wed, thu, fri, sat, sun.
bool ParseRuleDays(const QString& text, uint8_t* weekdays, QString* error);
// The shortest of those forms for a mask.
QString RuleDaysText(uint8_t weekdays);
// The days of a mask as "mon", "tue", ..., Monday first.
QStringList RuleDayWords(uint8_t weekdays);

// DATE: yyyy-MM-dd.
bool ParseRuleDate(const QString& text, QDate* date);
QString RuleDateText(const QDate& date);

// OUTPUT "Power1" or "Power2" and STATE "ON" or "OFF", any case.
bool ParseRuleOutput(const QString& text, int* output);
bool ParseRuleState(const QString& text, bool* on);
QString RuleOutputText(int output);

// One rule a line, fields separated by tabs: id, output, state, when, days,
// first date, last date ("-" for none), "enabled" or "disabled",
// "catch-up" or "-", name.
QString RuleLine(const RepeatRule& rule);

// {id, output, state, when, anchor, time (a time rule) or offset (a sun
// rule), weekdays, first, last (null or yyyy-MM-dd), enabled, catchUp, name}.
QJsonObject RuleToJson(const RepeatRule& rule);
// Reads the same fields (id is ignored). output, state and when are needed;
// anchor with time or offset may stand for when. weekdays is an array of day
// words or one DAYS text, every day when missing; enabled is true and catchUp
// false when missing. The rule must also pass RuleProblem. On failure, error
// says why in one line and rule is left as it was.
bool RuleFromJson(const QJsonObject& object, RepeatRule* rule, QString* error);

} // namespace quorvel
