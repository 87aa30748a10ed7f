#include "widgets/DigitalClock.h"

#include <QApplication>
#include <QtTest>

using quorvel::CDigitalClock;
using Glyph = CDigitalClock::Glyph;

namespace {

const QColor kBlack(0, 0, 0);
const QColor kGreen(0, 255, 0);

// Paints the widget into an image without showing a window: render() sends it
// a paint event, which is what creates the surface the first time.
QImage Render(CDigitalClock& clock)
{
    QImage shot(clock.size(), QImage::Format_RGB32);
    shot.fill(Qt::magenta);
    clock.render(&shot);
    return shot;
}

// A 192 x 39 clock past its first paint, with the main window's colours.
void Prepare(CDigitalClock& clock)
{
    clock.resize(192, 39);
    Render(clock);
    clock.SetBackgroundColor(kBlack);
    clock.SetSegmentColor(kGreen);
}

bool IsLit(const QImage& image, QPoint p)
{
    return image.pixel(p) == kGreen.rgb();
}

// The mean of the vertices, a point well inside each (convex) segment.
QPoint Inside(const QPolygon& polygon)
{
    QPoint sum;
    for (const QPoint& p : polygon)
        sum += p;
    return sum / polygon.size();
}

QString Describe(const QList<Glyph>& glyphs)
{
    QStringList parts;
    for (const Glyph& glyph : glyphs) {
        const QString what = glyph.kind == Glyph::Digit ? QString::number(glyph.value)
                             : glyph.kind == Glyph::Dash ? QStringLiteral("dash")
                                                         : QStringLiteral("sep");
        parts << what + u'@' + QString::number(glyph.x);
    }
    return parts.join(u' ');
}

// Each segment's inner point must be lit exactly when the glyph uses that
// segment, and each dot's centre when the glyph is a separator.
QStringList WrongPixels(const QImage& surface, const Glyph& glyph, int top, int s)
{
    QStringList wrong;
    const QString lit = glyph.kind == Glyph::Digit ? CDigitalClock::DigitSegments(glyph.value)
                        : glyph.kind == Glyph::Dash ? QStringLiteral("g")
                                                    : QString();
    for (const char segment : QByteArrayLiteral("abcdefg")) {
        const QPoint p = Inside(CDigitalClock::SegmentPolygon(segment, glyph.x, top, s));
        if (IsLit(surface, p) != lit.contains(QLatin1Char(segment)))
            wrong << QStringLiteral("segment %1 of x=%2").arg(QLatin1Char(segment)).arg(glyph.x);
    }
    if (glyph.kind == Glyph::Separator) {
        for (const QRect& dot : CDigitalClock::SeparatorDots(glyph.x, top, s)) {
            if (!IsLit(surface, dot.center()))
                wrong << QStringLiteral("dot of x=%1").arg(glyph.x);
        }
    }
    return wrong;
}

} // namespace

class TestDigitalClock : public QObject {
    Q_OBJECT

private slots:
    void scaledTruncates_data()
    {
        QTest::addColumn<double>("k");
        QTest::addColumn<int>("s");
        QTest::addColumn<int>("expected");
        QTest::newRow("0.1 s") << 0.1 << 15 << 1;
        QTest::newRow("0.6 s") << 0.6 << 15 << 9;
        QTest::newRow("0.7 s") << 0.7 << 15 << 10;
        QTest::newRow("1.1 s") << 1.1 << 15 << 16;
        QTest::newRow("1.4 s") << 1.4 << 15 << 21;
        QTest::newRow("1.9 s") << 1.9 << 15 << 28;
        QTest::newRow("toward zero") << 0.1 << -15 << -1;
    }

    void scaledTruncates()
    {
        QFETCH(double, k);
        QFETCH(int, s);
        QFETCH(int, expected);
        QCOMPARE(CDigitalClock::Scaled(k, s), expected);
    }

