// Whole-run benchmark host: drives the shared library through its four
// exports only, as an application would.
//
//   ddc_bench_host gen iq|real PATH        writes a standard recording
//   ddc_bench_host job J0..J4 INPUT DIR    one timed run; prints one result line
//   ddc_bench_host_tuned job J INPUT DIR WISDOM   the same after loading FFT wisdom
//   ddc_bench_host report RESULTS          the table from collected result lines
//
// A result line: "<job> <seconds> <peak RSS KiB> <input samples> <budget KiB>".
#include <ddc.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bench/jobs.h"
#ifdef DDC_BENCH_TUNED
#include "spectral/ipps_tuning.h"
#endif

namespace {

int Usage() {
    std::fprintf(stderr,
                 "usage: ddc_bench_host gen iq|real PATH\n"
                 "       ddc_bench_host job J0|J1|J2|J3|J4 INPUT OUTDIR\n"
                 "       ddc_bench_host report RESULTS\n");
    return 2;
}

// Tones plus noise at full int16 scale, reproducible (own generator).
int Generate(bool iq, const char* path) {
    std::FILE* f = std::fopen(path, "wb");
    if (f == nullptr) return 1;
    const int64_t n = bench::kRecordingSamples;
    const double rate = static_cast<double>(bench::kSampleRate);
    // Frequency in Hz, amplitude in int16 steps. A negative frequency is distinct from its
    // positive twin only in the I/Q recording.
    struct Tone {
        double freq, amp;
    };
    // Some tones on channel centres of the jobs, some between them.
    const std::vector<Tone> tones =
        iq ? std::vector<Tone>{{-7812500.3, 3000},
                               {1234567.0, 2500},
                               {4400000.0, 2000},
                               {-300000.0, 1500},
                               {9000000.7, 1000}}
           : std::vector<Tone>{{1234567.0, 3000}, {3300000.0, 2500}, {7700000.2, 2000}, {9100000.0, 1000}};
    // Each tone is a unit phasor (cr, ci) that starts at 1 and is multiplied by the fixed step
    // (sr, si) once per sample, which saves a sine and cosine call per tone and sample.
    std::vector<double> cr(tones.size()), ci(tones.size(), 0.0), sr(tones.size()), si(tones.size());
    for (size_t t = 0; t < tones.size(); ++t) {
        cr[t] = 1.0;
        // Phase advance in radians per sample: 1234567 Hz at 20 MS/s gives about 0.388.
        const double w = 2.0 * M_PI * tones[t].freq / rate;
        sr[t] = std::cos(w);
        si[t] = std::sin(w);
    }
    // The fixed seed makes each run write the same noise. It must not be zero, because the shifts
    // and xors would then stay at zero forever.
    uint64_t state = 0x9e3779b97f4a7c15ull;
    auto noise = [&state]() {  // xorshift64*, four uniforms: roughly Gaussian, sd ~ 230
        double s = 0;
        for (int k = 0; k < 4; ++k) {
            state ^= state >> 12;
            state ^= state << 25;
            state ^= state >> 27;
            // The shift keeps 53 bits, as many as a double holds exactly, and the scale maps them
            // to [0, 1). After centring, the four terms sum to between -2 and 2, so the noise
            // stays within 800 steps.
            s += static_cast<double>((state * 0x2545f4914f6cdd1dull) >> 11) * 0x1.0p-53 - 0.5;
        }
        return s * 400.0;
    };
    // The loop writes whole chunks only. 2^27 samples are exactly 128 chunks; a length that is not
    // a multiple of 2^20 would be rounded up.
    const int64_t chunk = 1 << 20;
    std::vector<int16_t> buf(static_cast<size_t>(chunk) * (iq ? 2 : 1));
    for (int64_t at = 0; at < n; at += chunk) {
        for (int64_t j = 0; j < chunk; ++j) {
            // The draw for re comes before the one for im, and a real recording draws once per
            // sample. Changing this order changes the file's contents.
            double re = noise(), im = iq ? noise() : 0.0;
            for (size_t t = 0; t < tones.size(); ++t) {
                re += tones[t].amp * cr[t];
                im += tones[t].amp * ci[t];
                // The new real part waits in a, because the imaginary part on the next line still
                // needs the old cr.
                const double a = cr[t] * sr[t] - ci[t] * si[t];
                ci[t] = cr[t] * si[t] + ci[t] * sr[t];
                cr[t] = a;
            }
            if (iq) {
                // The cast can't overflow: the I/Q amplitudes add up to 10000 and the noise to at
                // most 800, well below 32767. Stronger or additional tones must keep within that
                // limit.
                buf[2 * j] = static_cast<int16_t>(std::lround(re));
                buf[2 * j + 1] = static_cast<int16_t>(std::lround(im));
            } else {
                buf[j] = static_cast<int16_t>(std::lround(re));
            }
        }
        for (size_t t = 0; t < tones.size(); ++t) {  // keep the phasors on the unit circle
            // Rounding in the repeated products slowly changes the length of a phasor, and with it
            // the tone's amplitude. Once per 2^20 samples is enough, and the division leaves the
            // phase as it is.
            const double r = std::hypot(cr[t], ci[t]);
            cr[t] /= r;
            ci[t] /= r;
        }
        if (std::fwrite(buf.data(), sizeof(int16_t), buf.size(), f) != buf.size()) {
            std::fclose(f);
            return 1;
        }
    }
    // The last buffered samples may be written only here, so a failed close counts as a failed
    // recording.
    return std::fclose(f) == 0 ? 0 : 1;
}

int RunJob(const char* name, const char* input, const char* outDir, const char* wisdom) {
    const bench::Job* job = bench::FindJob(name);
    if (job == nullptr) return Usage();
    // Time starts before wisdom is loaded and the input opened, as in the floor program, so that
    // the two can be compared.
    const auto t0 = std::chrono::steady_clock::now();
#ifdef DDC_BENCH_TUNED
    // The tuned host insists on a wisdom file, so a run without one can't pass for a tuned result.
    if (wisdom == nullptr || !ddc::ipps::LoadWisdom(wisdom)) {
        std::fprintf(stderr, "cannot load wisdom %s\n", wisdom ? wisdom : "(none given)");
        return 1;
    }
#else
    // Refused rather than ignored, since the timing would otherwise be that of an untuned run.
    if (wisdom != nullptr) {
        std::fprintf(stderr, "this host cannot load wisdom: use ddc_bench_host_tuned\n");
        return 1;
    }
#endif
    DDConverter* h = InitDDC(input, bench::kSampleRate, job->iq, outDir);
    if (h == nullptr) {
        std::fprintf(stderr, "InitDDC failed for %s\n", input);
        return 1;
    }
    int index = 0;
    // Channels are named by position, ch0 to ch15 for J2. J0 has no signals, so nothing is added
    // and only the front end is measured.
    for (const bench::Signal& s : job->signals) {
        const std::string ch = "ch" + std::to_string(index++);
        if (!AddSignal(h, ch.c_str(), s.frequency, s.decimation)) {
            std::fprintf(stderr, "AddSignal %s %lld /%d refused\n", ch.c_str(),
                         static_cast<long long>(s.frequency), s.decimation);
            FreeDDC(h);
            return 1;
        }
    }
    // The result is kept because the handle is gone after the next call. Freeing before the clock
    // is read puts the teardown into the measured time.
    const bool ok = Start(h);
    FreeDDC(h);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!ok) {
        std::fprintf(stderr, "Start failed\n");
        return 1;
    }
    // Report parses these five fields in this order. The peak RSS is a high-water mark, so reading
    // it after FreeDDC loses nothing. For J1 the budget is 128 MiB plus 2^19 points of 20 bytes,
    // 138 MiB, printed as 141312 KiB.
    std::printf("%s %.4f %ld %lld %lld\n", name, seconds, bench::PeakRssKiB(),
                static_cast<long long>(bench::kRecordingSamples),
                static_cast<long long>(bench::BudgetBytes(*job) / 1024));
    return 0;
}

