// The report step of `ddc run`: what a dry run would do, the metadata beside
// every channel, and the summary after the run.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>

#include "text/names.h"
#include "text/numbers.h"
#include "run/output_format.h"
#include "run/run_steps.h"
#include "engine/parallel.h"
#include "platform/paths.h"

namespace ddc::cli {
namespace {

namespace fs = std::filesystem;

// Bins are the group's input rate / 2^kBlockOrder apart.
using ddc::kBlockOrder;

std::string KindName(bool isIQ) { return isIQ ? "I/Q" : "real"; }

// centre +- 0.4 * rate / D as exact decimals.
std::string Passband(__int128 centre, int64_t rate, int32_t d) {
    // 0.4 is 2/5, so both edges become whole fractions over 5 * D and no rounding enters. For a
    // centre of -250000, a rate of 2000000 and D = 32 the denominator is 160: -44000000 / 160 =
    // -275000 and -36000000 / 160 = -225000. The products are formed in 128 bits because a large
    // centre times 5 * D may not fit in 64.
    const __int128 five = 5 * static_cast<__int128>(d);
    return FormatRatio(five * centre - 2 * static_cast<__int128>(rate), five) + " .. " +
           FormatRatio(five * centre + 2 * static_cast<__int128>(rate), five);
}

// Below one MiB the count is exact; from there on it has one decimal, so 1572864 gives 1.5 MiB.
std::string Size(int64_t bytes) {
    if (bytes < 1048576) return std::to_string(bytes) + " bytes";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / 1048576.0);
    return text;
}

// The rate comes as a fraction because a decimated rate need not be a whole number: 62500 samples
// at 2000000 / 32 S/s last 1.000 s. A rate of zero gives 0.000 s instead of a division by zero.
std::string Seconds(int64_t samples, int64_t num, int64_t den) {  // samples at num / den S/s
    char text[32];
    std::snprintf(
        text, sizeof text, "%.3f s",
        num > 0 ? static_cast<double>(samples) * static_cast<double>(den) / static_cast<double>(num) : 0.0);
    return text;
}

// 17 significant digits are enough to read any double back to the same value.
std::string Exact(double v) {
    std::ostringstream s;
    s.precision(17);
    s << v;
    return s.str();
}

std::string Join(const std::vector<std::string>& parts, const std::string& between) {
    std::string text;
    for (const std::string& p : parts) text += (text.empty() ? "" : between) + p;
    return text;
}

}  // namespace

