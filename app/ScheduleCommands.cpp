/*
 * Lists, adds, deletes and previews the dated records of the schedule database from the command
 * line. The dispatcher at the end picks one operation by mode, and each operation opens a store of
 * its own. Adding and deleting one record first turn the typed words into checked values, and open
 * the database only when these hold. Listing and previewing open it for reading and print either
 * plain lines or one line of JSON. A failed step ends the command with its message, so later steps
 * can rely on the earlier ones.
 */
#include "app/ScheduleCommands.h"

#include "app/ConsoleLine.h"

#include "app/ScheduleDatabase.h"
#include "core/Clock.h"
#include "schedule/EntryValidation.h"
#include "schedule/RuleStore.h"
#include "schedule/SchedulePreview.h"
#include "schedule/SunEvents.h"
#include "schedule/ScheduleRecord.h"
#include "schedule/ScheduleStore.h"
#include "settings/OutputNames.h"
#include "settings/Settings.h"

#include <QDate>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTime>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <span>
#include <vector>

namespace quorvel {
namespace {

// The word as the list spells it. Case does not matter as long as no two
// words of the list differ in case alone; otherwise only the exact spelling.
std::optional<QString> ListWord(const QString& typed, std::span<const char* const> words)
{
    // With the words ON and OFF, "on" has one caseless match and gives "ON". With On and ON in one
    // list, "on" would match twice and give nothing, while "ON" is still found: an exact match
    // returns at once, even after a caseless one was counted.
    std::optional<QString> found;
    int caseless = 0;
    for (const char* word : words) {
        const QString spelt = QString::fromLatin1(word);
        if (typed == spelt)
            return spelt;
        if (typed.compare(spelt, Qt::CaseInsensitive) == 0) {
            found = spelt;
            ++caseless;
        }
    }
    return caseless == 1 ? found : std::nullopt;
}

QString Alternatives(std::span<const char* const> words)
{
    QStringList list;
    for (const char* word : words)
        list << QString::fromLatin1(word);
    return list.join(QStringLiteral(" or "));
}

// Whether text is what a picker with this format shows: a valid date (time)
// written exactly in the format.
bool IsDateText(const QString& text)
{
    // Parsing alone may accept a spelling that the format would not write, so the date is written
    // back and compared with the input. A text that passes can therefore be stored as typed.
    const QString format = QString::fromLatin1(kEntryDateFormat);
    const QDate date = QDate::fromString(text, format);
    return date.isValid() && date.toString(format) == text;
}

// The same round trip as for dates: the time must parse and be written back as the identical text.
bool IsTimeText(const QString& text)
{
    const QString format = QString::fromLatin1(kEntryTimeFormat);
    const QTime time = QTime::fromString(text, format);
    return time.isValid() && time.toString(format) == text;
}

// The entry that the five words OUTPUT STATE START END TIME give the editor's
// controls, or why the controls could never show them.
std::optional<ScheduleEntry> ReadEntryWords(const QStringList& words, QString* why)
{
    // Must come first: the words are read by fixed index up to 4 below. Each failure from here on
    // sets why before it returns nothing.
    if (words.size() != 5) {
        *why = QStringLiteral("quorvel: --schedule-add needs OUTPUT STATE START END TIME");
        return std::nullopt;
    }
    ScheduleEntry entry;
    const std::optional<QString> output = ListWord(words[0], kOutputWords);
    if (!output) {
        *why = QStringLiteral("quorvel: OUTPUT must be %1, not \"%2\"")
                   .arg(Alternatives(kOutputWords), words[0]);
        return std::nullopt;
    }
    const std::optional<QString> state = ListWord(words[1], kCommandWords);
    if (!state) {
        *why = QStringLiteral("quorvel: STATE must be %1, not \"%2\"")
                   .arg(Alternatives(kCommandWords), words[1]);
        return std::nullopt;
    }
    const char* const dateNames[] = {"START", "END"};
    // Reads words[2] as START and words[3] as END, so the message names the date that is wrong.
    // Whether the two dates fit together is not looked at here; Add leaves the checks of the
    // entry's values to ValidateEntry.
    for (int i = 0; i < 2; ++i) {
        if (!IsDateText(words[2 + i])) {
            *why = QStringLiteral("quorvel: %1 must be a date as %2, e.g. 2026/12/18, not \"%3\"")
                       .arg(QLatin1String(dateNames[i]), QLatin1String(kEntryDateFormat),
                            words[2 + i]);
            return std::nullopt;
        }
    }
    if (!IsTimeText(words[4])) {
        *why = QStringLiteral("quorvel: TIME must be a time of day as %1, e.g. 08:00:00, not \"%2\"")
                   .arg(QLatin1String(kEntryTimeFormat), words[4]);
        return std::nullopt;
    }
    // Output and state take the spelling of the list, not the typed one, so a word typed in
    // another case is stored in the list's form. Dates and time are kept as typed, since the round
    // trip has shown them to match the format.
    entry.npower = *output;
    entry.power = *state;
    entry.startDate = words[2];
    entry.endDate = words[3];
    entry.time = words[4];
    return entry;
}

// N of --schedule-delete: a position from 1, in decimal digits.
std::optional<int> ReadPosition(const QString& text)
{
    // Digits only, so a sign or a space is refused before the conversion. toInt clears ok when the
    // number does not fit an int: 2147483648 has valid digits but still gives nothing. "0" passes
    // both steps and fails the lower bound.
    bool ok = !text.isEmpty();
    for (const QChar c : text)
        ok = ok && c >= u'0' && c <= u'9';
    const int position = ok ? text.toInt(&ok) : 0;
    return ok && position >= 1 ? std::optional<int>(position) : std::nullopt;
}

// Connects to the schedule database in the data folder (made private when
// missing) and opens its table; on failure answers the message to print.
// Each record with the name its output has in the settings, after the fixed
// fields: a script that reads the fields by position keeps working.
int List(CScheduleStore& store, bool json, const PointNames& names)
{
    // The caller must have opened the store. Records are read completely before the first one is
    // printed, so a failed read prints no partial list.
    std::vector<ScheduleRecord> records;
    if (const StoreResult read = store.ReadRecords(&records); !read.ok())
        return RefuseCommand(read.message);
    // An output without a name in the settings shows its own word again, which keeps the last
    // field from being blank for want of a name.
    auto nameOf = [&names](const ScheduleRecord& record) {
        const QString name = names.OutputNamed(record.npower);
        return name.isEmpty() ? record.npower : name;
    };
    if (json) {
        QJsonArray array;
        for (const ScheduleRecord& record : records) {
            // QJsonObject keeps its keys sorted, so the printed order is not the order written
            // here; readers should go by key.
            array.append(QJsonObject{{QStringLiteral("position"), record.position},
                                     {QStringLiteral("output"), record.npower},
                                     {QStringLiteral("state"), record.power},
                                     {QStringLiteral("start"), record.startDate},
                                     {QStringLiteral("end"), record.endDate},
                                     {QStringLiteral("time"), record.time},
                                     {QStringLiteral("exec"), record.exec},
                                     {QStringLiteral("name"), nameOf(record)}});
        }
        PrintLine(stdout, QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact)));
        return kExitDone;
    }
    for (const ScheduleRecord& record : records) {
        // Fields are separated by tabs, with the position first and the name last. A new field
        // belongs after these, because readers that count fields depend on their places.
        PrintLine(stdout, QStringList{QString::number(record.position), record.npower, record.power,
                                      record.startDate, record.endDate, record.time, record.exec,
                                      nameOf(record)}
                              .join(u'\t'));
    }
    return kExitDone;
}

