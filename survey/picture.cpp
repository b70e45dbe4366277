/*
 * Draws a survey result as an RGB waterfall with axes, detection marks and a colour legend, and
 * encodes such an image as PNG in memory. RenderWaterfall fixes the plot rectangle and the dB
 * scale first, since everything after them is placed or coloured by these, then paints through a
 * Canvas in order, later items over earlier ones. The same tick-step helper serves the frequency,
 * time and level axes, and the time and frequency formatters turn tick values into labels. The PNG
 * half depends on libpng at build time; without it the encoder only reports why it failed.
 */
#include "survey/picture.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>

#if defined(DDC_HAVE_PNG)
#include <png.h>
#endif

#include "survey/font.h"

namespace ddc::survey {
namespace {

// Margins in pixels around the plot. With the smallest image RenderWaterfall makes, 320 x 200,
// they leave 132 x 116 pixels, so the plot's width and height stay positive and can be divided by.
constexpr int kLeft = 92, kRight = 96, kTop = 30, kBottom = 44;
constexpr int kMarkStrip = 10;  // above the plot: one bar per detection

// Power to decibels. The clamp keeps zero and negative powers out of the logarithm: they come out
// as -300 dB.
double Db(double v) { return 10.0 * std::log10(std::max(v, 1e-30)); }

// Draws into an image it does not own: the image must outlive the canvas, and its rgb must already
// hold width * height * 3 bytes. Both Pixel and Fill clip to the image, so callers may pass
// coordinates outside it.
class Canvas {
public:
    explicit Canvas(Image& image) : im_(image) {}
    void Pixel(int x, int y, const uint8_t c[3]) {
        if (x < 0 || y < 0 || x >= im_.width || y >= im_.height) return;
        std::memcpy(&im_.rgb[(static_cast<size_t>(y) * im_.width + x) * 3], c, 3);
    }
    // The rectangle is half open: x1 and y1 are the first column and row not painted. One that is
    // empty after clipping paints nothing.
    void Fill(int x0, int y0, int x1, int y1, const uint8_t c[3]) {
        x0 = std::max(x0, 0), y0 = std::max(y0, 0);
        x1 = std::min(x1, im_.width), y1 = std::min(y1, im_.height);
        if (x0 >= x1 || y0 >= y1) return;
        // One line, then copies of it.
        uint8_t* first = &im_.rgb[(static_cast<size_t>(y0) * im_.width + x0) * 3];
        for (int x = x0; x < x1; ++x) std::memcpy(first + static_cast<size_t>(x - x0) * 3, c, 3);
        const size_t bytes = static_cast<size_t>(x1 - x0) * 3, line = static_cast<size_t>(im_.width) * 3;
        for (int y = y0 + 1; y < y1; ++y)
            std::memcpy(first + static_cast<size_t>(y - y0) * line, first, bytes);
    }
    // x, y is the top left corner of the first glyph. Only the set bits are painted, so what lies
    // behind the text shows through.
    void Text(int x, int y, const std::string& text, const uint8_t c[3]) {
        for (size_t i = 0; i < text.size(); ++i)
            for (int row = 0; row < kGlyphHeight; ++row) {
                const uint8_t bits = GlyphRow(text[i], row);
                for (int col = 0; col < kGlyphWidth; ++col)
                    if (bits & (0x10 >> col))
                        Pixel(x + static_cast<int>(i) * kGlyphAdvance + col, y + row, c);
            }
    }

private:
    Image& im_;
};

// The smallest of 1, 2, 5 or 10 times a power of ten that is not below span / count, so an axis
// gets about count steps or fewer. A span of 10e6 in 7 steps gives raw 1.43e6, power 1e6 and the
// step 2e6. The span must be above 0 for the logarithm.
double NiceStep(double span, int count) {
    const double raw = span / std::max(1, count);
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (m * power >= raw) return m * power;
    // Reached only when rounding in the logarithm or the power leaves ten times the power a hair
    // under raw.
    return 10 * power;
}

// Days from 1970-01-01 to a Gregorian date, negative before it. Years are counted from March, so
// that a leap day falls at the end of its year and the month lengths follow one formula. For
// 1970-01-01 the year becomes 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 -
// 719468 = 0.
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
    y -= m <= 2;
    // Division truncates towards zero; taking 399 off a negative year makes it round down, which
    // keeps yoe in 0..399.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

}  // namespace

void ScaleColour(double t, uint8_t rgb[3]) {
    // Dark to bright with rising lightness (after matplotlib's "inferno"),
    // so that the picture reads in grey too.
    static const double stops[][3] = {{0, 0, 4},     {40, 11, 84},   {101, 21, 110}, {159, 42, 99},
                                      {212, 72, 66}, {245, 125, 21}, {250, 193, 39}, {252, 255, 164}};
    constexpr int n = 8;
    t = std::clamp(t, 0.0, 1.0) * (n - 1);
    // At t = 1 the position is exactly the last stop; holding i at n - 2 keeps stops[i + 1] inside
    // the table, and f = 1 then yields that last stop. For t = 0.5 the position is 3.5: halfway
    // between stops 3 and 4, (186, 57, 83).
    const int i = std::min(n - 2, static_cast<int>(t));
    const double f = t - i;
    for (int k = 0; k < 3; ++k)
        rgb[k] = static_cast<uint8_t>(std::lround(stops[i][k] + f * (stops[i + 1][k] - stops[i][k])));
}

// Seconds since 1970-01-01 UTC from a date and time with a "Z", a numeric offset or nothing after
// it (taken as UTC); nullopt when the text does not fit.
std::optional<double> ParseUtc(const std::string& text) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, consumed = 0;
    double s = 0;
    // %n stores how many characters were read and is not counted in the result, hence 6 for seven
    // arguments. The zone is parsed from that position on.
    if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%lf%n", &y, &mo, &d, &h, &mi, &s, &consumed) != 6)
        return std::nullopt;
    // Seconds up to just under 61 are let through, which admits a leap second.
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s < 0 || s >= 61) return std::nullopt;
    double offset = 0;
    const std::string rest = text.substr(static_cast<size_t>(consumed));
    if (rest == "Z" || rest.empty()) {
        offset = 0;
    } else {
        int oh = 0, om = 0;
        char sign = 0;
        if (std::sscanf(rest.c_str(), "%c%2d:%2d", &sign, &oh, &om) != 3 || (sign != '+' && sign != '-'))
            return std::nullopt;
        // The offset is how far local time runs ahead of UTC, so it is subtracted below:
        // 12:00:00+02:00 gives 7200 and becomes 10:00:00 UTC.
        offset = (sign == '+' ? 1 : -1) * (oh * 3600.0 + om * 60.0);
    }
    return static_cast<double>(DaysFromCivil(y, mo, d)) * 86400.0 + h * 3600.0 + mi * 60.0 + s - offset;
}

