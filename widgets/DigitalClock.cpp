#include "widgets/DigitalClock.h"

#include <QPaintEvent>
#include <QPainter>
#include <QPalette>
#include <QPen>

namespace quorvel {
namespace {

// Vertex factors of each segment, (x, y) relative to the digit's top left
// corner, in units of the digit size; 1.0 stands for s itself.
struct Vertex {
    double x;
    double y;
};

const QList<Vertex>& SegmentVertices(char segment)
{
    static const QList<Vertex> kA{{0.1, 0}, {0.9, 0}, {0.7, 0.2}, {0.3, 0.2}};
    static const QList<Vertex> kB{{1.0, 0.1}, {1.0, 0.8}, {0.9, 0.9}, {0.8, 0.8}, {0.8, 0.3}};
    static const QList<Vertex> kC{{1.0, 1.1}, {1.0, 1.8}, {0.8, 1.6}, {0.8, 1.1}, {0.9, 1.0}};
    static const QList<Vertex> kD{{0.1, 1.9}, {0.9, 1.9}, {0.7, 1.7}, {0.3, 1.7}};
    static const QList<Vertex> kE{{0, 1.1}, {0, 1.8}, {0.2, 1.6}, {0.2, 1.1}, {0.1, 1.0}};
    static const QList<Vertex> kF{{0, 0.1}, {0, 0.8}, {0.1, 0.9}, {0.2, 0.8}, {0.2, 0.3}};
    static const QList<Vertex> kG{{0.3, 0.9}, {0.7, 0.9}, {0.8, 1.0},
                                  {0.7, 1.1}, {0.3, 1.1}, {0.2, 1.0}};
    static const QList<Vertex> kNone;
    switch (segment) {
    case 'a': return kA;
    case 'b': return kB;
    case 'c': return kC;
    case 'd': return kD;
    case 'e': return kE;
    case 'f': return kF;
    case 'g': return kG;
    default: return kNone;
    }
}

// Value of the character at index, or -1 (draws nothing) when it is missing
// or not a digit, as with a year shorter than four characters.
int CharValue(const QString& text, qsizetype index)
{
    if (index >= text.size())
        return -1;
    const QChar c = text.at(index);
    return c.isDigit() ? c.digitValue() : -1;
}

// A two-place number: its first two characters at x and x + s + gap when it
// is 10 or more, else 0 at x and the value itself at unitsX.
void AppendTwoPlaces(QList<CDigitalClock::Glyph>& glyphs, int value, int x, int s, int unitsX)
{
    using Glyph = CDigitalClock::Glyph;
    if (value >= 10) {
        const QString text = QString::number(value);
        glyphs.append({Glyph::Digit, CharValue(text, 0), x});
        glyphs.append({Glyph::Digit, CharValue(text, 1), x + s + CDigitalClock::kDigitGap});
    } else {
        glyphs.append({Glyph::Digit, 0, x});
        glyphs.append({Glyph::Digit, value, unitsX});
    }
}

} // namespace

CDigitalClock::CDigitalClock(QWidget* parent)
    : QWidget(parent),
      m_segment(palette().color(QPalette::ButtonText)),
      m_background(palette().color(QPalette::Button))
{
}

int CDigitalClock::Scaled(double k, int s)
{
    return static_cast<int>(k * s);
}

int CDigitalClock::TopMarginFor(int height)
{
    return Scaled(0.1, height);
}

int CDigitalClock::DigitSizeFor(int height, int topMargin)
{
    return (height - 3 * topMargin) / 2;
}

int CDigitalClock::DateLeftStartFor(int width, int digitSize)
{
    return (width - 8 * digitSize - 3 * kDigitGap) / 8;
}

int CDigitalClock::TimeLeftStartFor(int width, int digitSize)
{
    return (width - 8 * digitSize - 3 * kDigitGap) / 3;
}

QPolygon CDigitalClock::SegmentPolygon(char segment, int x, int top, int s)
{
    QPolygon polygon;
    for (const Vertex& v : SegmentVertices(segment))
        polygon << QPoint(x + Scaled(v.x, s), top + Scaled(v.y, s));
    return polygon;
}

QString CDigitalClock::DigitSegments(int value)
{
    static const char* const kSegments[10] = {"abcdef", "bc",     "abdeg",   "abcdg", "bcfg",
                                              "acdfg",  "acdefg", "abc",     "abcdefg", "acdbfg"};
    return value >= 0 && value <= 9 ? QString::fromLatin1(kSegments[value]) : QString();
}

std::array<QRect, 2> CDigitalClock::SeparatorDots(int x, int top, int s)
{
    const QPoint topLeft(x + Scaled(0.3, s), top + Scaled(0.4, s));
    const QPoint bottomRight(x + Scaled(0.6, s), top + Scaled(0.7, s));
    // Right and bottom are the rectangle's outer edges, as with the corners of
    // a Win32 rectangle, hence width and height without the usual +1.
    const QRect upper(topLeft, QSize(bottomRight.x() - topLeft.x(), bottomRight.y() - topLeft.y()));
    // The lower dot moves down by the top margin once more; kept on purpose so
    // the dots sit where the original control draws them.
    return {upper, upper.translated(0, top + Scaled(0.8, s))};
}

QList<CDigitalClock::Glyph> CDigitalClock::DateGlyphs(int left, int s, int year, int month, int day)
{
    const int g = kDigitGap;
    QList<Glyph> glyphs;
    const QString yearText = QString::number(year);
    for (int i = 0; i < 4; ++i)
        glyphs.append({Glyph::Digit, CharValue(yearText, i), left + i * (s + g)});
    glyphs.append({Glyph::Dash, -1, left + 3 * (s + g) + s});
    const int m = left + 6 * s + g;
    AppendTwoPlaces(glyphs, month, m, s, m + s + g);
    glyphs.append({Glyph::Dash, -1, m + s + g + s});
    const int d = left + 9 * s + 2 * g;
    AppendTwoPlaces(glyphs, day, d, s, d + Scaled(1.4, s));
    return glyphs;
}

QList<CDigitalClock::Glyph> CDigitalClock::TimeGlyphs(int left, int s, int hour, int minute,
                                                      int second, int blink)
{
    const int g = kDigitGap;
    QList<Glyph> glyphs;
    AppendTwoPlaces(glyphs, hour, left, s, left + s + g);
    if (blink == 1)
        glyphs.append({Glyph::Separator, -1, left + s + g + s});
    const int m = left + 3 * s + g;
    AppendTwoPlaces(glyphs, minute, m, s, m + s + g);
    if (blink == 1)
        glyphs.append({Glyph::Separator, -1, m + s + g + s});
    const int sec = left + 6 * s + 2 * g;
    AppendTwoPlaces(glyphs, second, sec, s, sec + Scaled(1.4, s));
    return glyphs;
}

void CDigitalClock::SetBackgroundColor(const QColor& color)
{
    m_background = color;
    Draw(Layout::Time, 0);
}

void CDigitalClock::SetSegmentColor(const QColor& color)
{
    m_segment = color;
    Draw(Layout::Time, 0);
}

void CDigitalClock::SetDate(int year, int month, int day)
{
    m_year = year;
    m_month = month;
    m_day = day;
    Draw(Layout::Date, 0);
}

void CDigitalClock::SetTime(int hour, int minute, int second, int blink)
{
    m_hour = hour;
    m_minute = minute;
    m_second = second;
    Draw(Layout::Time, blink);
}

void CDigitalClock::Draw(Layout layout, int blink)
{
    m_lastLayout = layout;
    m_lastBlink = blink;
    // Before the first paint there is nowhere to draw; the values stay stored.
    if (m_surface.isNull())
        return;
    DrawSurface(layout, blink);
    update();
}

void CDigitalClock::DrawSurface(Layout layout, int blink)
{
    // The current size drives the geometry even after a resize, while the
    // surface keeps the size of the first paint and clips the rest.
    const int w = width();
    const int h = height();
    const int s = DigitSizeFor(h, m_topMargin);
    m_digitSize = s;
    m_leftStart = layout == Layout::Date ? DateLeftStartFor(w, s) : TimeLeftStartFor(w, s);
    const QList<Glyph> glyphs = layout == Layout::Date
                                    ? DateGlyphs(m_leftStart, s, m_year, m_month, m_day)
                                    : TimeGlyphs(m_leftStart, s, m_hour, m_minute, m_second, blink);

    QPainter painter(&m_surface);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.fillRect(QRect(0, 0, w, h), m_background);
    const QPen pen(m_segment, 1, Qt::SolidLine);

    auto drawSegment = [&](char segment, int x) {
        const QPolygon polygon = SegmentPolygon(segment, x, m_topMargin, s);
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_segment);
        painter.drawPolygon(polygon, Qt::OddEvenFill);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawPolygon(polygon);
    };

