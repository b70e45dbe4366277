/*
 * Builds the SVG text for one plot in a single top-to-bottom pass and writes it to a file.
 * RenderSvg first settles the axis ranges from the data, then sets up two mappings from data to
 * canvas coordinates that bands, grid, trace and markers rely on. SVG paints in document order, so
 * the order of the output statements is also the stacking order. WriteSvg renders the whole
 * document in memory before streaming it out.
 */
#include "demo/svg.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace ddc::cli {
namespace {

// Works in one pass over the input, so the ampersands it emits are not escaped again. Other bytes,
// including UTF-8 sequences, pass through unchanged.
std::string Escape(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else if (c == '"')
            out += "&quot;";
        else
            out += c;
    }
    return out;
}

std::string Number(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", v);
    return text;
}

// Repeated addition of a step can leave a tiny residue where zero is meant; snapping it keeps the
// label at "0" instead of something like "2.8e-17" or "-0".
std::string Tick(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", std::abs(v) < 1e-12 ? 0.0 : v);
    return text;
}

// A "nice" step (1, 2 or 5 times a power of ten) giving about count ticks.
double NiceStep(double span, int count) {
    double raw = span / count;
    double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (m * power >= raw) return m * power;
    return 10 * power;
}

}  // namespace

std::string RenderSvg(const SvgPlot& p) {
    const double legendLine = 18;
    const double width = 960, left = 70, right = 20, top = 40, bottom = 55;
    // Three legend entries give 480 + 10 + 54 = 544.
    const double height =
        480 + (p.legend.empty() ? 0 : 10 + legendLine * static_cast<double>(p.legend.size()));
    const double plotBottom = 480 - bottom;  // the plot keeps its size; the legend goes below
    const double plotW = width - left - right, plotH = plotBottom - top;
    double x0 = 0, x1 = 1;
    if (!p.x.empty()) {
        x0 = p.x.front() / p.xScale;
        x1 = p.x.back() / p.xScale;
    }
    // Empty or single-point data would otherwise give a zero span, which px divides by and
    // NiceStep cannot take.
    if (x1 <= x0) x1 = x0 + 1;
    double peak = -200, floorDb = 0;
    std::vector<double> finite;
    // Infinities, NaN and values at or below -300 dB are kept out of the range, so an empty bin
    // cannot stretch the axis.
    for (double v : p.y)
        if (std::isfinite(v) && v > -300) finite.push_back(v);
    if (!finite.empty()) {
        peak = *std::max_element(finite.begin(), finite.end());
        std::sort(finite.begin(), finite.end());
        // The first percentile; with fewer than 100 values the index is 0, the minimum.
        floorDb = finite[finite.size() / 100];  // ignore the deepest nulls
    }
    // Leaves at least 5 dB above the peak and 10 dB below the floor, rounded outwards to tens:
    // peak -20 and floor -97 give -10 and -110.
    double yTop = std::ceil((peak + 5) / 10) * 10;
    double yBottom = std::floor((floorDb - 10) / 10) * 10;
    // Also repairs the inverted range left by the defaults when no value was usable: -190 and -10
    // become -190 and -210.
    if (yTop - yBottom < 20) yBottom = yTop - 20;
    // Takes unscaled data x, whereas x0 and x1 are already divided by xScale. Unlike py it does
    // not clamp.
    auto px = [&](double x) { return left + (x / p.xScale - x0) / (x1 - x0) * plotW; };
    auto py = [&](double y) {
        double c = std::clamp(y, yBottom, yTop);
        return top + (yTop - c) / (yTop - yBottom) * plotH;
    };

    std::ostringstream s;
    s << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << width << "\" height=\"" << height
      << "\" viewBox=\"0 0 " << width << " " << height << "\" font-family=\"sans-serif\" font-size=\"12\">\n";
    s << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    s << "<text x=\"" << width / 2 << "\" y=\"22\" text-anchor=\"middle\" font-size=\"15\">"
      << Escape(p.title) << "</text>\n";
    for (const SvgBand& b : p.bands) {
        // A band narrower than one unit is widened to 1 so it stays visible.
        double a = px(b.low), c = px(b.high);
        s << "<rect x=\"" << Number(a) << "\" y=\"" << top << "\" width=\"" << Number(std::max(c - a, 1.0))
          << "\" height=\"" << plotH << "\" fill=\"" << b.colour << "\" fill-opacity=\"0.15\"/>\n";
    }
    // Grid and ticks.
    double yStep = NiceStep(yTop - yBottom, 8);
    for (double y = yBottom; y <= yTop + 1e-9; y += yStep) {
        s << "<line x1=\"" << left << "\" x2=\"" << left + plotW << "\" y1=\"" << Number(py(y)) << "\" y2=\""
          << Number(py(y)) << "\" stroke=\"#e0e0e0\"/>\n";
        s << "<text x=\"" << left - 6 << "\" y=\"" << Number(py(y) + 4) << "\" text-anchor=\"end\">"
          << Tick(y) << "</text>\n";
    }
    double xStep = NiceStep(x1 - x0, 10);
    // Starts at the first multiple of the step inside the axis: from -0.625 with step 0.2 that is
    // -0.6. The small tolerance keeps a last tick that rounding pushed just past x1.
    for (double x = std::ceil(x0 / xStep) * xStep; x <= x1 + 1e-9 * xStep; x += xStep) {
        // Here x is already in axis units, so px would divide by xScale a second time.
        double X = left + (x - x0) / (x1 - x0) * plotW;
        s << "<line x1=\"" << Number(X) << "\" x2=\"" << Number(X) << "\" y1=\"" << top << "\" y2=\""
          << top + plotH << "\" stroke=\"#e0e0e0\"/>\n";
        s << "<text x=\"" << Number(X) << "\" y=\"" << top + plotH + 16 << "\" text-anchor=\"middle\">"
          << Tick(x) << "</text>\n";
    }
    // A second pass over the bands, after the grid, so grid lines do not cut through the label
    // text.
    for (const SvgBand& b : p.bands) {
        if (b.label.empty()) continue;
        // The box width is an estimate of 7 units per byte plus padding; an 8-byte label gets 64.
        const double mid = (px(b.low) + px(b.high)) / 2, w = 7.0 * static_cast<double>(b.label.size()) + 8;
        s << "<rect x=\"" << Number(mid - w / 2) << "\" y=\"" << top + 3 << "\" width=\"" << Number(w)
          << "\" height=\"15\" fill=\"white\" fill-opacity=\"0.9\"/>\n";
        s << "<text x=\"" << Number(mid) << "\" y=\"" << top + 14 << "\" text-anchor=\"middle\" fill=\""
          << b.colour << "\">" << Escape(b.label) << "</text>\n";
    }
    s << "<rect x=\"" << left << "\" y=\"" << top << "\" width=\"" << plotW << "\" height=\"" << plotH
      << "\" fill=\"none\" stroke=\"black\"/>\n";
    // The trace, reduced to the maximum per pixel column so peaks survive.
    s << "<polyline fill=\"none\" stroke=\"#202020\" stroke-width=\"1\" points=\"";
    const size_t columns = static_cast<size_t>(plotW) * 2;
    size_t n = std::min(p.x.size(), p.y.size());
    for (size_t c = 0; c < columns && n > 0; ++c) {
        // Splits n points into 1740 buckets, two per unit of width. With n = 4096 the first two
        // cover 0-1 and 2-3. With fewer points than buckets, max keeps each bucket at one point,
        // which neighbouring buckets may repeat.
        size_t a = c * n / columns, b = std::max(a + 1, (c + 1) * n / columns);
        if (a >= n) break;
        size_t best = a;
        for (size_t i = a; i < b && i < n; ++i)
            if (p.y[i] > p.y[best]) best = i;
        // Uses the peak's own x, not the bucket's centre, so peaks line up with markers.
        s << Number(px(p.x[best])) << "," << Number(py(p.y[best])) << " ";
    }
    s << "\"/>\n";
    for (const SvgMarker& m : p.markers) {
        double X = px(m.x);
        s << "<line x1=\"" << Number(X) << "\" x2=\"" << Number(X) << "\" y1=\"" << top << "\" y2=\""
          << top + plotH << "\" stroke=\"" << m.colour << "\" stroke-dasharray=\"4,3\"/>\n";
        s << "<text x=\"" << Number(X + 3) << "\" y=\"" << top + 30 << "\" fill=\"" << m.colour
          << "\" transform=\"rotate(90 " << Number(X + 3) << " " << top + 30 << ")\">" << Escape(m.label)
          << "</text>\n";
    }
    s << "<text x=\"" << left + plotW / 2 << "\" y=\"" << plotBottom + 43 << "\" text-anchor=\"middle\">"
      << Escape(p.xLabel) << "</text>\n";
    // Baseline of the first legend row, 425 + 55 + 9 = 489, below the axis caption.
    double y = plotBottom + 55 + legendLine / 2;
    for (const SvgPlot::LegendEntry& e : p.legend) {
        if (e.swatch == SvgPlot::LegendEntry::Swatch::Band)
            s << "<rect x=\"" << left << "\" y=\"" << Number(y - 10)
              << "\" width=\"24\" height=\"12\" fill=\"" << e.colour << "\" fill-opacity=\"0.25\" stroke=\""
              << e.colour << "\"/>\n";
        else
            s << "<line x1=\"" << left << "\" x2=\"" << left + 24 << "\" y1=\"" << Number(y - 4) << "\" y2=\""
              << Number(y - 4) << "\" stroke=\"" << e.colour
              << "\" stroke-width=\"2\" stroke-dasharray=\"4,3\"/>\n";
        s << "<text x=\"" << left + 32 << "\" y=\"" << Number(y) << "\">" << Escape(e.text) << "</text>\n";
        y += legendLine;
    }
    s << "<text x=\"16\" y=\"" << top + plotH / 2 << "\" text-anchor=\"middle\" transform=\"rotate(-90 16 "
      << top + plotH / 2 << ")\">" << Escape(p.yLabel) << "</text>\n";
    s << "</svg>\n";
    return s.str();
}

bool WriteSvg(const std::string& path, const SvgPlot& plot) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << RenderSvg(plot);
    // Pushes buffered data out so that a write error shows in the stream state before it is
    // tested. A failed open also ends up as false here.
    out.flush();
    return static_cast<bool>(out);
}

}  // namespace ddc::cli
