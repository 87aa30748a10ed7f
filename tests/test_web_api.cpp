/*
 * Checks the HTTP API's routes, answers and event streams against a real controller whose board is
 * a simulator. Most tests build a request in memory, hand it straight to CWebApi::Route and
 * compare status, JSON and the simulator's own state; answers that wait for the board come through
 * a callback. The login tests put CWebSite and CWebAuth in front, and one of them also runs a real
 * HTTP server with sockets. Start must come before any request, and cleanup lets the API go before
 * the controller under it.
 */
#include "engine/WebApi.h"

#include "engine/MessageFeed.h"
#include "engine/WebSite.h"
#include "net/HttpServer.h"
#include "net/WebAuth.h"
#include "net/WebSecrets.h"
#include "schedule/RuleStore.h"
#include "settings/HttpSettings.h"
#include "tests/ControllerFixture.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>
#include <QTcpSocket>
#include <QtTest>

#include <chrono>
#include <ctime>
#include <memory>
#include <vector>

using namespace quorvel;
using namespace quorvel::test;

namespace {

// A path may carry a query ("?days=3"), handed over apart as the server does.
HttpRequest Request(const QByteArray& method, const QByteArray& target, const QByteArray& body = {})
{
    HttpRequest request;
    request.method = method;
    // The target is split at the first '?': "/api/v1/preview?days=3" gives that path without the
    // query and the entry days = 3. Nothing is percent-decoded.
    const qsizetype mark = target.indexOf('?');
    request.path = mark < 0 ? target : target.left(mark);
    if (mark >= 0) {
        for (const QByteArray& pair : target.mid(mark + 1).split('&')) {
            const qsizetype equals = pair.indexOf('=');
            // Only the first '=' separates, so a later one stays in the value. A key without '='
            // gets an empty value, which "days=" gives as well.
            request.query.insert(equals < 0 ? pair : pair.left(equals), equals < 0 ? QByteArray() : pair.mid(equals + 1));
        }
    }
    request.body = body;
    return request;
}

QJsonObject Json(const HttpResponse& response)
{
    // A body that is no JSON object gives an empty object, and a lookup in it gives an empty or
    // default value. A wrong answer therefore fails the caller's comparison and needs no check
    // here.
    return QJsonDocument::fromJson(response.body).object();
}

QByteArray Header(const HttpResponse& response, const QByteArray& name)
{
    // Names are compared letter for letter, case included, and the first match wins. A missing
    // header gives an empty array, which the routes table uses to say that no Allow header is
    // expected.
    for (const auto& [key, value] : response.headers)
        if (key == name)
            return value;
    return {};
}

QByteArray Entry(const char* output, const char* start, const char* end, const char* time)
{
    // The values go into the JSON unescaped, so they must not hold quotes or backslashes. The
    // state is fixed to ON, and a test that needs another one writes its body out.
    return QStringLiteral(R"({"output":"%1","state":"ON","start":"%2","end":"%3","time":"%4"})")
        .arg(output, start, end, time)
        .toUtf8();
}

QJsonArray JsonList(const HttpResponse& response)
{
    // The rules and the preview answer with an array at the top, for which Json would give an
    // empty object.
    return QJsonDocument::fromJson(response.body).array();
}

// A rule's body: output, state, when and weekdays as given.
QByteArray RuleBody(const char* output, const char* state, const char* when, const char* weekdays = "\"daily\"")
{
    // The weekdays go in without added quotes, which is why the default brings its own: the same
    // place takes the word "daily" or a list such as ["fri"].
    return QStringLiteral(R"({"output":"%1","state":"%2","when":"%3","weekdays":%4})")
        .arg(output, state, when, weekdays)
        .toUtf8();
}

// Each switching of a preview as "moment output state source".
QStringList Switchings(const QJsonArray& preview)
{
    QStringList lines;
    for (const QJsonValue item : preview) {
        const QJsonObject s = item.toObject();
        // A switching names its origin by one of two keys, "record" or "rule", holding the id. An
        // entry with neither would read "rule 0" and match no expected line.
        const QJsonObject source = s.value("source").toObject();
        const QString from = source.contains("record") ? QStringLiteral("record %1").arg(source.value("record").toInteger())
                                                       : QStringLiteral("rule %1").arg(source.value("rule").toInteger());
        lines << QStringList{s.value("moment").toString(), s.value("output").toString(), s.value("state").toString(), from}.join(u' ');
    }
    return lines;
}

// The events of a stream's queued text, as "name data" lines.
QStringList Events(CHttpStream& stream)
{
    QStringList events;
    // Taking the queued text empties it, so each call gives only the events since the one before.
    // Blank lines and comment lines such as the keep-alive are passed over.
    for (const QByteArray& block : stream.TakeQueued().split('\n')) {
        if (block.startsWith("event: "))
            events << QString::fromUtf8(block.mid(7));
        else if (block.startsWith("data: ") && !events.isEmpty())
            events.last() += u' ' + QString::fromUtf8(block.mid(6));
    }
    return events;
}

} // namespace

class TestWebApi : public QObject, protected ControllerFixture {
    Q_OBJECT
    RecordedBoxes m_boxes;
    // Works on the controller's service, messages and store, so it must not outlive them; each
    // test builds its own in Start.
    std::unique_ptr<CWebApi> m_api;

    // The API over a controller started as the window starts it, with the
    // simulator on COM3 unless told otherwise.
    // The names are those of the settings file, as the web surface reads them.
    CWebApi& Start(bool withBoard = true)
    {
        CController& c = StartAsWindow(m_boxes, withBoard);
        // The point names are read from the settings file here and handed over, so a test that
        // wants other names has to write the file before it calls Start.
        m_api = std::make_unique<CWebApi>(WebApiParts{c.Service(), c, *m_store, m_clock, c.Messages(),
                                                      QStringLiteral("00-1A-2B-3C-4D-5E"),
                                                      ReadPointNames(m_settings->FilePath())});
        return *m_api;
    }

    HttpResponse Ask(const QByteArray& method, const QByteArray& path, const QByteArray& body = {})
    {
        // Goes straight to the routes, past the HTTP server and the login. An answer may still be
        // unfinished: a switching carries "later" and an event stream "openStream", which the
        // caller has to call.
        std::optional<HttpResponse> response = m_api->Route(Request(method, path, body));
        // Route gives nothing for a path that isn't its own. Status 0, which no HTTP answer has,
        // stands for that in the tables.
        return response ? *response : Problem(0, QStringLiteral("not routed"));
    }

    // An answer given later, waited for.
    HttpResponse Later(const HttpResponse& response)
    {
        std::optional<HttpResponse> given;
        // Requests refused at once have no "later" and pass through unchanged, so a test can wrap
        // an Ask without knowing which kind it gets.
        if (!response.later)
            return response;
        response.later([&given](HttpResponse answer) { given = std::move(answer); });
        // QTRY_VERIFY runs the event loop until the answer is there, and on failure leaves its
        // function with a bare return. The lambda gives it a void function to leave; the status 0
        // below then fails the caller's check too.
        [&] { QTRY_VERIFY(given.has_value()); }();
        return given.value_or(Problem(0, QStringLiteral("no answer")));
    }

    int ReadBackLines() const
    {
        int lines = 0;
        // Counts message lines such as "08:05:09 --> Power2 status: On", which are written when a
        // point is read back. The tests use the number to show how often the board was asked.
        for (const QString& line : m_messages.lines)
            lines += line.contains(QLatin1String(" status: "));
        return lines;
    }

private slots:
    void init()
    {
        QVERIFY(PrepareFolder("/tmp/qvwa-XXXXXX"));
        // The test object lives through all tests, so boxes recorded by one would otherwise still
        // be there for the next.
        m_boxes.texts.clear();
        // The board scan looks for devices in this folder, where the simulator puts its nodes, so
        // the line has to be written before Start.
        QVERIFY(WriteFile(m_settings->FilePath(), "[Board]\nDeviceDir=" + NodesFolder().toUtf8() + "\n"));
    }

