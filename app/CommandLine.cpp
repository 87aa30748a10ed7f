/*
 * Turns the program's arguments into one CommandLine value and holds the text of --help. The
 * parser first registers the options, then settles on a single mode, and after that reads the
 * loose words and the extra options against that mode, so the mode must be known before the other
 * checks run. An option that does not belong to the chosen mode is refused, not ignored. The first
 * problem met ends the reading with a message in the error field, and the other fields are then
 * only partly filled, so a caller must look at error before it uses them.
 */
#include "app/CommandLine.h"

#include "core/BoardService.h"
#include "cycle/CycleTimers.h"
#include "schedule/SchedulePreview.h"

#include <QCommandLineParser>
#include <QRegularExpression>

#include <vector>

namespace quorvel {

// Returns a string literal, so the caller must not free it. The limits in it (5 for the cycle, 1
// to 366 days, 1 to 86400 seconds) are plain text, while ParseCommandLine checks against
// constants: changing a constant means editing this text by hand.
const char* UsageText()
{
    return "usage: quorvel [--config FILE] [--data-dir DIR]\n"
           "       quorvel --headless [--cycle S1,S2] [--config FILE] [--data-dir DIR]\n"
           "       quorvel --schedule-list [--json] [--data-dir DIR]\n"
           "       quorvel --schedule-add OUTPUT STATE START END TIME [--data-dir DIR]\n"
           "       quorvel --schedule-delete N | --schedule-delete-all [--data-dir DIR]\n"
           "       quorvel --schedule-preview [--days N] [--json] [--data-dir DIR]\n"
           "       quorvel --rule-list [--json] [--data-dir DIR]\n"
           "       quorvel --rule-add OUTPUT STATE WHEN [--days DAYS] [--from DATE]\n"
           "               [--until DATE] [--name NAME] [--catch-up] [--data-dir DIR]\n"
           "       quorvel --rule-delete ID | --rule-enable ID | --rule-disable ID\n"
           "               [--data-dir DIR]\n"
           "       quorvel --set-web-password [--config FILE]\n"
           "       quorvel --web-token NAME | --web-token-revoke NAME [--config FILE]\n"
           "       quorvel --pulse OUTPUT SECONDS [--token TOKEN] [--url URL] [--config FILE]\n"
           "       quorvel --help | --version\n"
           "\n"
           "Controller for the Quorvel USB relay-and-input board: switches its two\n"
           "outputs by hand, by cycle timers and by a dated schedule, serves remote\n"
           "control over UDP on the local network and reports to syslog; a web page\n"
           "and JSON API behind a login (section [HTTP] of the settings file).\n"
           "\n"
           "options:\n"
           "  --config FILE     the settings file (default: MV4613.ini beside the\n"
           "                    program in a build tree; $XDG_CONFIG_HOME/quorvel/\n"
           "                    for an installed copy)\n"
           "  --data-dir DIR    the folder of the schedule database SCHEDULE.mdb\n"
           "                    (default: the working directory in a build tree;\n"
           "                    $XDG_DATA_HOME/quorvel/ for an installed copy)\n"
           "  --headless        run without a window: messages go to standard error,\n"
           "                    <3> before what the window shows in a box, <6>\n"
           "                    before a message-list line\n"
           "  --cycle S1,S2     headless: start the cycle timers as the Timer button\n"
           "                    does: with S1 and S2 whole numbers of at least 5,\n"
           "                    Power1 toggles every S1+1 seconds and Power2 every\n"
           "                    S2+1 seconds\n"
           "  --schedule-list   print the schedule, one record a line (position,\n"
           "                    output, state, start date, end date, time, done)\n"
           "  --json            with --schedule-list, --rule-list or --schedule-preview:\n"
           "                    one JSON array\n"
           "  --schedule-add OUTPUT STATE START END TIME\n"
           "                    add a record, e.g. Power1 ON 2026/12/18 2026/12/20 08:00:00\n"
           "  --schedule-delete N\n"
           "                    delete the record at position N (from 1)\n"
           "  --schedule-delete-all\n"
           "                    delete every record\n"
           "  --schedule-preview\n"
           "                    print every switching the records and rules will make\n"
           "                    in the next N days (--days N, 1 to 366, default 7), in\n"
           "                    the order they run\n"
           "  --rule-list       print the repeating rules, one a line (id, output,\n"
           "                    state, when, days, first date, last date, enabled,\n"
           "                    catch-up, name)\n"
           "  --rule-add OUTPUT STATE WHEN\n"
           "                    add a repeating rule: OUTPUT Power1 or Power2, STATE\n"
           "                    ON or OFF, WHEN HH:MM[:SS] or sunrise, sunset, dawn,\n"
           "                    dusk with an optional offset in minutes, e.g.\n"
           "                    Power1 ON sunset-30 (sun rules need [Location]\n"
           "                    latitude and longitude in the settings file)\n"
           "  --days DAYS       with --rule-add: daily (default), weekdays, weekends\n"
           "                    or a list such as mon,wed,fri\n"
           "  --from DATE, --until DATE\n"
           "                    with --rule-add: the first and last day (yyyy-MM-dd)\n"
           "  --name NAME       with --rule-add: a name shown in lists\n"
           "  --catch-up        with --rule-add: at start, set the output as the\n"
           "                    rules would have by now\n"
           "  --rule-delete ID, --rule-enable ID, --rule-disable ID\n"
           "                    delete, enable or disable the rule with that id\n"
           "  --set-web-password\n"
           "                    set the web page's password: one line read from\n"
           "                    standard input (asked twice, not shown, on a\n"
           "                    terminal), at least 8 characters; only its Argon2id\n"
           "                    hash is stored, as [HTTP] password_hash\n"
           "  --web-token NAME  make an API token for scripts (Authorization: Bearer)\n"
           "                    and print it; only its hash is stored, as [HTTP]\n"
           "                    token.NAME. NAME is 1 to 64 of A-Z a-z 0-9 _ . -\n"
           "                    (case does not matter); a name in use is refused:\n"
           "                    revoke it first\n"
           "  --web-token-revoke NAME\n"
           "                    remove the token of that name\n"
           "  --pulse OUTPUT SECONDS\n"
           "                    ask the running program, through its JSON API, to\n"
           "                    switch output 1 or 2 on for SECONDS (1 to 86400),\n"
           "                    then off again\n"
           "  --token TOKEN     with --pulse: the API token (--web-token NAME makes\n"
           "                    one); without it, the environment variable\n"
           "                    QUORVEL_TOKEN\n"
           "  --url URL         with --pulse: the program's web address (default:\n"
           "                    from [HTTP] listen of the settings file, e.g.\n"
           "                    http://127.0.0.1:8080)\n"
           "  -h, --help        this text\n"
           "  --version         the program's version\n"
           "\n"
           "SIGTERM, SIGINT and SIGHUP end the program as closing its window does.\n";
}

// Nothing is printed and the program is not ended here; the caller learns of a refusal only
// through error. The checks run in a fixed order, so with several mistakes on the line only the
// first is reported. Ids, positions, dates and names are passed on as typed, without a check of
// their form.
CommandLine ParseCommandLine(const QStringList& arguments)
{
    using Mode = CommandLine::Mode;
    // An option built with a value name, such as FILE, takes the next argument as its value; one
    // without is a plain flag. --schedule-add, --rule-add and --pulse are flags although they need
    // several words, because an option takes one value at most. Their words arrive as positional
    // arguments and are counted further down.
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption version(QStringLiteral("version"));
    const QCommandLineOption config(QStringLiteral("config"), {}, QStringLiteral("FILE"));
    const QCommandLineOption dataDir(QStringLiteral("data-dir"), {}, QStringLiteral("DIR"));
    const QCommandLineOption headless(QStringLiteral("headless"));
    const QCommandLineOption cycle(QStringLiteral("cycle"), {}, QStringLiteral("S1,S2"));
    const QCommandLineOption list(QStringLiteral("schedule-list"));
    const QCommandLineOption json(QStringLiteral("json"));
    const QCommandLineOption add(QStringLiteral("schedule-add"));
    const QCommandLineOption remove(QStringLiteral("schedule-delete"), {}, QStringLiteral("N"));
    const QCommandLineOption removeAll(QStringLiteral("schedule-delete-all"));
    const QCommandLineOption preview(QStringLiteral("schedule-preview"));
    const QCommandLineOption ruleList(QStringLiteral("rule-list"));
    const QCommandLineOption ruleAdd(QStringLiteral("rule-add"));
    const QCommandLineOption ruleDelete(QStringLiteral("rule-delete"), {}, QStringLiteral("ID"));
    const QCommandLineOption ruleEnable(QStringLiteral("rule-enable"), {}, QStringLiteral("ID"));
    const QCommandLineOption ruleDisable(QStringLiteral("rule-disable"), {}, QStringLiteral("ID"));
    const QCommandLineOption days(QStringLiteral("days"), {}, QStringLiteral("DAYS"));
    const QCommandLineOption from(QStringLiteral("from"), {}, QStringLiteral("DATE"));
    const QCommandLineOption until(QStringLiteral("until"), {}, QStringLiteral("DATE"));
    const QCommandLineOption name(QStringLiteral("name"), {}, QStringLiteral("NAME"));
    const QCommandLineOption catchUp(QStringLiteral("catch-up"));
    const QCommandLineOption webPassword(QStringLiteral("set-web-password"));
    const QCommandLineOption webToken(QStringLiteral("web-token"), {}, QStringLiteral("NAME"));
    const QCommandLineOption webRevoke(QStringLiteral("web-token-revoke"), {}, QStringLiteral("NAME"));
    const QCommandLineOption pulse(QStringLiteral("pulse"));
    const QCommandLineOption token(QStringLiteral("token"), {}, QStringLiteral("TOKEN"));
    const QCommandLineOption url(QStringLiteral("url"), {}, QStringLiteral("URL"));
    QCommandLineParser parser;
    parser.addOptions({help, version, config, dataDir, headless, cycle, list, json, add, remove, removeAll,
                       preview, ruleList, ruleAdd, ruleDelete, ruleEnable, ruleDisable, days, from, until, name,
                       catchUp, webPassword, webToken, webRevoke, pulse, token, url});

    CommandLine line;
    // parse() only reports failure, for instance on an unknown option or a missing value, whereas
    // QCommandLineParser::process() would print the message and exit by itself. The first argument
    // is skipped as the program's name.
    if (!parser.parse(arguments)) {
        line.error = parser.errorText();
        return line;
    }
    // At most one mode; none is the window.
    const std::vector<std::pair<const QCommandLineOption*, Mode>> modes = {
        {&help, Mode::Help},         {&version, Mode::Version},
        {&headless, Mode::Headless}, {&list, Mode::ScheduleList},
        {&add, Mode::ScheduleAdd},   {&remove, Mode::ScheduleDelete},
        {&removeAll, Mode::ScheduleDeleteAll},
        {&preview, Mode::SchedulePreview},
        {&ruleList, Mode::RuleList},
        {&ruleAdd, Mode::RuleAdd},
        {&ruleDelete, Mode::RuleDelete},
        {&ruleEnable, Mode::RuleEnable},
        {&ruleDisable, Mode::RuleDisable},
        {&webPassword, Mode::SetWebPassword},
        {&webToken, Mode::WebToken},
        {&webRevoke, Mode::WebTokenRevoke},
        {&pulse, Mode::Pulse}};
    // Counts the different mode options that are set. The same one given twice counts once, as
    // isSet() only tells whether it occurred. The loop does not stop at a match, so with two modes
    // line.mode holds the one later in the table until the check below refuses the pair.
    int chosen = 0;
    for (const auto& [option, mode] : modes) {
        if (parser.isSet(*option)) {
            line.mode = mode;
            ++chosen;
        }
    }
    // Needed because a later table entry may have replaced Help: --help --version leaves the loop
    // with Version and chosen at 2. Putting Help back here also lets the line past the next check,
    // which would otherwise refuse two modes.
    if (parser.isSet(help))
        line.mode = Mode::Help;  // --help wins over everything else
    if (chosen > 1 && line.mode != Mode::Help) {
        line.error = QStringLiteral("Choose one of --headless, --schedule-list, --schedule-add, "
                                    "--schedule-delete, --schedule-delete-all, --schedule-preview, --rule-list, --rule-add, "
                                    "--rule-delete, --rule-enable, --rule-disable, --set-web-password, "
                                    "--web-token, --web-token-revoke, --pulse, --version");
        return line;
    }

    // These are the words that belong to no option, in the order typed. Options may stand between
    // them: --rule-add Power1 ON --name Lamp 07:30 still gives the three words Power1, ON and
    // 07:30.
    const QStringList words = parser.positionalArguments();
    if (line.mode == Mode::ScheduleAdd) {
        if (words.size() != 5) {
            line.error = QStringLiteral("--schedule-add needs OUTPUT STATE START END TIME, "
                                        "e.g. Power1 ON 2026/12/18 2026/12/20 08:00:00");
            return line;
        }
        // Only the number of words is checked here; whether the output, state, dates and time make
        // sense is left to the code that uses the entry.
        line.scheduleEntry = words;
    } else if (line.mode == Mode::RuleAdd) {
        if (words.size() != 3) {
            line.error = QStringLiteral("--rule-add needs OUTPUT STATE WHEN, e.g. Power1 ON 07:30 "
                                        "or Power2 OFF sunset-30");
            return line;
        }
        line.ruleWords = words;
    } else if (line.mode == Mode::Pulse) {
        // Both flags start as false and are set only by a successful toInt(), so a wrong number of
        // words, text that is no number and a number too large for int all end in the same
        // refusal. For example, --pulse 1 30 gives output 1 and 30 seconds, --pulse 3 30 fails on
        // the output, and --pulse 1 leaves both flags false.
        bool outputOk = false, secondsOk = false;
        const int output = words.size() == 2 ? words[0].toInt(&outputOk) : 0;
        const int seconds = words.size() == 2 ? words[1].toInt(&secondsOk) : 0;
        if (!outputOk || (output != 1 && output != 2) || !secondsOk || seconds < kMinPulseSeconds ||
            seconds > kMaxPulseSeconds) {
            line.error = QStringLiteral("--pulse needs OUTPUT (1 or 2) and SECONDS (%1 to %2), e.g. --pulse 1 30")
                             .arg(kMinPulseSeconds)
                             .arg(kMaxPulseSeconds);
            return line;
        }
        line.pulseOutput = output;
        line.pulseSeconds = seconds;
    } else if (!words.isEmpty()) {
        // The remaining modes, the window included, take no loose words. Only the first one is
        // named in the message.
        line.error = QStringLiteral("Unexpected argument: ") + words.first();
        return line;
    }
    if (parser.isSet(cycle)) {
        if (line.mode != Mode::Headless) {
            line.error = QStringLiteral("--cycle S1,S2 goes with --headless, e.g. --headless --cycle 5,5");
            return line;
        }
        // Refused here, before anything starts: a service that ran on with
        // no timers would look as if it were cycling.
        const QStringList seconds = parser.value(cycle).split(u',');
        // Accepts one to nine digits with optional spaces around them, so a sign, a decimal point
        // or an empty part is refused. Nine digits give at most 999999999, which fits an int, so
        // the toInt() calls below cannot overflow and need no success flag. The expression is
        // static and therefore built only once.
        auto wholeNumber = [](const QString& text) {
            static const QRegularExpression digits(QStringLiteral("\\A\\d{1,9}\\z"));
            return digits.match(text.trimmed()).hasMatch();
        };
        // The size is tested first, which keeps seconds[1] from being read when there is no comma.
        // "5, 30" passes as 5 and 30, while "5", "5,5,5" and "5,x" are refused.
        if (seconds.size() != 2 || !wholeNumber(seconds[0]) || !wholeNumber(seconds[1])) {
            line.error = QStringLiteral("--cycle needs two whole numbers S1,S2, e.g. --cycle 5,5, not \"%1\"")
                             .arg(parser.value(cycle));
            return line;
        }
        // One period that is too short is enough to refuse the pair, even if the other is long
        // enough.
        if (seconds[0].trimmed().toInt() < CCycleTimers::kShortestTarget ||
            seconds[1].trimmed().toInt() < CCycleTimers::kShortestTarget) {
            line.error = QStringLiteral("--cycle: S1 and S2 must each be at least %1 (Timer1 < 5 && Timer2 < 5 ?!)")
                             .arg(CCycleTimers::kShortestTarget);
            return line;
        }
        // Stored as trimmed text, not as numbers, because RunHeadless puts them into the controls
        // that the cycle timers' button works with. It also takes a non-empty cycleSeconds1 as the
        // sign that --cycle was given, so both fields stay empty otherwise.
        line.cycleSeconds1 = seconds[0].trimmed();
        line.cycleSeconds2 = seconds[1].trimmed();
    }
    // Three modes can answer in JSON. Elsewhere the option is an error, so a script does not take
    // some other output for the array it asked for.
    if (parser.isSet(json) && line.mode != Mode::ScheduleList && line.mode != Mode::RuleList &&
        line.mode != Mode::SchedulePreview) {
        line.error = QStringLiteral("--json goes with --schedule-list, --rule-list or --schedule-preview");
        return line;
    }
    if (line.mode == Mode::SchedulePreview && parser.isSet(days)) {
        // Here --days counts days ahead; with --rule-add it names weekdays.
        bool isNumber = false;
        // A text that is no number gives 0 with isNumber false, so "mon,wed", which is valid with
        // --rule-add, is refused here. Without --days the default in CommandLine stands.
        const int count = parser.value(days).toInt(&isNumber);
        if (!isNumber || count < 1 || count > kMaxPreviewDays) {
            line.error = QStringLiteral("--days of --schedule-preview must be a whole number from 1 to %1")
                             .arg(kMaxPreviewDays);
            return line;
        }
        line.previewDays = count;
    }
    // The preview has already checked and used --days, so that option is passed over for it; the
    // other four are still refused there. For modes other than --rule-add, one of the five being
    // set is an error.
    for (const QCommandLineOption* option : {&from, &until, &name, &catchUp, &days}) {
        if (option == &days && line.mode == Mode::SchedulePreview)
            continue;
        if (parser.isSet(*option) && line.mode != Mode::RuleAdd) {
            line.error = QStringLiteral("--days, --from, --until, --name and --catch-up go with --rule-add "
                                        "(--days also with --schedule-preview)");
            return line;
        }
    }
    // From here on values are copied without asking whether the option was given: value() answers
    // an empty string for an absent option, as none has a default, and the last value for a
    // repeated one. With --schedule-preview, ruleDays also receives the text of the day count.
    line.ruleDays = parser.value(days);
    line.ruleFrom = parser.value(from);
    line.ruleUntil = parser.value(until);
    line.ruleName = parser.value(name);
    line.ruleCatchUp = parser.isSet(catchUp);
    // Three options share one field, so the mode decides which is read. Modes that have nothing to
    // do with rules fall to the last branch and get an empty string, since --rule-delete is not
    // set there.
    line.ruleId = line.mode == Mode::RuleEnable    ? parser.value(ruleEnable)
                  : line.mode == Mode::RuleDisable ? parser.value(ruleDisable)
                                                   : parser.value(ruleDelete);
    // Checked before the two values are copied, so token and url can be filled only in Pulse mode.
    if ((parser.isSet(token) || parser.isSet(url)) && line.mode != Mode::Pulse) {
        line.error = QStringLiteral("--token and --url go with --pulse");
        return line;
    }
    line.token = parser.value(token);
    line.url = parser.value(url);
    line.json = parser.isSet(json);
    line.schedulePosition = parser.value(remove);
    line.webTokenName = line.mode == Mode::WebTokenRevoke ? parser.value(webRevoke) : parser.value(webToken);
    line.files.configFile = parser.value(config);
    line.files.dataDir = parser.value(dataDir);
    // An empty path given on purpose, as in --config "", would look the same as no option once it
    // is stored, and the default location would be taken silently. Only isSet() can tell the two
    // apart.
    if ((parser.isSet(config) && line.files.configFile.isEmpty()) ||
        (parser.isSet(dataDir) && line.files.dataDir.isEmpty()))
        line.error = QStringLiteral("--config and --data-dir need a non-empty path");
    return line;
}

} // namespace quorvel