// Works on a plan with problems too: a refused signal gets its reasons in place of its figures,
// and an unsettled input is said to be so. It writes nothing but this text, and only looks whether
// the output directory exists.
void DescribePlan(const RunPlan& plan, std::ostream& out) {
    std::optional<int64_t> centre;
    // Without a whole-number centre in the SigMF metadata, the frequencies are printed relative to
    // the centre, or as plain Hz for real input.
    if (plan.sigmf && plan.sigmf->centreInteger) centre = plan.sigmf->centreInteger;
    out << "input:  " << Printable((plan.archivePath.empty() ? "" : plan.archivePath + ":") + plan.inputPath)
        << ": ";
    if (plan.inputKnown) {
        out << KindName(plan.isIQ) << ", " << plan.rate << " S/s, ";
        // A negative size means that the length is not known in advance.
        if (plan.inputBytes < 0)
            out << "length unknown until its end";
        else
            out << InputSamples(plan) << " samples (" << Size(plan.inputBytes) << ", "
                << Seconds(InputSamples(plan), plan.rate, 1) << ")";
        out << ", format " << DescribeFormat(plan.format) << ", "
            << (centre ? "RF centre " + std::to_string(*centre) + " Hz" : std::string("no RF centre"));
    } else
        out << "not settled (see the errors)";
    out << "\n";
    std::error_code ec;
    const bool isFloat = plan.conversion == ddc::Conversion::Float;
    if (plan.toStdout)
        out << "output: standard output, raw samples";
    else
        out << "output: " << Printable(plan.outputDir)
            << (fs::is_directory(PathOf(plan.outputDir), ec) ? "" : " (will be created)")
            << (plan.raw ? (isFloat ? ", raw files (.cf32: float32 I/Q)" : ", raw files (.cs16: int16 I/Q)")
                         : ", SigMF recordings");
    out << ", " << DescribeConversion(plan.conversion) << "\n";
    if (plan.jobs > 1) {
        out << "work:   " << plan.jobs << " workers (-j " << plan.jobs << "), at most "
            << Size(ddc::engine::ParallelMemoryBytes(MemoryShape(plan), plan.jobs))
            << " of memory (the blocks in flight, every worker's block and channels)\n";
    } else {
        out << "work:   one thread (-j 1)\n";
    }
    const int64_t sampleBytes = static_cast<int64_t>(ddc::SampleBytes(plan.conversion));
    for (const PlannedSignal& s : plan.signals) {
        out << "signal '" << Printable(s.spec.name) << "': ";
        if (!s.problems.empty()) {
            std::vector<std::string> why;
            // The line already names the signal, so the prefix is cut from each reason: "signal
            // 'fm1': audio goes to files" loses the name first, then the colon and space, and
            // leaves "audio goes to files". A reason without the prefix is kept whole.
            const std::string prefix = "signal '" + s.spec.name + "'";
            for (std::string w : s.problems) {
                if (w.compare(0, prefix.size(), prefix) == 0) w = w.substr(prefix.size());
                if (w.compare(0, 2, ": ") == 0) w = w.substr(2);
                why.push_back(w);
            }
            out << "refused: " << Printable(Join(why, "; ")) << "\n";
            continue;
        }
        if (!plan.inputKnown) {
            out << "not checked: the input's rate or kind is not known\n";
            continue;
        }
        const int64_t groupRate = s.plan.groupInputRate;
        const int32_t groupFactor = s.plan.groupDecimation;
        // The plain line: where the channel is, at what rate, and how much;
        // resampled: the band kept (+-0.4 RATE) and RATE.
        const bool resampled = s.spec.outputRate > 0 && s.resample.up != s.resample.down;
        // The output rate as a fraction: RATE / 1 when resampled, otherwise the group's input rate
        // over its decimation. The band pair below feeds Passband in the same way: with RATE =
        // 48000 and a factor of 1 the edges lie 19200 Hz either side of the centre.
        const int64_t outNum = resampled ? s.spec.outputRate : groupRate;
        const int32_t outDen = resampled ? 1 : groupFactor;
        const int64_t bandRate = resampled ? s.spec.outputRate : plan.rate;
        const int32_t bandFactor = resampled ? 1 : s.spec.decimation;
        if (centre)
            out << "passband " << Passband(static_cast<__int128>(*centre) + s.offset, bandRate, bandFactor)
                << " Hz (RF)";
        else
            out << "passband " << Passband(s.offset, bandRate, bandFactor)
                << (plan.isIQ ? " Hz from the centre" : " Hz");
        out << ", " << FormatRatio(outNum, outDen) << " S/s, ";
        // A negative count means the input's length is unknown, so the formula is printed in place
        // of the number, such as floor(input samples / 32).
        if (s.expectedSamples < 0)
            out << (resampled ? "floor(input samples * " + std::to_string(s.spec.outputRate) + " / " +
                                    std::to_string(plan.rate) + ")"
                              : "floor(input samples / " + std::to_string(s.spec.decimation) + ")")
                << " samples";
        else
            out << s.expectedSamples << " samples (" << Seconds(s.expectedSamples, outNum, outDen) << ", "
                << Size(sampleBytes * s.expectedSamples) << ")";
        out << " -> " << Printable(s.dataPath) << "\n";
        out << "  frequency      " << s.offset << (plan.isIQ ? " Hz from the centre" : " Hz");
        if (centre) out << ", RF " << (*centre + s.offset) << " Hz";
        out << "\n";
        out << "  decimation     " << s.spec.decimation << "\n";
        // Demodulation takes precedence: for such a signal the bandwidth line is left out even if
        // a bandwidth is set.
        if (s.spec.demodulated) {
            out << "  audio          " << DescribeAudio(s.spec) << "; " << s.audioRate << " S/s"
                << (s.iqRate != s.audioRate ? " (demodulated at " + std::to_string(s.iqRate) + " S/s)"
                                            : std::string())
                << ", "
                << (plan.audioFormat == "f32"    ? "WAV float"
                    : plan.audioFormat == "flac" ? "FLAC 16-bit"
                                                 : "WAV 16-bit")
                << " -> " << Printable(plan.split ? s.dataPath + " (one per transmission)" : s.dataPath);
            // With --split there is no single sidecar, so the metadata path is empty and not
            // mentioned.
            if (!s.metaPath.empty()) out << " and " << Printable(s.metaPath);
            out << "\n";
            if (!s.iqDataPath.empty())
                out << "  I/Q kept       cf32_le at " << s.iqRate << " S/s, as the demodulator takes it"
                    << (s.spec.audio.squelch.enabled ? ", one annotation per transmission" : "") << " -> "
                    << Printable(s.iqDataPath) << " and " << Printable(s.iqMetaPath) << "\n";
        } else if (s.spec.bandwidth > 0) {
            // The stop band starts a quarter of the bandwidth beyond the band edge, but at least
            // 100 Hz beyond it. A bandwidth of 12500 gives 6250 + 3125 = 9375 Hz; one of 200 gives
            // 100 + 100 = 200 Hz.
            out << "  bandwidth      " << std::llround(s.spec.bandwidth)
                << " Hz (a Kaiser low-pass: ripple under 0.01 dB, "
                << "70 dB down from "
                << std::llround(s.spec.bandwidth / 2 + std::max(s.spec.bandwidth / 4, 100.0))
                << " Hz off the centre)\n";
        }
        if (s.spec.outputRate > 0) DescribeResampling(s.spec, plan.rate, s.resample, out);
        // The spacing follows the group's input rate, not the recording's, as the bin numbers
        // belong to the group's transform.
        out << "  centre bin     " << s.plan.centerBin << " (bins "
            << FormatRatio(groupRate, int64_t(1) << kBlockOrder) << " Hz apart)\n";
        out << "  start bin      " << s.plan.startBin << "\n";
        out << "  residual       " << Exact(s.plan.residualOffset) << " Hz, removed by the oscillator\n";
    }
}