    void cleanup()
    {
        // The API goes first because it works on parts of the controller, which ReleaseAll takes
        // down.
        m_api.reset();
        ReleaseAll();
    }

    // Each row runs on a freshly started controller with empty tables, so no row depends on one
    // before it. The last column is the Allow header, which is expected with 405 and must be
    // missing otherwise.
    void routes_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");  // 0: left to the other routes
        QTest::addColumn<QByteArray>("allow");

        const QByteArray cycle = R"({"timer1":5,"timer2":7})";
        QTest::newRow("state") << QByteArray("GET") << QByteArray("/api/v1/state") << QByteArray() << 200 << QByteArray();
        QTest::newRow("state POST") << QByteArray("POST") << QByteArray("/api/v1/state") << QByteArray() << 405 << QByteArray("GET");
        QTest::newRow("outputs GET") << QByteArray("GET") << QByteArray("/api/v1/outputs") << QByteArray() << 405 << QByteArray("PUT");
        QTest::newRow("outputs empty") << QByteArray("PUT") << QByteArray("/api/v1/outputs") << QByteArray("{}") << 400 << QByteArray();
        QTest::newRow("pulse GET") << QByteArray("GET") << QByteArray("/api/v1/outputs/1/pulse") << QByteArray() << 405 << QByteArray("POST");
        QTest::newRow("toggle PUT") << QByteArray("PUT") << QByteArray("/api/v1/outputs/2/toggle") << QByteArray() << 405 << QByteArray("POST");
        // An output number outside 1 and 2 makes the path unknown, so the API leaves it to the
        // other routes instead of answering with an error of its own.
        QTest::newRow("pulse output 3") << QByteArray("POST") << QByteArray("/api/v1/outputs/3/pulse") << QByteArray(R"({"seconds":5})") << 0 << QByteArray();
        QTest::newRow("toggle output 0") << QByteArray("POST") << QByteArray("/api/v1/outputs/0/toggle") << QByteArray() << 0 << QByteArray();
        QTest::newRow("cycle start") << QByteArray("POST") << QByteArray("/api/v1/cycle") << cycle << 200 << QByteArray();
        // A well-formed body that breaks a rule of the program gives 422, while a malformed one
        // gives 400, as in the row "outputs empty". Here timer1 is 4 and the least is 5.
        QTest::newRow("cycle short") << QByteArray("POST") << QByteArray("/api/v1/cycle") << QByteArray(R"({"timer1":4,"timer2":9})") << 422 << QByteArray();
        // Stopping is taken although no cycle runs in this row, so a client may repeat the
        // request.
        QTest::newRow("cycle stop") << QByteArray("DELETE") << QByteArray("/api/v1/cycle") << QByteArray() << 200 << QByteArray();
        QTest::newRow("cycle PUT") << QByteArray("PUT") << QByteArray("/api/v1/cycle") << cycle << 405 << QByteArray("POST, DELETE");
        QTest::newRow("schedule") << QByteArray("GET") << QByteArray("/api/v1/schedule") << QByteArray() << 200 << QByteArray();
        QTest::newRow("schedule add") << QByteArray("POST") << QByteArray("/api/v1/schedule")
                                      << Entry("Power1", "2026/12/17", "2026/12/31", "09:00:00") << 201 << QByteArray();
        // The fixture's clock stands at 2026/12/17 08:05:09, so 08:00:00 on a last day of the 17th
        // has already passed. The row before it, at 09:00:00 and running to the 31st, is taken.
        QTest::newRow("schedule past") << QByteArray("POST") << QByteArray("/api/v1/schedule")
                                       << Entry("Power1", "2026/12/17", "2026/12/17", "08:00:00") << 422 << QByteArray();
        QTest::newRow("schedule DELETE") << QByteArray("DELETE") << QByteArray("/api/v1/schedule") << QByteArray() << 405 << QByteArray("GET, POST");
        QTest::newRow("record missing") << QByteArray("DELETE") << QByteArray("/api/v1/schedule/999") << QByteArray() << 404 << QByteArray();
        // An id that isn't a number names no record, so it gives 404 like an unknown one and not
        // 400.
        QTest::newRow("record not a number") << QByteArray("DELETE") << QByteArray("/api/v1/schedule/x1") << QByteArray() << 404 << QByteArray();
        // The table is empty, and the answer is still 405 and not 404: the method is judged before
        // the record is looked up.
        QTest::newRow("record GET") << QByteArray("GET") << QByteArray("/api/v1/schedule/1") << QByteArray() << 405 << QByteArray("DELETE");
        QTest::newRow("preview") << QByteArray("GET") << QByteArray("/api/v1/preview") << QByteArray() << 200 << QByteArray();
        QTest::newRow("preview POST") << QByteArray("POST") << QByteArray("/api/v1/preview") << QByteArray() << 405 << QByteArray("GET");
        QTest::newRow("rules") << QByteArray("GET") << QByteArray("/api/v1/rules") << QByteArray() << 200 << QByteArray();
        QTest::newRow("rule add") << QByteArray("POST") << QByteArray("/api/v1/rules") << RuleBody("Power1", "ON", "07:30") << 201 << QByteArray();
        QTest::newRow("rules PUT") << QByteArray("PUT") << QByteArray("/api/v1/rules") << QByteArray() << 405 << QByteArray("GET, POST");
        QTest::newRow("rule missing") << QByteArray("DELETE") << QByteArray("/api/v1/rules/999") << QByteArray() << 404 << QByteArray();
        QTest::newRow("rule missing PATCH") << QByteArray("PATCH") << QByteArray("/api/v1/rules/999") << QByteArray(R"({"enabled":false})") << 404 << QByteArray();
        QTest::newRow("rule not a number") << QByteArray("DELETE") << QByteArray("/api/v1/rules/1x") << QByteArray() << 404 << QByteArray();
        QTest::newRow("rule GET") << QByteArray("GET") << QByteArray("/api/v1/rules/1") << QByteArray() << 405 << QByteArray("DELETE, PATCH");
        QTest::newRow("events POST") << QByteArray("POST") << QByteArray("/api/v1/events") << QByteArray() << 405 << QByteArray("GET");
        QTest::newRow("openapi") << QByteArray("GET") << QByteArray("/api/v1/openapi.json") << QByteArray() << 200 << QByteArray();
        // The session path belongs to the login, though it shares the API's prefix; the API has to
        // let it pass for the site to hand it on.
        QTest::newRow("login's") << QByteArray("GET") << QByteArray("/api/v1/session") << QByteArray() << 0 << QByteArray();
        QTest::newRow("deeper") << QByteArray("GET") << QByteArray("/api/v1/state/1") << QByteArray() << 0 << QByteArray();
    }

    void routes()
    {
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QByteArray, allow);
        Start();
        const HttpResponse response = Ask(method, path, body);
        QCOMPARE(response.status, status);
        // This is compared for every row, so an Allow header on an answer that should have none
        // fails as well.
        QCOMPARE(Header(response, "Allow"), allow);
        if (status >= 400 && status != 0) {
            // Errors carry the problem+json type and a text in "detail" that a client can show to
            // its user.
            QCOMPARE(response.contentType, QByteArray("application/problem+json"));
            QVERIFY(!Json(response).value("detail").toString().isEmpty());
        }
        QVERIFY(m_boxes.texts.isEmpty());  // nothing pops up in the window
    }

    void openApiDescribesTheContract()
    {
        Start();
        const QJsonObject document = Json(Ask("GET", "/api/v1/openapi.json"));
        QVERIFY(document.value("openapi").toString().startsWith("3.1"));
        const QJsonObject paths = document.value("paths").toObject();
        // The document also describes the session, login and token paths, which the API itself
        // doesn't route. Only these names are looked for, so a path added to the API needs its own
        // entry here to be covered.
        for (const char* path : {"/api/v1/state", "/api/v1/outputs", "/api/v1/outputs/{output}/pulse",
                                 "/api/v1/outputs/{output}/toggle", "/api/v1/cycle", "/api/v1/schedule",
                                 "/api/v1/schedule/{id}", "/api/v1/preview", "/api/v1/rules", "/api/v1/rules/{id}",
                                 "/api/v1/events", "/api/v1/openapi.json",
                                 "/api/v1/session", "/api/v1/setup", "/api/v1/login", "/api/v1/logout",
                                 "/api/v1/password", "/api/v1/tokens", "/api/v1/tokens/{name}"})
            QVERIFY2(paths.contains(path), path);
    }

    void stateTellsTheBoard()
    {
        Start();
        const QJsonObject state = Json(Ask("GET", "/api/v1/state"));
        // The whole object is compared, so a key added, lost or renamed in an output's JSON fails
        // here. Without a pulse the key is still there, holding null.
        QCOMPARE(state.value("outputs").toArray().at(0).toObject(),
                 (QJsonObject{{"number", 1}, {"name", "Power1"}, {"state", "off"}, {"pulse", QJsonValue::Null}}));
        QCOMPARE(state.value("inputs").toArray().at(1).toObject().value("name").toString(), QString("Input2"));
        QCOMPARE(state.value("board").toObject(), (QJsonObject{{"port", "COM3"}, {"state", "open"}}));
        QCOMPARE(state.value("mac").toString(), QString("00-1A-2B-3C-4D-5E"));
        QCOMPARE(state.value("version").toString(), QString(QUORVEL_VERSION));
    }

    // Each output and input carries its name from the settings, in the
    // state and in the stream's state events, text as typed (the page shows
    // it as text).
    void stateCarriesTheNames()
    {
        // This replaces the file that init wrote, so the board folder has to be given again. Only
        // output 1 and input 2 get names; the other two must show their defaults.
        QVERIFY(WriteFile(m_settings->FilePath(),
                          "[Board]\nDeviceDir=" + NodesFolder().toUtf8() +
                              "\n[Outputs]\nname1=Kitchen <b>pump</b>\n"
                              "[Inputs]\nname2=  Door \xc3\xa9\x01  \n"));
        Start();
        // The markup comes back unescaped, while the blanks around the second name and its control
        // character 0x01 are gone.
        const QStringList expected{"Kitchen <b>pump</b>", "Power2", "Input1",
                                   QString::fromUtf8("Door \xc3\xa9")};
        auto names = [](const QJsonObject& state) {
            QStringList found;
            for (const char* list : {"outputs", "inputs"})
                for (const QJsonValue point : state.value(list).toArray())
                    found << point.toObject().value("name").toString();
            return found;
        };
        QCOMPARE(names(Json(Ask("GET", "/api/v1/state"))), expected);

        auto stream = std::make_shared<CHttpStream>();
        // The answer only carries a function that starts the stream. Calling it queues a state
        // event at once, so a client knows the board before anything changes.
        Ask("GET", "/api/v1/events").openStream(stream);
        const QStringList events = Events(*stream);
        QVERIFY(!events.isEmpty() && events.at(0).startsWith("state "));
        // The text after "state " is the event's data and has the same form as the answer of
        // /api/v1/state, so one lambda reads the names from both.
        const QJsonObject opening = QJsonDocument::fromJson(events.at(0).mid(6).toUtf8()).object();
        QCOMPARE(names(opening), expected);
    }

    // The answer waits for the read-back on the board thread, and says what
    // it read.
    void putSwitchesAndAnswersAfterTheReadBack()
    {
        Start();
        // With the board on its own thread the read-back is not done when Route returns, so the
        // answer has to come through the event loop, which Later runs.
        m_controller->RunBoardOnThread();
        const HttpResponse response = Later(Ask("PUT", "/api/v1/outputs", R"({"1":true})"));
        QCOMPARE(response.status, 200);
        QCOMPARE(Json(response).value("outputs").toArray().at(0).toObject().value("state").toString(), QString("on"));
        // The request names only output 1, so output 2 has to stay as it was.
        QCOMPARE(Json(response).value("outputs").toArray().at(1).toObject().value("state").toString(), QString("off"));
        // The simulator is asked as well, because the API's answer alone would only show what the
        // program believes.
        QCOMPARE(m_sim->Command("state"), QString("Power1=1 Power2=0 Input1=off Input2=off"));
    }

    void bothOutputsSwitchInOneSwitching()
    {
        Start();
        // Both outputs are in one request and have to become one switching. If they were made one
        // after the other, with a read-back of both each time, there would be more than two lines
        // below.
        const HttpResponse response = Later(Ask("PUT", "/api/v1/outputs", R"({"1":true,"2":true})"));
        QCOMPARE(response.status, 200);
        QCOMPARE(m_sim->Command("state"), QString("Power1=1 Power2=1 Input1=off Input2=off"));
        QCOMPARE(ReadBackLines(), 2);  // each output read back once
    }

    // A switching that waits for the next tick is answered when it is made,
    // or at once with 409 and the board's state when a later request of
    // another surface decides otherwise.
    void waitingSwitchingIsAnsweredByItsEnd()
    {
        Start();
        // This uses up Power1's switching for the current tick, so the next request for Power1 has
        // to wait for RemoteTick.
        QCOMPARE(Later(Ask("PUT", "/api/v1/outputs", R"({"1":true})")).status, 200);
        // Each callback stores into the caller's optional by reference: an empty optional means
        // that the answer is still waiting, so the checks below can tell at which step it came.
        auto ask = [this](const QByteArray& body, std::optional<HttpResponse>& given) {
            Ask("PUT", "/api/v1/outputs", body).later([&given](HttpResponse answer) { given = std::move(answer); });
        };
        std::optional<HttpResponse> kept, overruled;
        ask(R"({"1":false})", overruled);
        QVERIFY(!overruled);
        // A request over MQTT wants Power1 on while the waiting one wants it off. The later one
        // wins, and the waiting client hears of it inside this very call, not at the next tick.
        m_controller->Service().SwitchRemote(SwitchRequest::One(1, true), SwitchSource::Mqtt);
        QVERIFY(overruled);
        QCOMPARE(overruled->status, 409);
        // The refusal carries the board's state beside its text, so the client needs no second
        // request. Power1 is still on, since the overruled switching was never made.
        const QJsonObject body = Json(*overruled);
        QCOMPARE(body.value("detail").toString(), QString("A later switching decided otherwise"));
        QCOMPARE(body.value("state").toObject().value("outputs").toArray().at(0).toObject().value("state").toString(),
                 QString("on"));

        // The limit of one switching per tick holds for each output on its own, so this one is
        // made and answered within the call.
        ask(R"({"2":true})", kept);  // Power2 was not switched in this tick
        QVERIFY(kept);
        QCOMPARE(kept->status, 200);
        // The first tick makes the waiting request and with that uses up Power1's turn. The second
        // opens a tick with nothing made yet, so that the request below goes through at once.
        m_controller->Service().RemoteTick();  // the MQTT request is made
        m_controller->Service().RemoteTick();  // a tick with nothing made yet
        kept.reset();
        ask(R"({"1":false})", kept);
        QVERIFY(kept);
        QCOMPARE(kept->status, 200);
        QCOMPARE(m_sim->Command("state"), QString("Power1=0 Power2=1 Input1=off Input2=off"));

        // A toggle and a pulse that wait are overruled the same way.
        std::optional<HttpResponse> toggle, pulse;
        // Power1 was switched off just above in this same tick, so the toggle waits. The pulse
        // after it overrules the toggle and waits in its turn, until the LAN request overrules
        // that.
        Ask("POST", "/api/v1/outputs/1/toggle").later([&toggle](HttpResponse a) { toggle = std::move(a); });
        QVERIFY(!toggle);
        Ask("POST", "/api/v1/outputs/1/pulse", R"({"seconds":30})").later([&pulse](HttpResponse a) { pulse = std::move(a); });
        QVERIFY(toggle && !pulse);
        QCOMPARE(toggle->status, 409);
        m_controller->Service().SwitchRemote(SwitchRequest::One(1, false), SwitchSource::Lan);
        QVERIFY(pulse);
        QCOMPARE(pulse->status, 409);
        m_controller->Service().RemoteTick();
        // Power1 was off before and the request that won asks for off, so neither the toggle nor
        // the pulse has left a trace on the board.
        QCOMPARE(m_sim->Command("state"), QString("Power1=0 Power2=1 Input1=off Input2=off"));
    }

    // Every body here is valid for its route, so the missing board is the only reason left for a
    // refusal.
    void refusedWithoutBoard_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("outputs") << QByteArray("PUT") << QByteArray("/api/v1/outputs") << QByteArray(R"({"2":false})");
        QTest::newRow("cycle") << QByteArray("POST") << QByteArray("/api/v1/cycle") << QByteArray(R"({"timer1":5,"timer2":5})");
        QTest::newRow("pulse") << QByteArray("POST") << QByteArray("/api/v1/outputs/1/pulse") << QByteArray(R"({"seconds":5})");
        QTest::newRow("toggle") << QByteArray("POST") << QByteArray("/api/v1/outputs/2/toggle") << QByteArray();
    }

    void refusedWithoutBoard()
    {
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, body);
        Start(false);
        // Later isn't needed: the refusal comes with the answer itself, as nothing is handed to
        // the board.
        const HttpResponse response = Ask(method, path, body);
        QCOMPARE(response.status, 409);
        QCOMPARE(Json(response).value("detail").toString(), QString("USB port is not opened."));
    }

    // The texts in "detail" are compared word for word, as clients see them. Each row breaks one
    // thing, so the text also shows which check caught it.
    void badBodies_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("detail");
        const QByteArray outputs = "/api/v1/outputs", cycle = "/api/v1/cycle", schedule = "/api/v1/schedule";
        // The words after the colon are those of Qt's JSON parser, offset included, so a Qt
        // version that reports an error differently would change these rows.
        QTest::newRow("not JSON") << QByteArray("PUT") << outputs << QByteArray("{\"1\":tru}")
                                  << "The body is not JSON: illegal value at offset 6";
        QTest::newRow("array") << QByteArray("PUT") << outputs << QByteArray("[true]") << "The body must be a JSON object";
        QTest::newRow("no body") << QByteArray("PUT") << outputs << QByteArray() << "The body is not JSON: illegal value at offset 0";
        QTest::newRow("empty") << QByteArray("PUT") << outputs << QByteArray("{}")
                               << R"(Name output "1" or "2" (or both), e.g. {"1":true})";
        QTest::newRow("unknown output") << QByteArray("PUT") << outputs << QByteArray(R"({"1":true,"3":true})")
                                        << R"(Unknown output "3": the outputs are "1" and "2")";
        QTest::newRow("output as text") << QByteArray("PUT") << outputs << QByteArray(R"({"2":"on"})")
                                        << R"(Output "2" must be true or false)";
        // The number 1 is not taken for true, just as the word "on" isn't in the row before: only
        // JSON's true and false switch an output.
        QTest::newRow("output as number") << QByteArray("PUT") << outputs << QByteArray(R"({"1":1})")
                                          << R"(Output "1" must be true or false)";
        const QByteArray pulse = "/api/v1/outputs/1/pulse";
        // 86400 seconds are one day. The rows try the values just outside both ends, 0 and 86401,
        // and then other kinds of value that must get the same text.
        const QString seconds = R"("seconds" must be a whole number from 1 to 86400)";
        QTest::newRow("pulse not an object") << QByteArray("POST") << pulse << QByteArray("[5]") << "The body must be a JSON object";
        QTest::newRow("pulse no body") << QByteArray("POST") << pulse << QByteArray() << "The body is not JSON: illegal value at offset 0";
        QTest::newRow("pulse 0 s") << QByteArray("POST") << pulse << QByteArray(R"({"seconds":0})") << seconds;
        QTest::newRow("pulse 86401 s") << QByteArray("POST") << pulse << QByteArray(R"({"seconds":86401})") << seconds;
        QTest::newRow("pulse negative") << QByteArray("POST") << pulse << QByteArray(R"({"seconds":-5})") << seconds;
        // 1e300 is a whole number but fits no integer type, so the range has to be checked on the
        // floating-point value before it is converted.
        QTest::newRow("pulse huge") << QByteArray("POST") << pulse << QByteArray(R"({"seconds":1e300})") << seconds;
        QTest::newRow("pulse fraction") << QByteArray("POST") << pulse << QByteArray(R"({"seconds":1.5})") << seconds;
        QTest::newRow("pulse as text") << QByteArray("POST") << pulse << QByteArray(R"({"seconds":"5"})") << seconds;
        QTest::newRow("pulse without seconds") << QByteArray("POST") << pulse << QByteArray(R"({"on":true})") << seconds;
        QTest::newRow("pulse on as text") << QByteArray("POST") << pulse << QByteArray(R"({"seconds":5,"on":"yes"})")
                                          << R"("on" must be true or false)";
        // The output is already in the path. An unknown key is refused and not skipped, so a
        // client that misplaces or misspells one hears of it.
        QTest::newRow("pulse unknown key") << QByteArray("POST") << pulse << QByteArray(R"({"seconds":5,"output":2})")
                                           << R"(Unknown key "output": the keys are "seconds" and "on")";
        QTest::newRow("timer as text") << QByteArray("POST") << cycle << QByteArray(R"({"timer1":"5","timer2":5})")
                                       << R"("timer1" must be a whole number of seconds)";
        QTest::newRow("timer fraction") << QByteArray("POST") << cycle << QByteArray(R"({"timer1":5,"timer2":5.5})")
                                        << R"("timer2" must be a whole number of seconds)";
        // A missing key gets the same text as one of the wrong type, since neither gives a whole
        // number.
        QTest::newRow("timer missing") << QByteArray("POST") << cycle << QByteArray(R"({"timer1":5})")
                                       << R"("timer2" must be a whole number of seconds)";
        QTest::newRow("cycle unknown key") << QByteArray("POST") << cycle << QByteArray(R"({"timer1":5,"timer2":5,"x":1})")
                                           << R"(Unknown key "x": the keys are "timer1" and "timer2")";
        QTest::newRow("output word") << QByteArray("POST") << schedule << Entry("Power3", "2026/12/17", "2026/12/31", "09:00:00")
                                     << R"("output" must be "Power1" or "Power2")";
        // The day must have two digits, so 2026/12/7 is refused although it could be read as a
        // date.
        QTest::newRow("short date") << QByteArray("POST") << schedule << Entry("Power1", "2026/12/7", "2026/12/31", "09:00:00")
                                    << R"("start" must be a date as yyyy/MM/dd)";
        // 2026/02/30 has the right form but is no day of the calendar, so matching the pattern
        // alone would not be enough.
        QTest::newRow("no such day") << QByteArray("POST") << schedule << Entry("Power1", "2026/12/17", "2026/02/30", "09:00:00")
                                     << R"("end" must be a date as yyyy/MM/dd)";
        QTest::newRow("time") << QByteArray("POST") << schedule << Entry("Power1", "2026/12/17", "2026/12/31", "9:00")
                              << R"("time" must be a time as HH:mm:ss)";
        const QByteArray rules = "/api/v1/rules", rule = "/api/v1/rules/1";
        QTest::newRow("rule not JSON") << QByteArray("POST") << rules << QByteArray("{\"output\"") << "The body is not JSON: unterminated string at offset 9";
        QTest::newRow("rule array") << QByteArray("POST") << rules << QByteArray("[]") << "The body must be a JSON object";
        QTest::newRow("rule without when") << QByteArray("POST") << rules << QByteArray(R"({"output":"Power1","state":"ON"})")
                                           << R"(A rule needs "when" (e.g. "07:30" or "sunset-30"))";
        // 24:00 is not taken for midnight; the last time of a day is 23:59:59.
        QTest::newRow("rule hour 24") << QByteArray("POST") << rules << RuleBody("Power1", "ON", "24:00")
                                      << R"(WHEN "24:00" is not a time of day (00:00 to 23:59:59))";
        QTest::newRow("rule output") << QByteArray("POST") << rules << RuleBody("Power3", "ON", "07:30")
                                     << R"("output" must be "Power1" or "Power2")";
        QTest::newRow("rule no days") << QByteArray("POST") << rules << RuleBody("Power1", "ON", "07:30", "[]")
                                      << "A rule needs at least one weekday";
        // The limit is 720 minutes, twelve hours, to either side of sunrise or sunset; -721 is the
        // first value beyond it.
        QTest::newRow("rule offset") << QByteArray("POST") << rules << RuleBody("Power2", "OFF", "sunset-721")
                                     << R"(The offset of WHEN "sunset-721" must lie between -720 and 720 minutes)";
        // No rule 1 exists in this test, yet the answer is 400 and not 404, so the body is checked
        // before the rule is looked up. A valid body for a missing rule gives 404 in the routes
        // table.
        QTest::newRow("enable empty") << QByteArray("PATCH") << rule << QByteArray("{}") << R"("enabled" must be true or false)";
        QTest::newRow("enable as text") << QByteArray("PATCH") << rule << QByteArray(R"({"enabled":"yes"})") << R"("enabled" must be true or false)";
        QTest::newRow("enable unknown key") << QByteArray("PATCH") << rule << QByteArray(R"({"enabled":true,"name":"x"})")
                                            << R"(Unknown key "name": the only key is "enabled")";
        const QString days = R"("days" must be a whole number from 1 to 366)";
        // "+7", "7.5" and "1e2" are numbers to many parsers but must be refused here: only plain
        // digits count. An empty value is an error as well and doesn't fall back to the default of
        // a week.
        for (const char* query : {"0", "367", "-1", "+7", "7.5", "1e2", "", "seven"})
            QTest::addRow("preview days=%s", query) << QByteArray("GET") << QByteArray("/api/v1/preview?days=") + query << QByteArray() << days;
        QTest::newRow("state as bool") << QByteArray("POST") << schedule
                                       << QByteArray(R"({"output":"Power1","state":true,"start":"2026/12/17","end":"2026/12/31","time":"09:00:00"})")
                                       << R"("state" must be a string)";
    }

    void badBodies()
    {
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, body);
        QFETCH(QString, detail);
        Start();
        const HttpResponse response = Ask(method, path, body);
        QCOMPARE(response.status, 400);
        QCOMPARE(Json(response).value("detail").toString(), detail);
        // A refused body must not have been carried out in part, as with the row that names output
        // 1 correctly and output 3 beside it.
        QCOMPARE(m_sim->Command("state"), QString("Power1=0 Power2=0 Input1=off Input2=off"));
        QVERIFY(!m_controller->CycleRunning());
    }

    // The shortest and the longest pulse are taken, "on" defaults to true,
    // and the answer comes once the pulse runs, with the output switched.
    void pulseSwitchesAndAnswers_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("board");
        // This row leaves "on" out to try its default, while the next one sends it; together they
        // also try both ends of the range of seconds and both outputs.
        QTest::newRow("1 s") << QByteArray("/api/v1/outputs/1/pulse") << QByteArray(R"({"seconds":1})")
                             << "Power1=1 Power2=0 Input1=off Input2=off";
        QTest::newRow("86400 s") << QByteArray("/api/v1/outputs/2/pulse") << QByteArray(R"({"seconds":86400,"on":true})")
                                 << "Power1=0 Power2=1 Input1=off Input2=off";
    }

    void pulseSwitchesAndAnswers()
    {
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, body);
        QFETCH(QString, board);
        Start();
        const HttpResponse response = Later(Ask("POST", path, body));
        QCOMPARE(response.status, 200);
        QCOMPARE(m_sim->Command("state"), board);
        // The output is taken from the path, so the table needs no column of its own for it. The
        // JSON array counts from 0, hence the minus one below.
        const int output = path.contains("/1/") ? 1 : 2;
        const QJsonObject shown = Json(response).value("outputs").toArray().at(output - 1).toObject();
        QCOMPARE(shown.value("state").toString(), QString("on"));
        const QJsonObject pulse = shown.value("pulse").toObject();
        QCOMPARE(pulse.value("on").toBool(), true);
        // The seconds left are rounded up, so even the pulse of one second shows 1 while it runs.
        // Only "more than 0" is asked, which leaves room for time spent on the way.
        QVERIFY(pulse.value("remaining").toInt() > 0);
    }

    // One request switches one output the other way; the answer follows
    // its switching.
    void toggleSwitchesOverOneOutput()
    {
        Start();
        // The board runs on its own thread, so each answer has to wait for the read-back of its
        // own switching before it can name the new state.
        m_controller->RunBoardOnThread();
        for (const char* expected : {"on", "off"}) {
            // Each in a remote-control tick of its own: one switching per tick.
            m_controller->Service().RemoteTick();
            const HttpResponse response = Later(Ask("POST", "/api/v1/outputs/2/toggle"));
            QCOMPARE(response.status, 200);
            const QJsonArray outputs = Json(response).value("outputs").toArray();
            QCOMPARE(outputs.at(1).toObject().value("state").toString(), QString(expected));
            QCOMPARE(outputs.at(0).toObject().value("state").toString(), QString("off"));
        }
        QCOMPARE(m_sim->Command("state"), QString("Power1=0 Power2=0 Input1=off Input2=off"));
        // Two toggles leave two lines: each one reads back only the output it switched.
        QCOMPARE(ReadBackLines(), 2);
    }

    // Each output carries its pulse: null, or the state it is held at, the
    // whole seconds left (rounded up) and the end in UTC.
    void statePulseField()
    {
        // StateJson is static and takes the moment as an argument, so a snapshot filled by hand is
        // enough and no controller has to be started.
        BoardSnapshot snapshot;
        const qint64 now = QDateTime(QDate(2026, 12, 17), QTime(8, 5, 9), QTimeZone::utc()).toMSecsSinceEpoch();
        // Index 1 is output 2, as the snapshot counts from 0. The pulse holds the output off and
        // ends in 1500 ms, which rounds up to 2 seconds remaining. The end, 08:05:10.5, is shown
        // without its fraction as 08:05:10Z.
        snapshot.pulses[1] = PulseStatus{true, false, now + 1500};
        const QJsonArray outputs =
            CWebApi::StateJson(snapshot, QString(), PointNames{}, now).value("outputs").toArray();
        QVERIFY(outputs.at(0).toObject().value("pulse").isNull());
        QVERIFY(outputs.at(0).toObject().contains("pulse"));
        QCOMPARE(outputs.at(1).toObject().value("pulse").toObject(),
                 (QJsonObject{{"on", false}, {"remaining", 2}, {"ends", "2026-12-17T08:05:10Z"}}));
    }

    // The Timer button's rule and text, without its box.
    void cycleRunsByTheTimerButtonsRules()
    {
        Start();
        // One timer below 5 is enough for a refusal, here 4 beside 10, although the text joins the
        // two conditions with "&&".
        HttpResponse refused = Ask("POST", "/api/v1/cycle", R"({"timer1":4,"timer2":10})");
        QCOMPARE(refused.status, 422);
        QCOMPARE(Json(refused).value("detail").toString(), QString(" Timer1 < 5 && Timer2 < 5 ?! "));
        QVERIFY(m_boxes.texts.isEmpty());
        // The window's field still shows 5 and not the 10 that was sent: a refused request must
        // leave the controls as they were.
        QCOMPARE(m_controls.Text(IDC_CYCLE_SECONDS2), QString("5"));
        QVERIFY(!m_controller->CycleRunning());

        const QJsonObject started = Json(Ask("POST", "/api/v1/cycle", R"({"timer1":5,"timer2":7})"));
        QCOMPARE(started.value("cycle").toObject(), (QJsonObject{{"running", true}, {"timer1", 5}, {"timer2", 7}}));
        // The cycle started over the API also shows in the window, on the button and in the
        // countdown, because both work on the same controller.
        QCOMPARE(m_controls.Text(IDC_TIMER), QString("Timer Stop"));
        QCOMPARE(m_controls.Text(IDC_COUNTDOWN2), QString("7"));
        // Asking again for the cycle that already runs is taken, so a client may repeat its
        // request. Other times are refused until the cycle is stopped.
        QCOMPARE(Ask("POST", "/api/v1/cycle", R"({"timer1":5,"timer2":7})").status, 200);
        const HttpResponse other = Ask("POST", "/api/v1/cycle", R"({"timer1":6,"timer2":7})");
        QCOMPARE(other.status, 409);
        QCOMPARE(Json(other).value("detail").toString(), QString("Timer Stop First !!"));

        const QJsonObject stopped = Json(Ask("DELETE", "/api/v1/cycle"));
        QCOMPARE(stopped.value("cycle").toObject().value("running").toBool(), false);
        QCOMPARE(m_controls.Text(IDC_TIMER), QString("Timer Start"));
        QVERIFY(m_boxes.texts.isEmpty());
    }

    void scheduleEntryChecks_data()
    {
        QTest::addColumn<QByteArray>("entry");
        QTest::addColumn<QString>("detail");
        // Now: 2026/12/17 08:05:09.
        QTest::newRow("start yesterday") << Entry("Power1", "2026/12/16", "2026/12/31", "09:00:00") << "Start Date Wrong !!";
        // Both days lie ahead, so only their order is wrong. With the end before the start the
        // entry would have no day to run on.
        QTest::newRow("end before start") << Entry("Power1", "2026/12/20", "2026/12/18", "09:00:00") << "End Date < Start Date !!";
        // The only run would be today at 08:05:08, one second before the clock's time. The text
        // shows the time without leading zeros, 8:5:9.
        QTest::newRow("last run past") << Entry("Power2", "2026/12/17", "2026/12/17", "08:05:08") << "Setting Time < Now {8:5:9} !!";
    }

    void scheduleEntryChecks()
    {
        QFETCH(QByteArray, entry);
        QFETCH(QString, detail);
        Start();
        const HttpResponse response = Ask("POST", "/api/v1/schedule", entry);
        QCOMPARE(response.status, 422);
        QCOMPARE(Json(response).value("detail").toString(), detail);
        // The refusal has to come before the store is touched, so no record may be left behind.
        QCOMPARE(m_store->GetRecordCount(), 0);
    }

    // Records are named by their row id, which stays when those before go.
    void scheduleAddsAndDeletesByRowId()
    {
        Start();
        const QJsonObject first = Json(Ask("POST", "/api/v1/schedule", Entry("Power1", "2026/12/17", "2026/12/31", "09:00:00")));
        const QJsonObject second = Json(Ask("POST", "/api/v1/schedule", Entry("Power2", "2026/12/18", "2026/12/19", "10:30:00")));
        // "number" is the place in the list, counted from 1 and given as text; "id" is the row's
        // own key, and the paths use that one.
        QCOMPARE(first.value("number").toString(), QString("1"));
        QCOMPARE(second.value("number").toString(), QString("2"));
        QCOMPARE(second.value("output").toString(), QString("Power2"));
        QCOMPARE(second.value("exec").toString(), QString("0"));

        const QByteArray firstPath = "/api/v1/schedule/" + QByteArray::number(first.value("id").toInteger());
        QCOMPARE(Ask("DELETE", firstPath).status, 204);
        const QJsonArray records = Json(Ask("GET", "/api/v1/schedule")).value("records").toArray();
        QCOMPARE(records.size(), 1);
        const QJsonObject left = records.at(0).toObject();
        // The second record keeps its id when the first goes, but moves up to number 1. A client
        // that deleted by number would hit the wrong record.
        QCOMPARE(left.value("id"), second.value("id"));
        QCOMPARE(left.value("number").toString(), QString("1"));  // renumbered
        QCOMPARE(left.value("start").toString(), QString("2026/12/18"));
        // The same path again gives 404, so the id of a deleted record does not pass to the one
        // that took its place in the list.
        QCOMPARE(Ask("DELETE", firstPath).status, 404);
    }

    void scheduleWaitsForTheCycle()
    {
        Start();
        QCOMPARE(Ask("POST", "/api/v1/cycle", R"({"timer1":5,"timer2":5})").status, 200);
        // This same entry is accepted with 201 in the routes table, so the running cycle is the
        // only thing that can refuse it here.
        const HttpResponse response = Ask("POST", "/api/v1/schedule", Entry("Power1", "2026/12/17", "2026/12/31", "09:00:00"));
        QCOMPARE(response.status, 409);
        QCOMPARE(Json(response).value("detail").toString(), QString("Timer Stop First !!"));
    }

    // The switchings of the next days, in the order the passes make them:
    // a record and a rule in the same second, the record first.
    void previewListsRecordsAndRules_data()
    {
        QTest::addColumn<QByteArray>("query");
        QTest::addColumn<QStringList>("expected");  // empty: only the count
        QTest::addColumn<int>("count");
        // Now: Thursday 2026/12/17 08:05:09 in Berlin (+01:00). Record 1
        // runs at 09:00 on the 17th and 18th, rule 1 every day at 09:00,
        // rule 2 on Fridays at 08:30, rule 3 never (disabled).
        QTest::newRow("two days") << QByteArray("?days=2")
                                  << QStringList{"2026-12-17T09:00:00+01:00 Power1 ON record",
                                                 "2026-12-17T09:00:00+01:00 Power2 OFF rule 1",
                                                 "2026-12-18T08:30:00+01:00 Power1 OFF rule 2",
                                                 "2026-12-18T09:00:00+01:00 Power1 ON record",
                                                 "2026-12-18T09:00:00+01:00 Power2 OFF rule 1"} << 5;
        QTest::newRow("one day") << QByteArray("?days=1")
                                 << QStringList{"2026-12-17T09:00:00+01:00 Power1 ON record",
                                                "2026-12-17T09:00:00+01:00 Power2 OFF rule 1"} << 2;
        // Without a query the preview covers 7 days: the record on its 2 days, the daily rule 7
        // times and the Friday rule once, on the 18th.
        QTest::newRow("a week by default") << QByteArray() << QStringList{} << 2 + 7 + 1;
        // 366 days from a Thursday are 52 weeks and two days more, a Thursday and a Friday, so the
        // Friday rule runs 52 + 1 = 53 times beside the 366 of the daily rule and the record's 2.
        QTest::newRow("the longest") << QByteArray("?days=366") << QStringList{} << 2 + 366 + 53;
    }

    void previewListsRecordsAndRules()
    {
        QFETCH(QByteArray, query);
        QFETCH(QStringList, expected);
        QFETCH(int, count);
        // The moments are given with their offset from UTC, so the result depends on the time
        // zone. It is set before Start, and tzset makes the C library take the new value.
        const QByteArray savedTz = qgetenv("TZ");
        qputenv("TZ", "Europe/Berlin");
        tzset();
        // The checks below leave the function when they fail, so the zone is put back by a guard;
        // otherwise the tests after this one would run in Berlin time.
        const auto restore = qScopeGuard([&] {
            // A null value means that the variable was not set before, so it is removed again and
            // not set to an empty text.
            savedTz.isNull() ? qunsetenv("TZ") : qputenv("TZ", savedTz);
            tzset();
        });
        Start();
        const QJsonObject record = Json(Ask("POST", "/api/v1/schedule", Entry("Power1", "2026/12/17", "2026/12/18", "09:00:00")));
        // The rules get the ids 1, 2 and 3 in the order they are added, and the expected lines
        // name them so. Changing the order here would break the table.
        QCOMPARE(Ask("POST", "/api/v1/rules", RuleBody("Power2", "OFF", "09:00")).status, 201);
        QCOMPARE(Ask("POST", "/api/v1/rules", RuleBody("Power1", "OFF", "08:30", R"(["fri"])")).status, 201);
        // This rule names no weekdays and is still accepted. Its time, 09:00, falls within every
        // row's span, so only its being disabled keeps it out of the preview.
        const QByteArray disabled = R"({"output":"Power1","state":"ON","when":"09:00","enabled":false})";
        QCOMPARE(Ask("POST", "/api/v1/rules", disabled).status, 201);

        const HttpResponse response = Ask("GET", "/api/v1/preview" + query);
        QCOMPARE(response.status, 200);
        QStringList shown = Switchings(JsonList(response));
        QCOMPARE(shown.size(), count);
        // The record's id is not fixed by the test, so the one the API gave is taken out of the
        // lines before they are compared.
        shown.replaceInStrings(QStringLiteral("record %1").arg(record.value("id").toInteger()), QStringLiteral("record"));
        if (!expected.isEmpty())
            QCOMPARE(shown, expected);
        QVERIFY(shown.filter(" rule 3").isEmpty());
    }

    // Rules are added, listed, switched off and on, and deleted by id.
    void rulesAddListEnableDelete()
    {
        Start();
        // "last" and "enabled" are left out on purpose: below they must come back as null and
        // true.
        const HttpResponse added = Ask("POST", "/api/v1/rules",
                                       R"({"output":"Power2","state":"OFF","when":"sunset-30","weekdays":["mon","fri"],)"
                                       R"("first":"2026-12-20","name":"porch"})");
        QCOMPARE(added.status, 201);
        const QJsonObject rule = Json(added);
        const qint64 id = rule.value("id").toInteger();
        QVERIFY(id > 0);
        // The Location header names the new rule, and the same path is used further down to change
        // and delete it.
        QCOMPARE(Header(added, "Location"), "/api/v1/rules/" + QByteArray::number(id));
        QCOMPARE(rule.value("when").toString(), QString("sunset-30"));
        QCOMPARE(rule.value("weekdays").toArray(), (QJsonArray{"mon", "fri"}));
        QCOMPARE(rule.value("first").toString(), QString("2026-12-20"));
        QVERIFY(rule.value("last").isNull());
        QCOMPARE(rule.value("enabled").toBool(), true);
        QCOMPARE(Ask("POST", "/api/v1/rules", RuleBody("Power1", "ON", "07:30")).status, 201);

        QJsonArray listed = JsonList(Ask("GET", "/api/v1/rules"));
        QCOMPARE(listed.size(), 2);
        // The list shows the rule exactly as the answer to the POST did, so a client can work with
        // either.
        QCOMPARE(listed.at(0).toObject(), rule);
        // The time was sent as 07:30 and comes back with seconds, so a client can't expect to read
        // its own text again.
        QCOMPARE(listed.at(1).toObject().value("when").toString(), QString("07:30:00"));

        const QByteArray path = "/api/v1/rules/" + QByteArray::number(id);
        // The rule starts out enabled, so it is switched off first; with the other order the first
        // request would change nothing and prove little.
        for (const bool enabled : {false, true}) {
            const HttpResponse patched = Ask("PATCH", path, enabled ? R"({"enabled":true})" : R"({"enabled":false})");
            QCOMPARE(patched.status, 200);
            QCOMPARE(Json(patched).value("enabled").toBool(), enabled);
            // The table is read past the API, which shows that the change was stored and not just
            // echoed in the answer.
            std::vector<RepeatRule> stored;
            QVERIFY(CRuleStore(*m_store).ReadRules(&stored).ok());
            QCOMPARE(stored.at(0).enabled, enabled);
        }

        QCOMPARE(Ask("DELETE", path).status, 204);
        listed = JsonList(Ask("GET", "/api/v1/rules"));
        QCOMPARE(listed.size(), 1);
        QVERIFY(listed.at(0).toObject().value("id").toInteger() != id);
        QCOMPARE(Ask("DELETE", path).status, 404);
        QCOMPARE(Ask("PATCH", path, R"({"enabled":true})").status, 404);
    }

    // Without a session or a token the login's gate answers, and nothing is
    // read or written.
    void rulesAndPreviewNeedALogin_data()
    {
        // Each request would be accepted by the API itself, so a 401 can come only from the login
        // in front of it.
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("preview") << QByteArray("GET") << QByteArray("/api/v1/preview") << QByteArray();
        QTest::newRow("list") << QByteArray("GET") << QByteArray("/api/v1/rules") << QByteArray();
        QTest::newRow("add") << QByteArray("POST") << QByteArray("/api/v1/rules") << RuleBody("Power1", "ON", "07:30");
        QTest::newRow("delete") << QByteArray("DELETE") << QByteArray("/api/v1/rules/1") << QByteArray();
        QTest::newRow("enable") << QByteArray("PATCH") << QByteArray("/api/v1/rules/1") << QByteArray(R"({"enabled":false})");
    }

    void rulesAndPreviewNeedALogin()
    {
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, body);
        Start();
        CRuleStore rules(*m_store);
        // The table has to be opened before a rule can be added to it through this store.
        QVERIFY(rules.OpenTable().ok());
        RepeatRule kept;
        QVERIFY(rules.AddRule(&kept).ok());
        // The rows that delete and disable name rule 1 in their path. With any other id they would
        // leave this rule alone even if they got through.
        QCOMPARE(kept.id, int64_t(1));

        CWebAuth login(m_settings->FilePath(), m_messages);
        // The login takes the first two places and the API the third, so the login sees a request
        // before the API's routes do.
        const CWebSite site({&login, &login, m_api.get()});
        // The request carries neither a session cookie nor an Authorization header.
        HttpRequest request = Request(method, path, body);
        const HttpResponse refused = site.Answer(request);
        QCOMPARE(refused.status, 401);
        QCOMPARE(refused.contentType, QByteArray("application/problem+json"));

        std::vector<RepeatRule> stored;
        QVERIFY(rules.ReadRules(&stored).ok());
        // One rule, still enabled, rules out all three writes: adding would make two, deleting
        // none, and the PATCH would have switched it off.
        QCOMPARE(stored.size(), size_t(1));
        QCOMPARE(stored.at(0).enabled, true);
    }

    // An event stream over a real socket ends with the session or token that
    // opened it; a stream of another credential goes on.
    void streamEndsWithItsCredential_data()
    {
        // The flag says which of two streams is to end, the token's or the session's; the other
        // one has to go on and shows that the end struck only its own credential.
        QTest::addColumn<bool>("byToken");  // the stream that is to end
        QTest::addColumn<QString>("end");
        QTest::newRow("logout") << false << "logout";
        QTest::newRow("session expiry") << false << "expiry";
        QTest::newRow("password set by the command line") << false << "password";
        QTest::newRow("token revoked") << true << "revoke";
        QTest::newRow("token revoked by the command line") << true << "revoke file";
    }

    void streamEndsWithItsCredential()
    {
        QFETCH(bool, byToken);
        QFETCH(QString, end);
        Start();
        const QString file = m_settings->FilePath();
        // The password's and the token's hashes go into the settings file, and the login is given
        // that file. The clear token stays with the test, which sends it as a client would.
        QVERIFY(WriteHttpPasswordHash(file, web::HashPassword(QStringLiteral("correct horse"))));
        const QString token = web::NewToken();
        QVERIFY(WriteHttpTokenHash(file, QStringLiteral("cron"), web::TokenHash(token)));
        // The login reads its time through the lambda from this variable, so the test can let a
        // session expire by moving it forward, without waiting.
        auto now = CWebAuth::TimePoint{} + std::chrono::hours(1000);
        CWebAuth login(file, m_messages, {}, [&now] { return now; });
        const CWebSite site({&login, &login, m_api.get()});
        CHttpServer server([&site](const HttpRequest& request) { return site.Answer(request); });
        HttpServerConfig config;
        // Port 0 lets the system choose a free one. Port() tells which, and it has to go into the
        // headers below, so they are built after the start.
        config.listen = QStringLiteral("127.0.0.1:0");
        QVERIFY(server.Start(config));
        const QByteArray host = "127.0.0.1:" + QByteArray::number(server.Port());
        // Host and Origin name the same address and the fetch is marked as same-origin, as a
        // browser sends it for a page of the site itself.
        const QByteArray page = "Host: " + host + "\r\nOrigin: http://" + host + "\r\nSec-Fetch-Site: same-origin\r\n";

        // Each exchange on a connection of its own, read as it comes.
        std::vector<std::unique_ptr<QTcpSocket>> sockets;
        std::vector<QByteArray> read;
        read.reserve(8);
        const auto send = [&](const QByteArray& request) {
            auto socket = std::make_unique<QTcpSocket>();
            const size_t index = read.size();
            read.emplace_back();
            // The handler finds its text by index, since the strings may move when the vector
            // grows. The raw pointer stays good when the socket is moved into its vector, because
            // only the owner moves.
            QObject::connect(socket.get(), &QTcpSocket::readyRead, socket.get(),
                             [&read, index, raw = socket.get()] { read[index] += raw->readAll(); });
            socket->connectToHost(QHostAddress::LocalHost, server.Port());
            // The connection isn't made yet at this point; the socket keeps the request and sends
            // it once it is.
            socket->write(request);
            sockets.push_back(std::move(socket));
            return index;
        };
        // Content-Length must match the body: {"password":"correct horse"} has 28 bytes, so
        // another password needs another number.
        const size_t loggedIn = send("POST /api/v1/login HTTP/1.1\r\n" + page +
                                     "Content-Type: application/json\r\nContent-Length: 28\r\n"
                                     "Connection: close\r\n\r\n{\"password\":\"correct horse\"}");
        QTRY_VERIFY_WITH_TIMEOUT(read[loggedIn].contains("\r\n\r\n"), 15000);
        QVERIFY2(read[loggedIn].startsWith("HTTP/1.1 204"), read[loggedIn]);
        const qsizetype at = read[loggedIn].indexOf("quorvel_session=");
        // Takes the cookie from its name up to the first ';', that is "quorvel_session=" with its
        // value and without the attributes after it, which a client doesn't send back.
        const QByteArray cookie = read[loggedIn].mid(at, read[loggedIn].indexOf(';', at) - at);
        const QByteArray bySession = "Cookie: " + cookie + "\r\n";
        const QByteArray byBearer = "Authorization: Bearer " + token.toLatin1() + "\r\n";

        // "ending" is opened with the credential that the row takes away and "going" with the
        // other one, so the checks below read the same for every row.
        const size_t ending = send("GET /api/v1/events HTTP/1.1\r\n" + page + (byToken ? byBearer : bySession) + "\r\n");
        const size_t going = send("GET /api/v1/events HTTP/1.1\r\n" + page + (byToken ? bySession : byBearer) + "\r\n");
        QTRY_VERIFY(read[ending].contains("event: state") && read[going].contains("event: state"));
        // Both streams must be followed before anything is taken away, or the count of 1 further
        // down would prove nothing.
        QCOMPARE(login.FollowedStreams(), size_t(2));

        if (end == QLatin1String("logout")) {
            // The request goes over a connection of its own and names the session by its cookie,
            // so the server has to find the stream of that session on another connection.
            send("POST /api/v1/logout HTTP/1.1\r\n" + page + bySession + "Content-Length: 0\r\n\r\n");
        } else if (end == QLatin1String("expiry")) {
            // The token's stream is not a session's use: the session expires.
            now += CWebAuth::kIdleExpiry + std::chrono::seconds(1);
            // Moving the clock alone does nothing: the expiry is noticed when the login's Tick
            // looks at it.
            login.Tick();
        } else if (end == QLatin1String("password")) {
            // The hash is written straight into the file, as another program would do it. The
            // login hears no event of it and has to find the change at its next Tick.
            QVERIFY(WriteHttpPasswordHash(file, web::HashPassword(QStringLiteral("another horse"))));
            login.Tick();
        } else if (end == QLatin1String("revoke")) {
            // A revocation over the API is asked for with the session, whose own stream has to go
            // on. It needs no Tick, unlike the one made in the file below.
            send("DELETE /api/v1/tokens/cron HTTP/1.1\r\n" + page + bySession + "\r\n");
        } else {
            QVERIFY(RemoveHttpToken(file, QStringLiteral("cron")));
            login.Tick();
        }
        // The chunked answer is ended; no event comes after it.
        QTRY_VERIFY2(read[ending].endsWith("\r\n0\r\n\r\n"), read[ending].right(60).constData());
        // Keeps what the ended stream had received. The next message must reach the other stream,
        // and by then this text must not have grown.
        const QByteArray ended = read[ending];
        m_controller->Messages().Append(QStringLiteral("after the end"));
        QTRY_VERIFY(read[going].contains("after the end"));
        QCOMPARE(read[ending], ended);
        // The end of a chunked answer is a chunk of size 0, so a stream without that ending is
        // still open.
        QVERIFY(!read[going].endsWith("\r\n0\r\n\r\n"));
        QCOMPARE(login.FollowedStreams(), size_t(1));
        // The login has already dropped the stream from its own count; the API keeps a list of its
        // own, which is checked after its keep-alive.
        m_api->KeepAlive();  // the ended stream is let go
        QCOMPARE(m_api->StreamCount(), size_t(1));
        // The clients go while the texts their handlers write to and the server they are connected
        // to are still there.
        sockets.clear();
        server.Stop();
    }

    void eventsTellStateAndMessages()
    {
        CWebApi& api = Start();
        for (int i = 1; i <= 25; ++i)
            m_controller->Messages().Append(QStringLiteral("line %1").arg(i));
        const HttpResponse response = Ask("GET", "/api/v1/events");
        QCOMPARE(response.contentType, QByteArray("text/event-stream"));
        auto stream = std::make_shared<CHttpStream>();
        response.openStream(stream);
        QStringList events = Events(*stream);
        QCOMPARE(events.size(), 21);
        // QJsonObject keeps its keys in alphabetical order, so "board" comes first. The pattern
        // for Power2 below relies on the same order: name, number, pulse, state.
        QVERIFY(events.at(0).startsWith(R"(state {"board":)"));
        QCOMPARE(events.at(1), QString(R"(message {"line":"line 6"})"));
        QCOMPARE(events.last(), QString(R"(message {"line":"line 25"})"));

        // The switching comes from the window and not from the API, and the stream has to tell of
        // it all the same, as a new state and as a message line.
        m_controller->Service().Switch(SwitchRequest::One(2, true), SwitchSource::Window);
        events = Events(*stream);
        QVERIFY(!events.filter(QRegularExpression(R"(^state .*"name":"Power2","number":2,"pulse":null,"state":"on")")).isEmpty());
        QVERIFY(events.contains(QString(R"(message {"line":"08:05:09 --> Power2 status: On"})")));

        api.KeepAlive();
        // The raw text is compared because a line that begins with a colon is a comment in an
        // event stream, and Events would pass over it.
        QCOMPARE(stream->TakeQueued(), QByteArray(": keep-alive\n\n"));
        QCOMPARE(api.StreamCount(), size_t(1));
        // Once a stream is marked as gone, it no longer counts and nothing more is queued for it,
        // so a client that left doesn't gather text without end.
        stream->MarkGone();
        QCOMPARE(api.StreamCount(), size_t(0));
        m_controller->Messages().Append(QStringLiteral("after"));
        QCOMPARE(stream->TakeQueued(), QByteArray());
    }

    void streamsAreCapped()
    {
        CWebApi& api = Start();
        std::vector<std::shared_ptr<CHttpStream>> streams;
        for (size_t i = 0; i < CWebApi::kMaxStreams; ++i) {
            streams.push_back(std::make_shared<CHttpStream>());
            // The place is taken when the stream is opened, so an Ask alone would not fill the
            // list.
            Ask("GET", "/api/v1/events").openStream(streams.back());
        }
        QCOMPARE(api.StreamCount(), CWebApi::kMaxStreams);
        // The request over the limit is refused with its status, before any stream is opened.
        // Streams already running aren't closed to make room.
        QCOMPARE(Ask("GET", "/api/v1/events").status, 503);
        streams.front()->MarkGone();
        // One client gone is enough to free a place, with no keep-alive in between.
        QCOMPARE(Ask("GET", "/api/v1/events").status, 200);
    }
};

// The tests need an event loop for the waiting answers, the board thread and the sockets, so an
// application object is made, but without a GUI.
QTEST_GUILESS_MAIN(TestWebApi)
#include "test_web_api.moc"