// The editor's NEW: the entry passes the editor's checks, then is appended
// at the end, numbered by its position.
int Add(const CommandLine& line, const FileLocations& files)
{
    QString why;
    const std::optional<ScheduleEntry> entry = ReadEntryWords(line.scheduleEntry, &why);
    // The reasons from ReadEntryWords already begin with the program's name, so none is put in
    // front here.
    if (!entry)
        return RefuseCommand(why);

    const CSystemClock clock;
    // Output and state are not passed on: ReadEntryWords has matched them against their lists.
    // What remains to be checked are the dates and the time, seen against the present moment.
    EntryCheckInput input;
    input.mode = EntryMode::New;
    input.startDate = entry->startDate;
    input.endDate = entry->endDate;
    input.time = entry->time;
    input.now = clock.Now();
    input.fresh = clock.Now();
    // Runs before the database is opened, so an entry that is turned down changes nothing on disk.
    if (const EntryCheck check = ValidateEntry(input); check.result != kEntryAccepted)
        return RefuseCommand(check.message);

    CScheduleStore store;
    if (const std::optional<QString> failed = OpenScheduleForCommand(store, files))
        return RefuseCommand(*failed);
    // AppendRecord reports the new record's number through this variable, and it is printed only
    // after the append has succeeded.
    int number = 0;
    if (const StoreResult added = store.AppendRecord(*entry, &number); !added.ok())
        return RefuseCommand(added.message);
    PrintLine(stdout, QStringLiteral("Added record %1").arg(number));
    return kExitDone;
}

