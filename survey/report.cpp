/*
 * Turns a finished SurveyResult into CSV, JSON, an SVG plot and an HTML page, and puts finished
 * bytes on disk. Each builder is a pure function that returns one string; ReportContext decides
 * whether RF frequencies and UTC times appear. The page takes the SVG and PNG ready-made, so
 * SpectrumSvg has to run before SurveyHtml. Detections are numbered from 1 in the order of
 * s.detections in all four outputs, so number 3 in the plot is row 3 of the table; reordering the
 * list for one output alone would break that.
 */
#include "survey/report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sstream>

#include "platform/files.h"
#include "survey/picture.h"

namespace ddc::survey {
namespace {

// Ratio to decibels; zero or a negative value is raised to 1e-30 and gives -300 dB, so no infinity
// reaches the axis arithmetic.
double Db(double v) { return 10.0 * std::log10(std::max(v, 1e-30)); }

// Fixed-point text. A value that would round to zero is replaced by plain 0 first, so no "-0.0" is
// printed: -0.04 with one digit lies within 0.05 of zero and gives "0.0".
std::string Fixed(double v, int digits) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", digits, std::abs(v) < 0.5 * std::pow(10.0, -digits) ? 0.0 : v);
    return text;
}

// v to one decimal, halves away from zero: the traces' thousands of
// coordinates without a printf each.
void AppendTenths(std::string& out, double v) {
    // Works on whole tenths: -12.34 becomes -123, the sign goes out first, then 12, the point and
    // 3, giving "-12.3". Taking the sign off before the divisions keeps the remainders from being
    // negative. -0.04 rounds to 0 and so gets no sign.
    long long t = std::llround(v * 10);
    if (t < 0) {
        out += '-';
        t = -t;
    }
    char digits[24];
    int n = 0;
    long long whole = t / 10;
    // Digits come out lowest first and are written back in reverse. The do loop runs at least
    // once, so 0.5 gets its leading zero.
    do {
        digits[n++] = static_cast<char>('0' + whole % 10);
        whole /= 10;
    } while (whole != 0);
    while (n > 0) out += digits[--n];
    out += '.';
    out += static_cast<char>('0' + t % 10);
}

// Three bytes become four characters of six bits each, with "=" filling the last group.
std::string Base64(const std::string& bytes) {
    static const char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    // Written as i + 2 < size because size - 2 would wrap round for inputs shorter than two bytes.
    // The casts to unsigned char below stop a byte from 0x80 up from being sign-extended over its
    // neighbours' bits.
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                           (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                           static_cast<unsigned char>(bytes[i + 2]);
        out += table[v >> 18];
        out += table[(v >> 12) & 63];
        out += table[(v >> 6) & 63];
        out += table[v & 63];
    }
    // One or two bytes are left over: one gives two characters and "==", two give three characters
    // and "=". "Ma" becomes "TWE=".
    if (i < bytes.size()) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += table[v >> 18];
        out += table[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? table[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// t counts seconds from the first sample; with a known start it becomes a UTC date and time,
// otherwise it stays plain seconds, both to the millisecond.
std::string TimeText(double t, const ReportContext& c) {
    return c.start ? FormatUtc(*c.start + t, 3, true) : Fixed(t, 3);
}

}  // namespace

// The result includes the surrounding quotes, so callers must not add their own. Reading the text
// as unsigned char keeps bytes from 0x80 up out of the control-character test, and they are copied
// unchanged, so UTF-8 stays intact.
std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (unsigned char ch : text) {
        if (ch == '"')
            out += "\\\"";
        else if (ch == '\\')
            out += "\\\\";
        else if (ch < 0x20 || ch == 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", ch);
            out += buf;
        } else {
            out += static_cast<char>(ch);
        }
    }
    return out + "\"";
}

// Both kinds of quote are replaced too, so the result fits inside an attribute as well as between
// tags. It must be applied once only: a second pass would turn "&lt;" into "&amp;lt;".
std::string HtmlEscape(const std::string& text) {
    std::string out;
    for (char ch : text) {
        if (ch == '&')
            out += "&amp;";
        else if (ch == '<')
            out += "&lt;";
        else if (ch == '>')
            out += "&gt;";
        else if (ch == '"')
            out += "&quot;";
        else if (ch == '\'')
            out += "&#39;";
        else
            out += ch;
    }
    return out;
}

// The header and the rows test c.centre and c.start separately, so a column added or moved in one
// must change in the other as well. Without detections the result is the header line alone.
std::string SignalsCsv(const SurveyResult& s, const ReportContext& c) {
    std::ostringstream o;
    // Bandwidth: the span holding 99 % of the signal's power above the floor.
    o << "index,centre_hz," << (c.centre ? "rf_hz," : "")
      << "bandwidth_99_hz,low_hz,high_hz,peak_db_over_floor,mean_db_over_floor,time_fraction,"
      << (c.start ? "first_utc,last_utc" : "first_s,last_s") << "\n";
    int n = 0;
    for (const Detection& d : s.detections) {
        o << ++n << "," << Fixed(d.centre, 1) << ",";
        // Detection frequencies are relative to the recording's own zero, so RF is a plain sum
        // with the centre.
        if (c.centre) o << Fixed(*c.centre + d.centre, 1) << ",";
        o << Fixed(d.bandwidth, 1) << "," << Fixed(d.low, 1) << "," << Fixed(d.high, 1) << ","
          << Fixed(d.peakDb, 2) << "," << Fixed(d.meanDb, 2) << "," << Fixed(d.fraction, 4) << ","
          << TimeText(d.first, c) << "," << TimeText(d.last, c) << "\n";
    }
    return o.str();
}

// Built by hand in a fixed key order. Optional keys are left out rather than written as null, and
// each such key carries its own comma, which keeps the list valid with or without it.
std::string SignalsJson(const SurveyResult& s, const ReportContext& c) {
    std::ostringstream o;
    o << "{\n  \"recording\": " << JsonString(c.recording) << ",\n  \"sample_rate\": " << s.rate
      << ",\n  \"kind\": \"" << (s.isIQ ? "iq" : "real") << "\",\n";
    if (c.centre) o << "  \"centre_frequency_hz\": " << Fixed(*c.centre, 1) << ",\n";
    if (c.start) o << "  \"start_utc\": " << JsonString(FormatUtc(*c.start, 6, true)) << ",\n";
    o << "  \"duration_s\": " << Fixed(s.seconds, 6) << ",\n  \"row_s\": " << Fixed(s.rowSeconds, 6)
      << ",\n  \"column_hz\": " << Fixed(s.columnHz, 3) << ",\n  \"threshold_db\": " << Fixed(c.threshold, 2)
      << ",\n  \"bandwidth_definition\": \"99 % of the power above the noise floor\",\n  \"signals\": [";
    int n = 0;
    for (const Detection& d : s.detections) {
        // The separator goes before each object, not after it, so no comma trails the last one.
        o << (n ? ",\n" : "\n") << "    {\"index\": " << n + 1 << ", \"centre_hz\": " << Fixed(d.centre, 1);
        if (c.centre) o << ", \"rf_hz\": " << Fixed(*c.centre + d.centre, 1);
        o << ", \"bandwidth_hz\": " << Fixed(d.bandwidth, 1) << ", \"low_hz\": " << Fixed(d.low, 1)
          << ", \"high_hz\": " << Fixed(d.high, 1) << ", \"peak_db\": " << Fixed(d.peakDb, 2)
          << ", \"mean_db\": " << Fixed(d.meanDb, 2) << ", \"time_fraction\": " << Fixed(d.fraction, 4)
          << ", \"first_s\": " << Fixed(d.first, 4) << ", \"last_s\": " << Fixed(d.last, 4);
        // The UTC times are added next to first_s and last_s, which are present either way.
        if (c.start)
            o << ", \"first_utc\": " << JsonString(TimeText(d.first, c))
              << ", \"last_utc\": " << JsonString(TimeText(d.last, c));
        o << "}";
        ++n;
    }
    // With no detection the bracket closes directly, giving "signals": [].
    o << (n ? "\n  ]\n}\n" : "]\n}\n");
    return o.str();
}

// Elements are painted in the order they are written: detection bands at the back, then the grid,
// the frame, the traces, and the numbers on top. The plot area is 870 by 370 units inside the
// margins.
std::string SpectrumSvg(const SurveyResult& s, const ReportContext& c) {
    const double width = 960, height = 480, left = 70, right = 20, top = 40, bottom = 70;
    const double plotW = width - left - right, plotH = height - top - bottom;
    // f0 is the band's left edge as labelled. I/Q spans -rate/2 to rate/2 and real input 0 to
    // rate/2, both moved by the centre: 10 MS/s I/Q at 433.92 MHz starts at 428.92 MHz.
    const double shift = c.centre.value_or(0);
    const double band = s.isIQ ? static_cast<double>(s.rate) : static_cast<double>(s.rate) / 2;
    const double f0 = (s.isIQ ? -band / 2 : 0.0) + shift;
    // Axis unit from the band's magnitude.
    double unit = 1;
    const char* unitName = "Hz";
    // The edge farther from zero picks the unit, so every label on the axis shares it.
    const double mag = std::max(std::abs(f0), std::abs(f0 + band));
    if (mag >= 1e9)
        unit = 1e9, unitName = "GHz";
    else if (mag >= 1e6)
        unit = 1e6, unitName = "MHz";
    else if (mag >= 1e3)
        unit = 1e3, unitName = "kHz";
    double peakDb = -200, floorDb = 0;
    std::vector<double> floors;
    for (float v : s.peak)
        if (v > 0) peakDb = std::max(peakDb, Db(v));
    for (float v : s.floor)
        if (v > 0) floors.push_back(Db(v));
    // The bottom of the scale follows the 1st percentile of the floor (index 81 of 8192 columns),
    // not its minimum, so a few very low columns do not squeeze the plot. With no positive floor
    // it is put 20 dB below the peak.
    if (!floors.empty()) {
        std::sort(floors.begin(), floors.end());
        floorDb = floors[floors.size() / 100];
    } else {
        floorDb = peakDb - 20;
    }
    // Rounded outwards to tens, with at least 5 dB over the peak and 10 dB under the floor: a peak
    // of -12 and a floor of -95 give 0 and -110. The minimum span of 20 dB keeps py's divisor
    // above zero.
    double yTop = std::ceil((peakDb + 5) / 10) * 10, yBottom = std::floor((floorDb - 10) / 10) * 10;
    if (yTop - yBottom < 20) yBottom = yTop - 20;
    // Takes a frequency relative to the recording's zero, as detections and ColumnHz give it, and
    // adds the shift itself. In the 10 MS/s example 0 Hz lands at 70 + 5/10 * 870 = 505.
    auto px = [&](double hz) { return left + (hz + shift - f0) / band * plotW; };
    // SVG's y grows downwards, so yTop maps to the top edge. Clamping keeps empty columns, at -300
    // dB, on the bottom line instead of outside the frame.
    auto py = [&](double db) {
        return top + (yTop - std::clamp(db, yBottom, yTop)) / (yTop - yBottom) * plotH;
    };
    std::ostringstream o;
    o << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << width << "\" height=\"" << height
      << "\" viewBox=\"0 0 " << width << " " << height << "\" font-family=\"sans-serif\" font-size=\"12\">\n";
    o << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    o << "<text x=\"" << width / 2 << "\" y=\"22\" text-anchor=\"middle\" font-size=\"15\">"
      << HtmlEscape("Spectrum of " + c.recording) << "</text>\n";
    for (const Detection& d : s.detections) {
        const double a = px(d.low), b = px(d.high);
        // At least one unit wide, so a narrow signal in a wide band still shows.
        o << "<rect x=\"" << Fixed(a, 1) << "\" y=\"" << top << "\" width=\""
          << Fixed(std::max(b - a, 1.0), 1) << "\" height=\"" << plotH
          << "\" fill=\"#00aadc\" fill-opacity=\"0.18\"/>\n";
    }
    // The smallest 1, 2, 5 or 10 times a power of ten that is not below span / count. A span of
    // 110 in 8 parts is 13.75, which gives 20. The span must be positive for the logarithm.
    auto nice = [](double span, int count) {
        const double raw = span / count, power = std::pow(10.0, std::floor(std::log10(raw)));
        for (double m : {1.0, 2.0, 5.0, 10.0})
            if (m * power >= raw) return m * power;
        return 10 * power;
    };
    const double yStep = nice(yTop - yBottom, 8);
    // The small allowance lets the line at yTop be drawn when the additions overshoot by a
    // rounding error. Lines are counted from yBottom, so yTop gets one only if the span is a
    // multiple of the step.
    for (double y = yBottom; y <= yTop + 1e-9; y += yStep)
        o << "<line x1=\"" << left << "\" x2=\"" << left + plotW << "\" y1=\"" << Fixed(py(y), 1)
          << "\" y2=\"" << Fixed(py(y), 1) << "\" stroke=\"#e0e0e0\"/>\n<text x=\"" << left - 6 << "\" y=\""
          << Fixed(py(y) + 4, 1) << "\" text-anchor=\"end\">" << Fixed(y, 0) << "</text>\n";
    const double xStep = nice(band, 10);
    // Ticks sit on multiples of the step, not on the band edge: 2.4 MS/s I/Q at 100 MHz has a step
    // of 500 kHz and starts at 98.8 MHz, so the first tick is 99 MHz.
    for (double f = std::ceil(f0 / xStep) * xStep; f <= f0 + band + 1e-9 * xStep; f += xStep) {
        // f already contains the shift, so px, which would add it a second time, cannot be used
        // here.
        const double X = left + (f - f0) / band * plotW;
        char label[32];
        // A tick that should be zero may hold a tiny rounding remainder; it is labelled 0.
        std::snprintf(label, sizeof label, "%g", std::abs(f) < 1e-6 ? 0.0 : f / unit);
        o << "<line x1=\"" << Fixed(X, 1) << "\" x2=\"" << Fixed(X, 1) << "\" y1=\"" << top << "\" y2=\""
          << top + plotH << "\" stroke=\"#e0e0e0\"/>\n<text x=\"" << Fixed(X, 1) << "\" y=\""
          << top + plotH + 16 << "\" text-anchor=\"middle\">" << label << "</text>\n";
    }
    o << "<rect x=\"" << left << "\" y=\"" << top << "\" width=\"" << plotW << "\" height=\"" << plotH
      << "\" fill=\"none\" stroke=\"black\"/>\n";
    // Each trace reduced to its maximum per half pixel, so narrow peaks survive.
    auto trace = [&](const std::vector<float>& v, const char* colour, const char* dash) {
        o << "<polyline fill=\"none\" stroke=\"" << colour << "\" stroke-width=\"1\"" << dash << " points=\"";
        // Two steps per unit of width make 1740 points, whatever the number of columns. An empty
        // vector gives a polyline without points.
        const size_t columns = static_cast<size_t>(plotW) * 2, n = v.size();
        std::string points;
        points.reserve(columns * 14);
        for (size_t k = 0; k < columns && n > 0; ++k) {
            // With fewer columns than steps, several steps share a column; a + 1 keeps each range
            // from being empty. With 64 columns, steps 0 to 27 all read column 0.
            const size_t a = k * n / columns, b = std::max(a + 1, (k + 1) * n / columns);
            if (a >= n) break;
            float best = v[a];
            size_t at = a;
            for (size_t i = a; i < b && i < n; ++i)
                if (v[i] > best) best = v[i], at = i;
            // The point is placed at the column that held the maximum, not at the middle of its
            // range, so a peak stays at its own frequency.
            AppendTenths(points, px(s.ColumnHz(static_cast<int32_t>(at))));
            points += ',';
            AppendTenths(points, py(Db(best)));
            points += ' ';
        }
        o << points << "\"/>\n";
    };
    trace(s.peak, "#c03030", "");
    trace(s.mean, "#202020", "");
    trace(s.floor, "#3070c0", " stroke-dasharray=\"4,3\"");
    int n = 0;
    for (const Detection& d : s.detections) {
        const double X = px(d.centre);
        o << "<text x=\"" << Fixed(X, 1) << "\" y=\"" << top + 14
          << "\" text-anchor=\"middle\" fill=\"#0088b0\">" << ++n << "</text>\n";
    }
    o << "<text x=\"" << left + plotW / 2 << "\" y=\"" << top + plotH + 36 << "\" text-anchor=\"middle\">"
      << "frequency (" << unitName
      << (c.centre ? ", RF"
          : s.isIQ ? ", offset from centre"
                   : "")
      << ")</text>\n";
    // The bottom margin of 70 holds three lines of text: tick labels at +16, the axis title at +36
    // and this legend at +56. The legend repeats the traces' colours and dash pattern by hand, so
    // they must be changed together.
    const double ly = top + plotH + 56;
    o << "<line x1=\"" << left << "\" x2=\"" << left + 24 << "\" y1=\"" << ly - 4 << "\" y2=\"" << ly - 4
      << "\" stroke=\"#202020\" stroke-width=\"2\"/><text x=\"" << left + 30 << "\" y=\"" << ly
      << "\">mean</text>\n";
    o << "<line x1=\"" << left + 90 << "\" x2=\"" << left + 114 << "\" y1=\"" << ly - 4 << "\" y2=\""
      << ly - 4 << "\" stroke=\"#c03030\" stroke-width=\"2\"/><text x=\"" << left + 120 << "\" y=\"" << ly
      << "\">peak hold</text>\n";
    o << "<line x1=\"" << left + 200 << "\" x2=\"" << left + 224 << "\" y1=\"" << ly - 4 << "\" y2=\""
      << ly - 4 << "\" stroke=\"#3070c0\" stroke-width=\"2\" stroke-dasharray=\"4,3\"/><text x=\""
      << left + 230 << "\" y=\"" << ly << "\">noise floor</text>\n";
    o << "<rect x=\"" << left + 330 << "\" y=\"" << ly - 10
      << "\" width=\"24\" height=\"12\" fill=\"#00aadc\" "
      << "fill-opacity=\"0.25\"/><text x=\"" << left + 360 << "\" y=\"" << ly << "\">detected signals ("
      << Fixed(c.threshold, 1) << " dB over the floor)</text>\n";
    // Rotated about its own anchor point, so it stays centred on the plot's height. The powers
    // were divided by 32768 squared when they were gathered, hence dB relative to full scale.
    o << "<text x=\"16\" y=\"" << top + plotH / 2 << "\" text-anchor=\"middle\" transform=\"rotate(-90 16 "
      << top + plotH / 2 << ")\">power per " << Fixed(s.columnHz, 0) << " Hz (dBFS)</text>\n";
    o << "</svg>\n";
    return o.str();
}

// Text from the caller passes through HtmlEscape, except svg, which is markup and goes in as it
// stands; SpectrumSvg has already escaped the recording's name in it. An empty png leaves the
// picture out.
std::string SurveyHtml(const SurveyResult& s, const ReportContext& c, const std::string& png,
                       const std::string& svg, const std::vector<std::string>& commands) {
    std::ostringstream o;
    o << "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n<title>"
      << HtmlEscape("ddc survey: " + c.recording) << "</title>\n<style>\n"
      << "body{font-family:sans-serif;margin:16px;color:#202020}\n"
      << "img,svg{max-width:100%;height:auto;display:block;margin:8px 0}\n"
      << "table{border-collapse:collapse;font-size:13px}\n"
      << "th,td{border:1px solid #c0c0c0;padding:3px 7px;text-align:right}\n"
      << "th{background:#eef2f6;cursor:pointer;user-select:none}\n"
      << "th.sorted-up::after{content:' \\25B2'}th.sorted-down::after{content:' \\25BC'}\n"
      << "td.cmd{text-align:left;font-family:monospace;white-space:nowrap}\n"
      << "button{font-size:11px;margin-left:6px}\n</style></head><body>\n";
    o << "<h1>" << HtmlEscape(c.recording) << "</h1>\n<p>" << s.rate << " samples/s, "
      << (s.isIQ ? "I/Q" : "real") << ", " << Fixed(s.seconds, 3) << " s";
    if (c.centre) o << ", centre " << HtmlEscape(FormatHz(*c.centre, 1));
    if (c.start) o << ", from " << HtmlEscape(FormatUtc(*c.start, 3, true)) << " UTC";
    o << ". " << s.detections.size() << " signals at least " << Fixed(c.threshold, 1)
      << " dB over the noise floor; bandwidth: the span of 99 % of a signal's power above the floor.</p>\n";
    if (!png.empty())
        o << "<img id=\"waterfall\" alt=\"waterfall\" src=\"data:image/png;base64," << Base64(png) << "\">\n";
    o << "<div id=\"spectrum\">" << svg << "</div>\n";
    o << "<table id=\"signals\"><thead><tr>"
      << "<th data-type=\"n\">#</th><th data-type=\"n\">centre (Hz)</th>"
      << (c.centre ? "<th data-type=\"n\">RF (Hz)</th>" : "")
      << "<th data-type=\"n\">bandwidth 99 % (Hz)</th><th data-type=\"n\">peak (dB over floor)</th>"
      << "<th data-type=\"n\">mean (dB over floor)</th><th data-type=\"n\">time present</th>"
      << "<th data-type=\"s\">first seen</th><th data-type=\"s\">last seen</th><th data-type=\"s\">convert "
         "with</th>"
      << "</tr></thead><tbody>\n";
    int n = 0;
    for (const Detection& d : s.detections) {
        // Read before n is incremented below, so n is still the zero-based index. A commands list
        // shorter than the detections leaves the remaining cells empty.
        const std::string cmd =
            static_cast<size_t>(n) < commands.size() ? commands[static_cast<size_t>(n)] : "";
        o << "<tr><td>" << ++n << "</td><td>" << Fixed(d.centre, 1) << "</td>";
        // Must follow the same condition as the RF heading: the script finds a column's cells by
        // the heading's position.
        if (c.centre) o << "<td>" << Fixed(*c.centre + d.centre, 1) << "</td>";
        // The share of time is shown as a percentage, while data-value carries the fraction to six
        // decimals for the script to sort by.
        o << "<td>" << Fixed(d.bandwidth, 1) << "</td><td>" << Fixed(d.peakDb, 1) << "</td><td>"
          << Fixed(d.meanDb, 1) << "</td><td data-value=\"" << Fixed(d.fraction, 6) << "\">"
          << Fixed(100 * d.fraction, 1) << " %</td><td>" << HtmlEscape(TimeText(d.first, c)) << "</td><td>"
          << HtmlEscape(TimeText(d.last, c)) << "</td><td class=\"cmd\"><code>" << HtmlEscape(cmd)
          << "</code><button type=\"button\" class=\"copy\">copy</button></td></tr>\n";
    }
    o << "</tbody></table>\n";
    // Sorting by any column, and copying a row's command; nothing loaded
    // from anywhere, so the page works from the file system.
    o << "<script>\n"
      << "(function(){\n"
      << "var table=document.getElementById('signals');\n"
      << "var heads=table.tHead.rows[0].cells;\n"
      << "function key(cell,type){var v=cell.getAttribute('data-value');if(v===null)v=cell.textContent;"
      << "return type==='n'?parseFloat(v):v;}\n"
      << "Array.prototype.forEach.call(heads,function(th,i){th.addEventListener('click',function(){\n"
      << "  var up=!th.classList.contains('sorted-up');\n"
      << "  "
         "Array.prototype.forEach.call(heads,function(h){h.classList.remove('sorted-up','sorted-down');});\n"
      << "  th.classList.add(up?'sorted-up':'sorted-down');\n"
      << "  var type=th.getAttribute('data-type'),body=table.tBodies[0];\n"
      << "  var rows=Array.prototype.slice.call(body.rows);\n"
      << "  rows.sort(function(a,b){var x=key(a.cells[i],type),y=key(b.cells[i],type);"
      << "return (x<y?-1:x>y?1:0)*(up?1:-1);});\n"
      << "  rows.forEach(function(r){body.appendChild(r);});\n"
      << "});});\n"
      << "Array.prototype.forEach.call(document.querySelectorAll('button.copy'),function(b){\n"
      << "  b.addEventListener('click',function(){\n"
      << "    var text=b.parentNode.querySelector('code').textContent;\n"
      << "    if(navigator.clipboard&&navigator.clipboard.writeText){navigator.clipboard.writeText(text)"
      << ".then(function(){b.textContent='copied';},function(){b.textContent='select and copy';});}\n"
      << "    else{var r=document.createRange();r.selectNodeContents(b.parentNode.querySelector('code'));"
      << "var s=window.getSelection();s.removeAllRanges();s.addRange(r);b.textContent='selected';}\n"
      << "  });\n"
      << "});\n"
      << "})();\n</script>\n</body></html>\n";
    return o.str();
}

bool WriteWholeFile(const std::string& path, const std::string& bytes, std::string& why) {
    namespace fs = std::filesystem;
    // path is taken as UTF-8. In C++17 u8string() returns a std::string; from C++20 on it is
    // another type, and the assignment below would no longer compile.
    const fs::path p = fs::u8path(path);
    std::string dir = p.parent_path().u8string();
    // A bare file name has no parent path, and the temporary still needs a directory to be created
    // in.
    if (dir.empty()) dir = ".";
    std::string temp;
    std::FILE* f = ddc::CreateTempFile(dir, p.filename().u8string(), temp);
    if (f == nullptr) {
        why = "cannot create a file in " + dir;
        return false;
    }
    // The file is closed even after a short write, and the result of fclose counts: buffered bytes
    // may reach the disk only then, so a full disk can first show up here. Empty input compares 0
    // with 0 and writes an empty file.
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    const bool closed = std::fclose(f) == 0;
    // The move is tried only after a complete write and a good close; if any of the three fails,
    // the temporary is removed and why names the target path.
    if (!written || !closed || !ddc::MoveIntoPlace(temp.c_str(), path.c_str())) {
        ddc::RemoveFile(temp.c_str());
        why = "cannot write " + path;
        return false;
    }
    return true;
}

}  // namespace ddc::survey