std::string FormatUtc(double seconds, int decimals, bool withDate) {
    const double whole = std::floor(seconds);
    int64_t t = static_cast<int64_t>(whole);
    double frac = seconds - whole;
    const double unit = std::pow(10.0, decimals);
    int64_t fracDigits = std::llround(frac * unit);
    // Rounding the fraction can reach a whole second: 59.9996 with 3 decimals gives 1000, which
    // must carry into t before the clock fields are split off. With 0 decimals this same carry
    // rounds to the nearest second.
    if (fracDigits >= static_cast<int64_t>(unit)) {
        ++t;
        fracDigits = 0;
    }
    // Rounds down for times before 1970 too, so that rem stays in 0..86399: t = -1 gives day -1
    // and rem 86399, which is 23:59:59.
    int64_t days = t >= 0 ? t / 86400 : (t - 86399) / 86400;
    int64_t rem = t - days * 86400;
    // Civil from days (Howard Hinnant's algorithm).
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t doe = days - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t d = doy - (153 * mp + 2) / 5 + 1;
    const int64_t m = mp + (mp < 10 ? 3 : -9);
    const int64_t y = yoe + era * 400 + (m <= 2);
    char text[64];
    int n = 0;
    if (withDate)
        n = std::snprintf(text, sizeof text, "%04lld-%02lld-%02lld ", static_cast<long long>(y),
                          static_cast<long long>(m), static_cast<long long>(d));
    n += std::snprintf(text + n, sizeof text - static_cast<size_t>(n), "%02lld:%02lld:%02lld",
                       static_cast<long long>(rem / 3600), static_cast<long long>(rem / 60 % 60),
                       static_cast<long long>(rem % 60));
    std::string out = text;
    if (decimals > 0) {
        // to_string drops leading zeros, so they are put back: 5 with 3 decimals must read ".005",
        // not ".5".
        std::string digits = std::to_string(fracDigits);
        out +=
            "." +
            std::string(static_cast<size_t>(std::max(0, decimals - static_cast<int>(digits.size()))), '0') +
            digits;
    }
    return out;
}