// The editor's DEL of the row that shows position N.
int Delete(const CommandLine& line, const FileLocations& files)
{
    // Only the form of the number is checked here. Whether a record stands at that position is
    // left to DeleteRecord, whose message is printed if it fails.
    const std::optional<int> position = ReadPosition(line.schedulePosition);
    if (!position) {
        return RefuseCommand(QStringLiteral("quorvel: N of --schedule-delete must be a record position "
                                     "(1, 2, ...), not \"%1\"")
                          .arg(line.schedulePosition));
    }
    CScheduleStore store;
    if (const std::optional<QString> failed = OpenScheduleForCommand(store, files))
        return RefuseCommand(*failed);
    if (const StoreResult deleted = store.DeleteRecord(*position); !deleted.ok())
        return RefuseCommand(deleted.message);
    PrintLine(stdout, QStringLiteral("Deleted record %1").arg(*position));
    return kExitDone;
}

// The editor's DEL ALL; the command itself is the answer to its question.
int DeleteAll(const FileLocations& files)
{
    // Nothing is asked before the deletion, so a caller that wants a confirmation must get it
    // before starting this command.
    CScheduleStore store;
    if (const std::optional<QString> failed = OpenScheduleForCommand(store, files))
        return RefuseCommand(*failed);
    if (const StoreResult deleted = store.DeleteAllRecords(); !deleted.ok())
        return RefuseCommand(deleted.message);
    PrintLine(stdout, QStringLiteral("Deleted all records"));
    return kExitDone;
}

// Every switching of the next days, in the order the passes make them.
int Preview(const CommandLine& line, const FileLocations& files)
{
    CScheduleStore store;
    if (const std::optional<QString> failed = OpenScheduleForReading(store, files))
        return RefuseCommand(*failed);
    std::vector<ScheduleRecord> records;
    if (const StoreResult read = store.ReadRecords(&records); !read.ok())
        return RefuseCommand(read.message);
    std::vector<RepeatRule> rules;
    // A temporary rule store on the same connection is enough for one read, since the rules are
    // copied into the vector. OpenTable is not called, as a preview only reads.
    if (const StoreResult read = CRuleStore(store).ReadRules(&rules); !read.ok())
        return RefuseCommand(read.message);
    QString problem;
    const std::optional<GeoLocation> location = LocationFromSettings(SettingsFilePath(files), &problem);
    // Only enabled rules count: a disabled sun rule would switch nothing, so a missing location is
    // then no reason for a warning.
    const bool sunRules = std::any_of(rules.begin(), rules.end(), [](const RepeatRule& rule) {
        return rule.enabled && rule.anchor != RuleAnchor::Clock;
    });
    // A missing location does not end the preview, because dated records and clock rules need
    // none. The warning goes to standard error and keeps the JSON or the lines on standard output
    // whole.
    if (sunRules && !location) {
        PrintLine(stderr, problem.isEmpty()
                              ? QStringLiteral("quorvel: warning: sun rules are left out: they need "
                                               "[Location] latitude and longitude in the settings file")
                              : QStringLiteral("quorvel: warning: sun rules are left out: %1").arg(problem));
    }
    const CSystemClock clock;
    // The span starts at the present second and covers previewDays. The location may be empty
    // here, which is the case the warning above announces.
    const std::vector<PlannedSwitching> switchings =
        PreviewSwitchings(records, rules, clock.Now().toSecsSinceEpoch(), line.previewDays, location);
    if (line.json) {
        PrintLine(stdout, QString::fromUtf8(QJsonDocument(PreviewJson(switchings)).toJson(QJsonDocument::Compact)));
        return kExitDone;
    }
    for (const PlannedSwitching& switching : switchings)
        PrintLine(stdout, PreviewLine(switching));
    return kExitDone;
}

} // namespace

// Each case returns directly. A mode that is added to the command line needs a case here too, or
// it ends in the refusal at the bottom.
int RunScheduleCommand(const CommandLine& line, const FileLocations& files)
{
    switch (line.mode) {
    case CommandLine::Mode::ScheduleList: {
        CScheduleStore store;
        if (const std::optional<QString> failed = OpenScheduleForReading(store, files))
            return RefuseCommand(*failed);
        const QString settingsFile =
            SettingsFilePath(files);
        // The output names are read from the settings file for this listing alone; the other
        // commands work with the output words of the records.
        return List(store, line.json, ReadPointNames(settingsFile));
    }
    case CommandLine::Mode::ScheduleAdd:
        return Add(line, files);
    case CommandLine::Mode::ScheduleDelete:
        return Delete(line, files);
    case CommandLine::Mode::ScheduleDeleteAll:
        return DeleteAll(files);
    case CommandLine::Mode::SchedulePreview:
        return Preview(line, files);
    default:
        return RefuseCommand(QStringLiteral("quorvel: not a schedule command"));
    }
}

} // namespace quorvel