// Gives the input's path relative to the output directory, so that it still holds when both are
// moved together: /data/in/rec.cf32 seen from /data/out is ../in/rec.cf32. weakly_canonical
// resolves links in the part that exists and accepts a directory not yet made. If the input cannot
// be resolved its path is returned as given; if the directory cannot, or the two share no root
// (such as two Windows drives), the absolute path is used. Resolved paths use forward slashes.
std::string OriginPath(const std::string& inputPath, const std::string& outputDir) {
    std::error_code ec;
    fs::path in = fs::weakly_canonical(fs::absolute(PathOf(inputPath), ec), ec);
    if (ec) return inputPath;
    fs::path dir = fs::weakly_canonical(fs::absolute(PathOf(outputDir), ec), ec);
    if (ec) return in.generic_u8string();
    fs::path relative = in.lexically_relative(dir);
    return relative.empty() ? in.generic_u8string() : relative.generic_u8string();
}

// Takes the sample count from the caller, not from the plan, as the plan's expected count is
// negative for an input of unknown length.
ChannelMeta ChannelMetaFor(const RunPlan& plan, const PlannedSignal& s, int64_t samples) {
    // A recording in an archive is named by the archive and its member.
    std::string origin = OriginPath(InputFile(plan), plan.outputDir);
    if (!plan.archivePath.empty()) origin += ":" + plan.inputPath;
    // Comes last so that it replaces any path built above: a stream has no file to point to.
    if (plan.inputKind == engine::InputKind::StandardInput) origin = "standard input";
    ChannelMeta meta;
    meta.name = s.spec.name;
    meta.inputRate = plan.rate;
    meta.decimation = s.spec.decimation;
    meta.offset = s.offset;
    meta.datatype = ddc::SigmfDatatype(plan.conversion);
    // Left at its default without resampling, where the rate follows from the input rate and the
    // decimation.
    if (s.resample.up != s.resample.down) meta.outputRate = s.spec.outputRate;
    meta.sampleCount = samples;
    meta.sourceDataPath = origin;
    meta.recorder = std::string("ddc ") + DDC_VERSION;
    // The recording's captures and annotations are handed on as they were read; nothing here
    // converts their positions to the channel's rate.
    if (plan.sigmf) {
        meta.captures = plan.sigmf->captures;
        meta.annotations = plan.sigmf->annotations;
        meta.hw = plan.sigmf->hw;
        meta.sourceDescription = plan.sigmf->description;
    }
    return meta;
}