// The unit follows the larger of value and step, so the zero tick of an axis in 2 MHz steps reads
// "0 MHz". The decimals follow the step alone, which gives neighbouring labels in one unit the
// same precision: 100.2e6 with a step of 200e3 gives s = 0.2, one digit, "100.2 MHz".
std::string FormatHz(double hz, double step) {
    const double a = std::max(std::abs(hz), std::abs(step));
    const char* unit = "Hz";
    double div = 1;
    if (a >= 1e9)
        unit = "GHz", div = 1e9;
    else if (a >= 1e6)
        unit = "MHz", div = 1e6;
    else if (a >= 1e3)
        unit = "kHz", div = 1e3;
    int digits = 0;
    const double s = std::abs(step) / div;
    while (digits < 9 && s > 0 &&
           std::abs(s * std::pow(10.0, digits) - std::round(s * std::pow(10.0, digits))) > 1e-6)
        ++digits;
    char text[64];
    // A tick meant to be zero may arrive as a tiny remainder of repeated addition; it is printed
    // as plain 0, without a minus sign.
    std::snprintf(text, sizeof text, "%.*f %s", digits, std::abs(hz) < 1e-9 ? 0.0 : hz / div, unit);
    return text;
}

Image RenderWaterfall(const SurveyResult& s, const PictureOptions& o) {
    Image im;
    im.width = std::max(320, o.width);
    im.height = std::max(200, o.height);
    im.rgb.assign(static_cast<size_t>(im.width) * im.height * 3, 0);
    Canvas cv(im);
    const uint8_t background[3] = {250, 250, 250}, ink[3] = {30, 30, 30}, grid[3] = {150, 150, 150},
                  mark[3] = {0, 170, 220};
    cv.Fill(0, 0, im.width, im.height, background);
    const int x0 = kLeft, x1 = im.width - kRight, y0 = kTop + kMarkStrip, y1 = im.height - kBottom;
    const int pw = x1 - x0, ph = y1 - y0;

    // The scale: from just under the typical floor to the highest peak
    // (at least 20 dB, at most 90 dB above the bottom).
    std::vector<float> floorDb;
    // Columns whose floor is zero have no level in dB; left in, they would drag the median down.
    for (float f : s.floor)
        if (f > 0) floorDb.push_back(static_cast<float>(Db(f)));
    double lo = -100;
    if (!floorDb.empty()) {
        // Only the middle element is needed, so a partial ordering does. The median keeps a few
        // raised columns from shifting the scale: at -97.4 dB the bottom becomes floor(-100.4) =
        // -101.
        std::nth_element(floorDb.begin(), floorDb.begin() + static_cast<std::ptrdiff_t>(floorDb.size() / 2),
                         floorDb.end());
        lo = std::floor(floorDb[floorDb.size() / 2] - 3);
    }
    double hi = lo + 20;
    for (float p : s.peak)
        if (p > 0) hi = std::max(hi, Db(p));
    hi = std::min(std::ceil(hi), lo + 90);

    // Pixels: each the highest row peak among the rows and columns it
    // covers, coloured from a table of 1024 steps of the scale (its edges in
    // power, so that a pixel costs a search, not a logarithm).
    constexpr int kSteps = 1024;
    // Edge k lies halfway in dB between colours k and k + 1, so 1024 colours need 1023 edges, and
    // they rise with k as the binary search requires.
    std::vector<float> edges(kSteps - 1);
    std::vector<std::array<uint8_t, 3>> colours(kSteps);
    for (int k = 0; k < kSteps; ++k) {
        ScaleColour(static_cast<double>(k) / (kSteps - 1), colours[static_cast<size_t>(k)].data());
        if (k + 1 < kSteps)
            edges[static_cast<size_t>(k)] =
                static_cast<float>(std::pow(10.0, (lo + (k + 0.5) / (kSteps - 1) * (hi - lo)) / 10));
    }
    if (s.rows > 0 && s.columns > 0) {
        // Rows by their time: every row but the last stands for rowSeconds,
        // the last for what is left (a final short block: a thin line).
        double shown = s.rows * s.rowSeconds;
        if (s.seconds > 0) shown = std::min(shown, s.seconds);
        // Rows per pixel line. 100 rows of 0.5 s cut to 49.6 s on 496 lines give 0.2, so each row
        // covers five lines and the last one fewer. 0 means there is no usable row time, and rowAt
        // then shares the rows out evenly.
        const double perPixel = s.rowSeconds > 0 && shown > 0 ? shown / ph / s.rowSeconds : 0;
        auto rowAt = [&](int y, bool up) {
            if (perPixel <= 0) return static_cast<int>(static_cast<int64_t>(y) * s.rows / ph);
            const double r = y * perPixel;
            // The 1e-9 absorbs rounding: a boundary meant to be row 3 but computed as 3.0000000001
            // must not pull in a neighbouring row.
            return std::clamp(static_cast<int>(up ? std::ceil(r - 1e-9) : std::floor(r + 1e-9)), 0, s.rows);
        };
        int lastR0 = -1, lastR1 = -1;
        for (int y = 0; y < ph; ++y) {
            const int r0 = std::min(rowAt(y, false), s.rows - 1);
            // At least one row per line, and the bottom line runs to the last row, so a short
            // final row is not lost to rounding.
            const int r1 = y + 1 == ph ? s.rows : std::max(r0 + 1, rowAt(y + 1, true));
            // The first line cannot match the starting -1, so there is a finished line above to
            // copy. The frame and marks are drawn later and are not copied along.
            if (r0 == lastR0 && r1 == lastR1) {  // a row stretched over several pixels: the same colours
                const size_t line = static_cast<size_t>(im.width) * 3;
                std::memcpy(&im.rgb[static_cast<size_t>(y0 + y) * line + static_cast<size_t>(x0) * 3],
                            &im.rgb[static_cast<size_t>(y0 + y - 1) * line + static_cast<size_t>(x0) * 3],
                            static_cast<size_t>(pw) * 3);
                continue;
            }
            lastR0 = r0;
            lastR1 = r1;
            for (int x = 0; x < pw; ++x) {
                // The product is taken in 64 bits so that it cannot overflow an int. With 4096
                // columns on 1000 pixels, pixel 1 covers columns 4 to 7; with fewer columns than
                // pixels, c1 still leaves one column to read.
                const int c0 = static_cast<int>(static_cast<int64_t>(x) * s.columns / pw);
                const int c1 =
                    std::max(c0 + 1, static_cast<int>(static_cast<int64_t>(x + 1) * s.columns / pw));
                float v = 0;
                for (int r = r0; r < r1; ++r)
                    for (int c = c0; c < c1; ++c)
                        v = std::max(v,
                                     s.rowPeak[static_cast<size_t>(r) * s.columns + static_cast<size_t>(c)]);
                // The number of edges at or below v is the colour's index, 0 to 1023, so values
                // beyond either end of the scale take the end colours.
                const size_t step =
                    static_cast<size_t>(std::upper_bound(edges.begin(), edges.end(), v) - edges.begin());
                cv.Pixel(x0 + x, y0 + y, colours[step].data());
            }
        }
    }
    // Frame.
    cv.Fill(x0 - 1, y0 - 1, x1 + 1, y0, ink);
    // x1 and y1 are the first pixels past the plot, so the frame lies just outside it and hides no
    // data.
    cv.Fill(x0 - 1, y1, x1 + 1, y1 + 1, ink);
    cv.Fill(x0 - 1, y0, x0, y1, ink);
    cv.Fill(x1, y0, x1 + 1, y1, ink);

    // Frequency axis: RF where the centre is known.
    const double shift = o.centre.value_or(0);
    // Real input carries only 0 to half the rate; I/Q spans the full rate, centred on zero before
    // the shift.
    const double band = s.isIQ ? static_cast<double>(s.rate) : static_cast<double>(s.rate) / 2;
    const double fLow = (s.isIQ ? -band / 2 : 0.0) + shift, fHigh = fLow + band;
    const double fStep = NiceStep(band, std::max(2, pw / 140));
    // Ticks start at the first multiple of the step inside the band, not at its edge. A 2 MHz I/Q
    // band centred on 100.3 MHz starts at 99.3 MHz; with a 0.5 MHz step the first tick is 99.5
    // MHz.
    for (double f = std::ceil(fLow / fStep) * fStep; f <= fHigh + 1e-9; f += fStep) {
        const int x = x0 + static_cast<int>(std::lround((f - fLow) / band * pw));
        cv.Fill(x, y1 + 1, x + 1, y1 + 5, ink);
        const std::string label = FormatHz(f, fStep);
        const int w = TextWidth(label);
        cv.Text(std::clamp(x - w / 2, 0, im.width - w), y1 + 8, label, ink);
    }
    const std::string fTitle =
        o.centre ? "frequency (RF)" : (s.isIQ ? "frequency (offset from centre)" : "frequency");
    cv.Text(x0 + (pw - TextWidth(fTitle)) / 2, y1 + 26, fTitle, ink);

    // Time axis: UTC with core:datetime, else seconds from the start.
    // The recording's length: its last row may stand for less than a row's time.
    double span = s.rows * s.rowSeconds;
    // The same cut as for the rows above; the two must agree or the labels would drift from the
    // picture.
    if (s.seconds > 0) span = std::min(span, s.seconds);
    // Without rows the span would be 0, which the logarithm in NiceStep and the division by span
    // below cannot take.
    span = std::max(span, 1e-9);
    const double tStep = NiceStep(span, std::max(2, ph / 60));
    // Just enough decimals to show the step: 0.2 s needs one, 0.05 s two, and three is the limit.
    int decimals = 0;
    while (decimals < 3 && tStep * std::pow(10.0, decimals) < 0.999) ++decimals;
    for (double t = 0; t <= span + 1e-9; t += tStep) {
        const int y = y0 + static_cast<int>(std::lround(t / span * ph));
        // At the minimum span the loop's 1e-9 slack is as long as the span itself, so a tick can
        // land below the plot.
        if (y > y1) break;
        cv.Fill(x0 - 5, y, x0 - 1, y + 1, ink);
        char text[48];
        std::string label;
        if (o.start) {
            label = FormatUtc(*o.start + t, decimals, false);
        } else {
            std::snprintf(text, sizeof text, "%.*f s", decimals, t);
            label = text;
        }
        cv.Text(std::max(0, x0 - 8 - TextWidth(label)), std::clamp(y - 3, y0, y1 - 7), label, ink);
    }
    // Tick labels carry only the time of day, so the date, the first 10 characters, goes into the
    // corner.
    const std::string tTitle = o.start ? "UTC " + FormatUtc(*o.start, 0, true).substr(0, 10) : "time";
    cv.Text(4, 4, tTitle, ink);
    if (!o.title.empty()) cv.Text(x0 + (pw - TextWidth(o.title)) / 2, 4, o.title, ink);

    // The detections: a bar over each one's band above the plot, its number
    // where there is room, ticks into the plot at its edges.
    int n = 0;
    int lastLabelEnd = -1000;
    for (const Detection& d : s.detections) {
        ++n;
        // d.low and d.high are on the scale without the centre frequency, so the shift is added to
        // match fLow. The bar is made at least 2 pixels wide before clipping, so a very narrow
        // detection still shows.
        const int a = x0 + static_cast<int>(std::floor((d.low + shift - fLow) / band * pw));
        const int b = std::max(a + 2, x0 + static_cast<int>(std::ceil((d.high + shift - fLow) / band * pw)));
        cv.Fill(std::max(x0, a), y0 - kMarkStrip + 2, std::min(x1, b), y0 - 2, mark);
        cv.Fill(std::max(x0, a), y0, std::max(x0, a) + 1, y0 + 6, mark);
        cv.Fill(std::min(x1, b) - 1, y0, std::min(x1, b), y0 + 6, mark);
        const std::string label = std::to_string(n);
        const int lx = (a + b) / 2 - TextWidth(label) / 2;
        // Skipped numbers still count, so a label keeps matching the detection's place in the
        // list. Only the last label drawn is compared, so the number needs to start more than 3
        // pixels to its right.
        if (lx > lastLabelEnd + 3) {
            cv.Text(lx, y0 - kMarkStrip - 8, label, mark);
            lastLabelEnd = lx + TextWidth(label);
        }
    }

    // The legend: the colour scale in dBFS, beside the plot.
    const int lx0 = x1 + 14, lx1 = lx0 + 16;
    for (int y = y0; y < y1; ++y) {
        uint8_t rgb[3];
        ScaleColour(1.0 - static_cast<double>(y - y0) / std::max(1, ph - 1), rgb);
        cv.Fill(lx0, y, lx1, y + 1, rgb);
    }
    const double dStep = NiceStep(hi - lo, std::max(2, ph / 50));
    for (double v = std::ceil(lo / dStep) * dStep; v <= hi + 1e-9; v += dStep) {
        const int y = y1 - static_cast<int>(std::lround((v - lo) / (hi - lo) * (ph - 1)));
        cv.Fill(lx1, y, lx1 + 4, y + 1, ink);
        char text[32];
        std::snprintf(text, sizeof text, "%g", v);
        cv.Text(lx1 + 6, std::clamp(y - 3, y0, y1 - 7), text, ink);
    }
    cv.Text(lx0 - 4, y0 - kMarkStrip - 8, "dBFS", ink);
    (void)grid;
    return im;
}