    void metrics_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("top");
        QTest::addColumn<int>("s");
        QTest::addColumn<int>("dateLeft");
        QTest::addColumn<int>("timeLeft");
        QTest::newRow("192x39") << QSize(192, 39) << 3 << 15 << 7 << 19;
        QTest::newRow("400x80") << QSize(400, 80) << 8 << 28 << 20 << 53;
        QTest::newRow("too narrow") << QSize(20, 10) << 1 << 3 << -2 << -6;
    }

    void metrics()
    {
        QFETCH(QSize, size);
        QFETCH(int, top);
        QFETCH(int, s);
        QFETCH(int, dateLeft);
        QFETCH(int, timeLeft);
        QCOMPARE(CDigitalClock::TopMarginFor(size.height()), top);
        QCOMPARE(CDigitalClock::DigitSizeFor(size.height(), top), s);
        QCOMPARE(CDigitalClock::DateLeftStartFor(size.width(), s), dateLeft);
        QCOMPARE(CDigitalClock::TimeLeftStartFor(size.width(), s), timeLeft);
    }

    void segmentPolygons_data()
    {
        // The first hour digit of the 192 x 39 example: X = 19, T = 3, s = 15.
        QTest::addColumn<char>("segment");
        QTest::addColumn<QPolygon>("expected");
        QTest::newRow("a") << 'a' << QPolygon({{20, 3}, {32, 3}, {29, 6}, {23, 6}});
        QTest::newRow("b") << 'b' << QPolygon({{34, 4}, {34, 15}, {32, 16}, {31, 15}, {31, 7}});
        QTest::newRow("c") << 'c' << QPolygon({{34, 19}, {34, 30}, {31, 27}, {31, 19}, {32, 18}});
        QTest::newRow("d") << 'd' << QPolygon({{20, 31}, {32, 31}, {29, 28}, {23, 28}});
        QTest::newRow("e") << 'e' << QPolygon({{19, 19}, {19, 30}, {22, 27}, {22, 19}, {20, 18}});
        QTest::newRow("f") << 'f' << QPolygon({{19, 4}, {19, 15}, {20, 16}, {22, 15}, {22, 7}});
        QTest::newRow("g") << 'g'
                           << QPolygon({{23, 16}, {29, 16}, {31, 18}, {29, 19}, {23, 19},
                                        {22, 18}});
        QTest::newRow("unknown") << 'h' << QPolygon();
    }

    void segmentPolygons()
    {
        QFETCH(char, segment);
        QFETCH(QPolygon, expected);
        QCOMPARE(CDigitalClock::SegmentPolygon(segment, 19, 3, 15), expected);
    }

    void digitSegments_data()
    {
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("segments");
        const char* const expected[] = {"abcdef", "bc",     "abdeg", "abcdg",   "bcfg",
                                        "acdfg",  "acdefg", "abc",   "abcdefg", "acdbfg"};
        for (int value = 0; value <= 9; ++value)
            QTest::addRow("%d", value) << value << QString::fromLatin1(expected[value]);
        QTest::newRow("10") << 10 << QString();
        QTest::newRow("-1") << -1 << QString();
    }

    void digitSegments()
    {
        QFETCH(int, value);
        QFETCH(QString, segments);
        QCOMPARE(CDigitalClock::DigitSegments(value), segments);
    }

    void workedExample()
    {
        CDigitalClock clock;
        Prepare(clock);
        clock.SetTime(9, 5, 7, 1);
        QCOMPARE(clock.TopMargin(), 3);
        QCOMPARE(clock.DigitSize(), 15);
        QCOMPARE(clock.LeftStart(), 19);
        for (const QPoint& vertex : CDigitalClock::SegmentPolygon('a', 19, 3, 15))
            QVERIFY2(IsLit(clock.Surface(), vertex), qPrintable(QString::number(vertex.x())));
        QCOMPARE(clock.Surface().pixelColor(19, 0), kBlack);
        const std::array<QRect, 2> dots = CDigitalClock::SeparatorDots(54, 3, 15);
        QCOMPARE(dots[0], QRect(58, 9, 5, 4));
        QCOMPARE(dots[1], QRect(58, 24, 5, 4));
        // Painting only copies the surface.
        QCOMPARE(Render(clock), clock.Surface());
    }

    void layouts_data()
    {
        QTest::addColumn<bool>("date");
        QTest::addColumn<QList<int>>("values");
        QTest::addColumn<int>("blink");
        QTest::addColumn<QString>("glyphs");
        QTest::newRow("date 2012-05-30")
            << true << QList<int>{2012, 5, 30} << 0
            << "2@7 0@27 1@47 2@67 dash@82 0@102 5@122 dash@137 3@152 0@172";
        QTest::newRow("date 2012-05-07")
            << true << QList<int>{2012, 5, 7} << 0
            << "2@7 0@27 1@47 2@67 dash@82 0@102 5@122 dash@137 0@152 7@173";
        QTest::newRow("three-digit year")
            << true << QList<int>{987, 12, 25} << 0
            << "9@7 8@27 7@47 -1@67 dash@82 1@102 2@122 dash@137 2@152 5@172";
        QTest::newRow("time 09:05:07 blink")
            << false << QList<int>{9, 5, 7} << 1
            << "0@19 9@39 sep@54 0@69 5@89 sep@104 0@119 7@140";
        QTest::newRow("time 09:05:07 steady")
            << false << QList<int>{9, 5, 7} << 0 << "0@19 9@39 0@69 5@89 0@119 7@140";
        QTest::newRow("time 16:23:48 blink")
            << false << QList<int>{16, 23, 48} << 1
            << "1@19 6@39 sep@54 2@69 3@89 sep@104 4@119 8@139";
    }

    void layouts()
    {
        QFETCH(bool, date);
        QFETCH(QList<int>, values);
        QFETCH(int, blink);
        QFETCH(QString, glyphs);
        CDigitalClock clock;
        Prepare(clock);
        if (date)
            clock.SetDate(values[0], values[1], values[2]);
        else
            clock.SetTime(values[0], values[1], values[2], blink);
        QCOMPARE(clock.LeftStart(), date ? 7 : 19);

        const int left = clock.LeftStart();
        const int s = clock.DigitSize();
        const QList<Glyph> drawn =
            date ? CDigitalClock::DateGlyphs(left, s, values[0], values[1], values[2])
                 : CDigitalClock::TimeGlyphs(left, s, values[0], values[1], values[2], blink);
        QCOMPARE(Describe(drawn), glyphs);

        const QImage& surface = clock.Surface();
        QStringList wrong;
        for (const Glyph& glyph : drawn)
            wrong << WrongPixels(surface, glyph, clock.TopMargin(), s);
        if (!date) {
            for (const int x : {54, 104}) {
                for (const QRect& dot : CDigitalClock::SeparatorDots(x, 3, 15)) {
                    if (IsLit(surface, dot.center()) != (blink == 1))
                        wrong << QStringLiteral("dot of x=%1").arg(x);
                }
            }
        }
        // Above and below the digits there is only background.
        for (int x = 0; x < surface.width(); ++x) {
            for (const int y : {0, 2, 32, 38}) {
                if (surface.pixelColor(x, y) != kBlack)
                    wrong << QStringLiteral("(%1, %2)").arg(x).arg(y);
            }
        }
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(u", ")));
    }

    void settersBeforeFirstPaintOnlyStore()
    {
        CDigitalClock clock;
        const QPalette palette = clock.palette();
        QCOMPARE(clock.SegmentColor(), palette.color(QPalette::ButtonText));
        QCOMPARE(clock.BackgroundColor(), palette.color(QPalette::Button));
        QCOMPARE(clock.TopMargin(), 4);
        QCOMPARE(clock.LeftStart(), 10);
        QCOMPARE(clock.DigitSize(), 0);

        clock.resize(192, 39);
        clock.SetBackgroundColor(QColor(10, 20, 30));
        clock.SetSegmentColor(kGreen);
        clock.SetTime(12, 34, 56, 1);
        QVERIFY(clock.Surface().isNull());
        QCOMPARE(clock.LeftStart(), 10);
        QCOMPARE(clock.DigitSize(), 0);
    }

    // The first paint shows the values given before it, in the layout of the
    // last setter, so a display never shows its bare background for the
    // second until the next clock tick.
    void firstPaintDrawsStoredValues_data()
    {
        QTest::addColumn<QString>("last");  // the last setter called before the first paint
        QTest::addColumn<int>("leftStart");
        QTest::newRow("time") << "time" << 19;
        QTest::newRow("date") << "date" << 7;
        QTest::newRow("colour: time layout of the stored time") << "colour" << 19;
    }

    void firstPaintDrawsStoredValues()
    {
        QFETCH(QString, last);
        // A background that zeroed memory would not match.
        const QColor background(10, 20, 30);
        auto give = [&](CDigitalClock& clock) {
            clock.SetBackgroundColor(background);
            clock.SetSegmentColor(kGreen);
            clock.SetTime(12, 34, 56, 1);
            if (last == "date")
                clock.SetDate(2012, 5, 30);
            else if (last == "colour")
                clock.SetSegmentColor(kGreen);
        };
        CDigitalClock clock;
        clock.resize(192, 39);
        give(clock);
        const QImage shot = Render(clock);
        QCOMPARE(clock.Surface().size(), QSize(192, 39));
        QCOMPARE(clock.Surface().format(), QImage::Format_RGB32);
        QCOMPARE(clock.TopMargin(), 3);
        QTEST(clock.LeftStart(), "leftStart");

        CDigitalClock reference;
        reference.resize(192, 39);
        Render(reference);
        give(reference);
        QCOMPARE(clock.Surface(), reference.Surface());
        QCOMPARE(shot, reference.Surface());
        QCOMPARE(clock.Surface().pixelColor(0, 0), background);
    }

    void neverGivenAValuePaintsItsBackground()
    {
        CDigitalClock clock;
        clock.resize(192, 39);
        const QImage shot = Render(clock);
        QImage empty(192, 39, QImage::Format_RGB32);
        empty.fill(clock.palette().color(QPalette::Button));
        QCOMPARE(clock.Surface(), empty);
        QCOMPARE(shot, empty);

        clock.SetDate(2012, 5, 30);
        QCOMPARE(clock.LeftStart(), 7);
        const QPoint dash = Inside(CDigitalClock::SegmentPolygon('g', 82, 3, 15));
        QCOMPARE(clock.Surface().pixelColor(dash), clock.SegmentColor());
    }

    void colourSetterRedrawsStoredTime_data()
    {
        QTest::addColumn<bool>("segmentSetter");
        QTest::addColumn<QList<int>>("time");  // empty: never given, so 00:00:00
        QTest::newRow("segment colour") << true << QList<int>{9, 5, 7};
        QTest::newRow("background colour") << false << QList<int>{9, 5, 7};
        QTest::newRow("initial time") << true << QList<int>{};
    }

    void colourSetterRedrawsStoredTime()
    {
        QFETCH(bool, segmentSetter);
        QFETCH(QList<int>, time);
        CDigitalClock clock;
        Prepare(clock);
        if (!time.isEmpty())
            clock.SetTime(time[0], time[1], time[2], 1);
        clock.SetDate(2012, 5, 30);
        if (segmentSetter)
            clock.SetSegmentColor(kGreen);
        else
            clock.SetBackgroundColor(kBlack);
        QCOMPARE(clock.LeftStart(), 19);

        CDigitalClock reference;
        Prepare(reference);
        if (time.isEmpty())
            time = {0, 0, 0};
        reference.SetTime(time[0], time[1], time[2], 0);
        QCOMPARE(clock.Surface(), reference.Surface());
    }

    void surfaceIgnoresLaterResize()
    {
        CDigitalClock clock;
        Prepare(clock);
        clock.resize(400, 80);
        Render(clock);
        clock.SetTime(9, 5, 7, 1);
        QCOMPARE(clock.Surface().size(), QSize(192, 39));
        QCOMPARE(clock.TopMargin(), 3);
        // The geometry follows the current size; only the surface stays.
        QCOMPARE(clock.DigitSize(), (80 - 9) / 2);
    }
};

QTEST_MAIN(TestDigitalClock)
#include "test_digital_clock.moc"
