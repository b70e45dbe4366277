// A spectrum picture as hand-written SVG: one polyline, axes, grid, labels,
// shaded bands and marker lines.
#pragma once

#include <string>
#include <vector>

namespace ddc::cli {

struct SvgBand {
    double low = 0, high = 0;  // x units
    std::string label;         // written inside the band, on a background of its own
    std::string colour = "#3070c0";
};

struct SvgMarker {
    double x = 0;
    std::string label;
    std::string colour = "#c03030";
};

struct SvgPlot {
    std::string title;
    std::string xLabel;  // e.g. "frequency (MHz)"
    std::string yLabel = "power (dBFS per bin)";
    double xScale = 1;         // data x is divided by this for the axis (1e6: MHz)
    std::vector<double> x, y;  // y in dB
    std::vector<SvgBand> bands;
    std::vector<SvgMarker> markers;
    // Below the plot, one line each: what every band and marker means.
    struct LegendEntry {
        enum class Swatch { Band, Line } swatch = Swatch::Band;
        std::string colour;
        std::string text;
    };
    std::vector<LegendEntry> legend;
};

// The SVG document; y runs from a floor below the data to just above its peak.
std::string RenderSvg(const SvgPlot& plot);
bool WriteSvg(const std::string& path, const SvgPlot& plot);

}  // namespace ddc::cli