    for (const Glyph& glyph : glyphs) {
        switch (glyph.kind) {
        case Glyph::Digit:
            for (const QChar segment : DigitSegments(glyph.value))
                drawSegment(segment.toLatin1(), glyph.x);
            break;
        case Glyph::Dash:
            drawSegment('g', glyph.x);
            break;
        case Glyph::Separator:
            for (const QRect& dot : SeparatorDots(glyph.x, m_topMargin, s)) {
                painter.setPen(pen);
                painter.setBrush(Qt::NoBrush);
                painter.drawEllipse(dot);
                painter.setPen(Qt::NoPen);
                painter.setBrush(m_segment);
                painter.drawEllipse(dot);
            }
            break;
        }
    }
    painter.end();
}

void CDigitalClock::paintEvent(QPaintEvent* /*event*/)
{
    const int w = width();
    const int h = height();
    if (m_surface.isNull() && w > 0 && h > 0) {
        m_topMargin = TopMarginFor(h);
        // Filled with the background so the picture of a display that was
        // never given a value is deterministic rather than whatever memory
        // the image got.
        m_surface = QImage(w, h, QImage::Format_RGB32);
        m_surface.fill(m_background);
        if (m_lastLayout)
            DrawSurface(*m_lastLayout, m_lastBlink);
    }
    if (m_surface.isNull())
        return;
    QPainter painter(this);
    painter.drawImage(QPoint(0, 0), m_surface, QRect(0, 0, w, h));
}

} // namespace quorvel