#if defined(DDC_HAVE_PNG)
namespace {
void AppendPng(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::string*>(png_get_io_ptr(png));
    out->append(reinterpret_cast<const char*>(data), length);
}
// libpng requires that its error handler does not return. The message is copied first, then
// control jumps to the setjmp in EncodePng.
void PngError(png_structp png, png_const_charp message) {
    auto* why = static_cast<std::string*>(png_get_error_ptr(png));
    *why = message;
    png_longjmp(png, 1);
}
void PngWarning(png_structp, png_const_charp) {}
}  // namespace

// out holds a complete PNG only when this returns true; an error midway can leave the bytes
// written so far in it.
bool EncodePng(const Image& image, std::string& out, std::string& why) {
    out.clear();
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &why, PngError, PngWarning);
    if (png == nullptr) {
        why = "libpng could not start";
        return false;
    }
    png_infop info = png_create_info_struct(png);
    // Made before the setjmp: a jump back there would pass over the destructor of a vector created
    // later.
    std::vector<png_bytep> rows(static_cast<size_t>(image.height));
    // Every libpng error after this point comes back here with a nonzero value, so this one branch
    // frees both structs for all of them.
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        if (why.empty()) why = "libpng failed";
        return false;
    }
    png_set_write_fn(png, &out, AppendPng, nullptr);
    // One filter and a fast level: a tenth of the default's time. The
    // filter is the row above: a waterfall's rows stretched over several
    // pixels then cost nothing (a quarter of the bytes of the filter by
    // the pixel to the left, in less time).
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
    png_set_compression_level(png, 1);
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // The row pointers point straight into the image, without a copy. The cast only satisfies
    // libpng's parameter type; writing does not change the pixels.
    for (int y = 0; y < image.height; ++y)
        rows[static_cast<size_t>(y)] =
            const_cast<png_bytep>(image.rgb.data() + static_cast<size_t>(y) * image.width * 3);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}
#else
// Same signature as the libpng variant, so callers compile either way and learn of the lack at run
// time through why.
bool EncodePng(const Image&, std::string& out, std::string& why) {
    out.clear();
    why = "this ddc was built without libpng: no PNG pictures";
    return false;
}
#endif

}  // namespace ddc::survey
