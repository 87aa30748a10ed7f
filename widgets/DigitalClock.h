#pragma once

#include <QColor>
#include <QImage>
#include <QList>
#include <QPolygon>
#include <QRect>
#include <QString>
#include <QWidget>

#include <array>
#include <optional>

namespace quorvel {

// Shows a date or a time as seven-segment digits, like an LED clock.
// Every setter draws the whole picture into an off-screen image and asks for
// a repaint; painting only copies that image, so the once-a-second redraw
// never flickers. The image and the top margin are fixed by the first paint
// and never follow a later resize; that paint draws what the setters called
// before it stored, so a display given its values before it is first shown
// shows them at once. All geometry is in whole pixels.
class CDigitalClock : public QWidget {
    Q_OBJECT
public:
    // One thing the layout draws at x: a digit (values outside 0..9 draw
    // nothing), a dash (segment g alone) or a separator (two dots).
    struct Glyph {
        enum Kind { Digit, Dash, Separator };
        Kind kind = Digit;
        int value = -1;
        int x = 0;
        friend bool operator==(const Glyph&, const Glyph&) = default;
    };

    static constexpr int kDigitGap = 5;

    explicit CDigitalClock(QWidget* parent = nullptr);

    void SetBackgroundColor(const QColor& color);
    void SetSegmentColor(const QColor& color);
    void SetDate(int year, int month, int day);
    void SetTime(int hour, int minute, int second, int blink);

    QColor BackgroundColor() const { return m_background; }
    QColor SegmentColor() const { return m_segment; }
    // Null until the first paint.
    const QImage& Surface() const { return m_surface; }
    int TopMargin() const { return m_topMargin; }
    int DigitSize() const { return m_digitSize; }
    int LeftStart() const { return m_leftStart; }

    // k times s, computed in double and truncated toward zero.
    static int Scaled(double k, int s);
    static int TopMarginFor(int height);
    static int DigitSizeFor(int height, int topMargin);
    static int DateLeftStartFor(int width, int digitSize);
    static int TimeLeftStartFor(int width, int digitSize);

    // Polygon of segment 'a'..'g' of a digit with left edge x and top y = top;
    // empty for any other letter.
    static QPolygon SegmentPolygon(char segment, int x, int top, int s);
    // Segment letters of a digit value in drawing order; empty outside 0..9.
    static QString DigitSegments(int value);
    // Bounding rectangles of the upper and lower dot of a separator at x.
    static std::array<QRect, 2> SeparatorDots(int x, int top, int s);

    static QList<Glyph> DateGlyphs(int left, int s, int year, int month, int day);
    static QList<Glyph> TimeGlyphs(int left, int s, int hour, int minute, int second, int blink);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    enum class Layout { Date, Time };

    // Draws into the surface and asks for a repaint.
    void Draw(Layout layout, int blink);
    void DrawSurface(Layout layout, int blink);

    QColor m_segment;
    QColor m_background;
    QImage m_surface;
    int m_digitSize = 0;
    int m_leftStart = 10;
    int m_topMargin = 4;
    // The date is meaningful only once SetDate has stored one.
    int m_year = 0;
    int m_month = 0;
    int m_day = 0;
    int m_hour = 0;
    int m_minute = 0;
    int m_second = 0;
    // The layout the last setter drew, or would have drawn before the
    // surface existed; none until a setter runs.
    std::optional<Layout> m_lastLayout;
    int m_lastBlink = 0;
};

} // namespace quorvel