// Results of one job over its runs: all times are kept for the median and spread, the RSS is the
// largest seen, and samples and budget come from the last line read.
struct Stats {
    std::vector<double> seconds;
    long rss = 0;
    long long samples = 0;
    long long budget = 0;
};

int Report(const char* path) {
    std::ifstream in(path);
    if (!in) return 1;
    std::map<std::string, Stats> all;
    std::vector<std::string> order;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string job;
        double s = 0;
        long rss = 0;
        long long samples = 0, budget = 0;
        // Lines that lack one of the five fields are skipped, so other output in the results file
        // does no harm.
        if (!(ls >> job >> s >> rss >> samples >> budget)) continue;
        // Rows follow the first appearance of each job, not the map's alphabetical order. The
        // lookup must precede all[job], which creates the entry.
        if (all.find(job) == all.end()) order.push_back(job);
        Stats& st = all[job];
        st.seconds.push_back(s);
        st.rss = std::max(st.rss, rss);
        st.samples = samples;
        st.budget = budget;
    }
    // Picks the floor of the same input kind. Names that are not jobs count as I/Q except
    // floor-real, so each floor row is compared with itself and shows 1.000. A null result leaves
    // a dash in the table.
    auto floorOf = [&](const std::string& job) -> const Stats* {
        const bench::Job* j = bench::FindJob(job.c_str());
        const bool iq = j == nullptr ? job != "floor-real" : j->iq;
        auto it = all.find(iq ? "floor-iq" : "floor-real");
        return it == all.end() ? nullptr : &it->second;
    };
    std::printf(
        "| job | what | runs | wall s (median) | spread (min-max) | input MS/s | vs floor | peak RSS MiB | "
        "budget MiB (RSS vs budget) |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|\n");
    for (const std::string& job : order) {
        if (job.compare(0, 4, "ifft") == 0) continue;  // in the checks below
        const Stats& st = all[job];
        const double med = bench::Median(st.seconds);
        const auto mm = std::minmax_element(st.seconds.begin(), st.seconds.end());
        const Stats* fl = floorOf(job);
        char ratio[32] = "-";
        if (fl != nullptr) std::snprintf(ratio, sizeof ratio, "%.3f", med / bench::Median(fl->seconds));
        const double rssMiB = static_cast<double>(st.rss) / 1024.0;
        char budget[48] = "-";
        // A budget of zero means none was given, and the test avoids dividing by it. An RSS of 150
        // MiB against 138 MiB prints as +8.7 %.
        if (st.budget > 0) {
            const double b = static_cast<double>(st.budget) / 1024.0;
            std::snprintf(budget, sizeof budget, "%.1f (%+.1f %%)", b, 100.0 * (rssMiB / b - 1.0));
        }
        const bench::Job* j = bench::FindJob(job.c_str());
        std::printf("| %s | %s | %zu | %.3f | %.3f-%.3f | %.1f | %s | %.1f | %s |\n", job.c_str(),
                    j != nullptr          ? j->what
                    : job == "floor-real" ? "read, convert, real FFT 2^24 (half-length complex) per block"
                                          : "read, convert, FFT 2^23 per block",
                    st.seconds.size(), med, *mm.first, *mm.second,
                    static_cast<double>(st.samples) / med / 1e6, ratio, rssMiB, budget);
    }
    // The targets, from the medians of this one run.
    auto median = [&](const char* job) {
        // Looks up without inserting. A missing job gives -1, which the tests for > 0 below turn
        // into a left-out line.
        auto it = all.find(job);
        return it == all.end() ? -1.0 : bench::Median(it->second.seconds);
    };
    const double floorIq = median("floor-iq"), j0 = median("J0"), j1 = median("J1"), j2 = median("J2"),
                 j3 = median("J3"), ifft = median("ifft19");
    const double samples = static_cast<double>(bench::kRecordingSamples);
    std::printf("\n");
    if (floorIq > 0 && j0 > 0) {
        std::printf("- J0 / floor: %.3f (target <= 1.10)\n", j0 / floorIq);
    }
    if (ifft > 0 && j0 > 0 && j2 > 0) {
        // The ifft19 time covers a whole series, which must be as long as J2's own: 16 channels
        // times 17 blocks, 272 transforms. Then 1.36 s means 5 ms each. The order is 19 because
        // 2^23 bins at D=16 leave 2^19 points.
        const double perTransform = ifft / (16.0 * static_cast<double>(bench::Blocks()));
        std::printf(
            "- inverse FFT 2^19 alone: %.3f ms; (J2 - J0) = %.3f s = %.3f x 16 x %lld "
            "blocks x that (target <= 1.3)\n",
            perTransform * 1e3, j2 - j0, (j2 - j0) / ifft, static_cast<long long>(bench::Blocks()));
    }
    // Higher is better here: 2^27 samples in 1 s are 134.2 MS/s, 1.43 times the reference of 94.0.
    // J2 and J3 below are worked out the same way.
    if (j1 > 0)
        std::printf("- J1: %.1f MS/s = %.2f x GNU Radio's %.1f\n", samples / j1 / 1e6,
                    samples / j1 / 1e6 / bench::kGnuRadioJ1, bench::kGnuRadioJ1);
    if (j2 > 0)
        std::printf("- J2: %.1f MS/s = %.2f x GNU Radio's %.1f (target >= 2)\n", samples / j2 / 1e6,
                    samples / j2 / 1e6 / bench::kGnuRadioJ2, bench::kGnuRadioJ2);
    if (j3 > 0)
        std::printf("- J3: %.1f MS/s = %.2f x GNU Radio's %.1f (target >= 10)\n", samples / j3 / 1e6,
                    samples / j3 / 1e6 / bench::kGnuRadioJ3, bench::kGnuRadioJ3);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 4 && std::strcmp(argv[1], "gen") == 0) {
        const bool iq = std::strcmp(argv[2], "iq") == 0;
        if (!iq && std::strcmp(argv[2], "real") != 0) return Usage();
        return Generate(iq, argv[3]);
    }
    // The sixth argument is the wisdom file; RunJob decides by build whether it is required or
    // refused.
    if (argc >= 5 && std::strcmp(argv[1], "job") == 0) {
        return RunJob(argv[2], argv[3], argv[4], argc >= 6 ? argv[5] : nullptr);
    }
    if (argc >= 3 && std::strcmp(argv[1], "report") == 0) return Report(argv[2]);
    return Usage();
}