// Prints one table row per output, then a line on the input and the speed. Failed signals stay in
// the table, marked INCOMPLETE, with the count they reached.
void PrintSummary(const RunPlan& plan, const std::vector<ddc::ChannelReport>& reports,
                  const std::vector<std::string>& failed, double seconds, int64_t samples,
                  int64_t trailingBytes, std::ostream& out) {
    // The reports are keyed by file name, so the lookups below use s.fileName, while the failed
    // list holds signal names. Mixing up the two would show zeros or miss a failure. A signal
    // without a report counts as 0, which operator[] inserts.
    std::map<std::string, int64_t> written;
    for (const ddc::ChannelReport& r : reports) written[r.name] = r.samplesWritten;
    std::vector<std::vector<std::string>> rows;
    rows.push_back({"signal", "file", "samples", "output rate", ""});
    for (const PlannedSignal& s : plan.signals) {
        const bool bad = std::find(failed.begin(), failed.end(), s.spec.name) != failed.end();
        if (s.spec.demodulated) {
            // Audio frames: the channel's samples at the audio rate.
            const int64_t frames = s.iqRate > 0
                                       ? static_cast<int64_t>(static_cast<__int128>(written[s.fileName]) *
                                                              s.audioRate / s.iqRate)
                                       : 0;
            rows.push_back({s.spec.name, Printable(s.dataPath), std::to_string(frames) + " audio",
                            std::to_string(s.audioRate), bad ? "INCOMPLETE" : ""});
            // Kept I/Q gets a second row with the unscaled count, as those samples are stored at
            // iqRate.
            if (!s.iqDataPath.empty())
                rows.push_back({s.spec.name, Printable(s.iqDataPath), std::to_string(written[s.fileName]),
                                std::to_string(s.iqRate), bad ? "INCOMPLETE" : ""});
            continue;
        }
        rows.push_back({s.spec.name, Printable(s.dataPath), std::to_string(written[s.fileName]),
                        s.resample.up != s.resample.down
                            ? std::to_string(s.spec.outputRate)
                            : FormatRatio(s.plan.groupInputRate, s.plan.groupDecimation),
                        bad ? "INCOMPLETE" : ""});
    }
    // One width per column. Every row pushed above has five cells, and a new column needs both a
    // header cell and a larger count here.
    std::vector<size_t> width(5, 0);
    for (const auto& row : rows)
        for (size_t c = 0; c < row.size(); ++c) width[c] = std::max(width[c], row[c].size());
    for (const auto& row : rows) {
        std::string line;
        for (size_t c = 0; c < row.size(); ++c) {
            // Sample counts and rates are right-aligned so that their digits line up; text is
            // left-aligned. The last cell is mostly empty and would leave its padding at the end
            // of the line, so trailing blanks are trimmed before printing.
            const bool right = c == 2 || c == 3;
            const std::string pad(width[c] - row[c].size(), ' ');
            line += right ? pad + row[c] : row[c] + pad;
            if (c + 1 < row.size()) line += "  ";
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        out << line << "\n";
    }
    // Guards against a run too short to time. 20000000 samples in 2 s are 10.0 MS/s, and for a
    // recording at 2000000 S/s that is 5.0x real time.
    const double perSecond = seconds > 0 ? static_cast<double>(samples) / seconds : 0.0;
    char rate[96];
    std::snprintf(rate, sizeof rate, "%.3f s, %.1f MS/s, %.1fx real time", seconds, perSecond / 1e6,
                  plan.rate > 0 ? perSecond / static_cast<double>(plan.rate) : 0.0);
    // The int16 formats are printed without a name; any other format has its name added after the
    // size.
    const bool int16 = plan.format == engine::Format::Ci16Le || plan.format == engine::Format::Ri16Le;
    out << "input: " << samples << " " << KindName(plan.isIQ) << " samples ("
        << Size(samples * engine::Info(plan.format).sampleBytes())
        << (int16 ? std::string() : std::string(", ") + engine::Info(plan.format).name) << ") in " << rate
        << (plan.jobs > 1 ? " (" + std::to_string(plan.jobs) + " workers)" : std::string(" (one thread)"));
    // Bytes after the last whole sample are not part of the count above, so they are reported
    // separately.
    if (trailingBytes > 0) out << "; the last " << trailingBytes << " bytes (a partial sample) were ignored";
    out << "\n";
}

}  // namespace ddc::cli
