#pragma once

#include "settings/FileLocations.h"

#include <QString>
#include <QStringList>

namespace quorvel {

// What the program was asked for on its command line.
struct CommandLine {
    enum class Mode {
        Window,               // the main window (no mode option)
        Headless,             // --headless
        ScheduleList,         // --schedule-list [--json]
        ScheduleAdd,          // --schedule-add OUTPUT STATE START END TIME
        ScheduleDelete,       // --schedule-delete N
        ScheduleDeleteAll,    // --schedule-delete-all
        SchedulePreview,      // --schedule-preview [--days N] [--json]
        RuleList,             // --rule-list [--json]
        RuleAdd,              // --rule-add OUTPUT STATE WHEN [--days D] [--from D] [--until D] [--name N] [--catch-up]
        RuleDelete,           // --rule-delete ID
        RuleEnable,           // --rule-enable ID
        RuleDisable,          // --rule-disable ID
        SetWebPassword,       // --set-web-password
        WebToken,             // --web-token NAME
        WebTokenRevoke,       // --web-token-revoke NAME
        Pulse,                // --pulse OUTPUT SECONDS [--token T] [--url URL]
        Help,                 // -h, --help
        Version,              // --version
    };
    Mode mode = Mode::Window;
    FileLocationOptions files;
    // --cycle S1,S2 (headless only): the cycle seconds of Power1 and Power2,
    // as typed; empty when not given.
    QString cycleSeconds1;
    QString cycleSeconds2;
    bool json = false;            // --json, with --schedule-list, --rule-list and --schedule-preview
    int previewDays = 7;          // --days N, with --schedule-preview
    QStringList scheduleEntry;    // OUTPUT STATE START END TIME of --schedule-add
    QString schedulePosition;     // N of --schedule-delete, as typed
    QStringList ruleWords;        // OUTPUT STATE WHEN of --rule-add
    QString ruleId;               // ID of --rule-delete, --rule-enable, --rule-disable, as typed
    // With --rule-add, as typed; empty when not given.
    QString ruleDays, ruleFrom, ruleUntil, ruleName;
    bool ruleCatchUp = false;     // --catch-up
    QString webTokenName;         // NAME of --web-token and --web-token-revoke
    int pulseOutput = 0;          // --pulse: 1 or 2
    int pulseSeconds = 0;         // --pulse: kMinPulseSeconds to kMaxPulseSeconds
    QString token;                // --token, with --pulse; empty when not given
    QString url;                  // --url, with --pulse; empty when not given
    QString error;                // not empty when the line could not be read
};

// Reads the arguments (the program's name first). Needs no application
// object, so --help and --version run without a display.
CommandLine ParseCommandLine(const QStringList& arguments);

// The text of --help.
const char* UsageText();

} // namespace quorvel
