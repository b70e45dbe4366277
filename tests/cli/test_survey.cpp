// ddc survey on a recording made here: twelve emitters of different kinds
// across a 10 MS/s band, found where they are, as wide as they are and for
// as long as they are there; the same from the recording as cu8; the job it
// writes converts one channel per detection (also for one recording of an
// archive of several); the page loads in a browser.
#include <fcntl.h>
#include <png.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <fstream>
#include <set>

#include <nlohmann/json.hpp>

#include "run/survey_command.h"
#include "cli_test_util.h"
#include "sigmf/sigmf_archive.h"
#include "run/signal_spec.h"
#include "platform/numeric.h"

namespace ddc::cli::test {
namespace {

using cd = std::complex<double>;
constexpr double kRate = 10e6;
constexpr double kSeconds = 3.2;
constexpr double kNoiseSigma = 300;  // per component, int16 scale
using ddc::numeric::kPi;

// Noise power in one detection column (10 MS/s / 8192): levels below are
// given over it.
double ColumnNoise() { return 2 * kNoiseSigma * kNoiseSigma / 8192; }

enum class Kind { Carrier, Fm, Ook, Band };

struct Emitter {
    Kind kind;
    double centre;            // Hz offset
    double levelDb;           // carrier/FM: power over a column's noise; band: PSD over the noise's
    double beta = 0, fm = 0;  // FM: index and tone
    double width = 0;         // band: Hz
};

// Twelve: steady carriers, FM voice-like channels (two of them 20 kHz
// apart), OOK bursts of 5 ms every 1.5 s, a 200 kHz wideband signal, and
// two narrow bands only 6 dB over the floor.
const std::vector<Emitter>& Emitters() {
    static const std::vector<Emitter> e = {
        {Kind::Carrier, -3998766, 30},
        {Kind::Carrier, -2499679, 20},
        {Kind::Carrier, 3100777, 40},
        {Kind::Carrier, 1700000, 15},
        {Kind::Fm, -1200000, 25, 5, 1000},
        {Kind::Ook, 600000, 45},
        {Kind::Band, 2400000, 20, 0, 0, 200000},
        {Kind::Fm, -3300000, 20, 2, 1000},
        {Kind::Fm, -3280000, 20, 2, 1000},
        {Kind::Band, 4200000, 6, 0, 0, 10000},
        {Kind::Band, -400000, 6, 0, 0, 10000},
        {Kind::Fm, 4600000, 18, 3, 2000},
    };
    return e;
}

// The OOK emitter's keying: bursts of 5 ms every 1.5 s from 0.4 s, with
// raised-cosine edges of 0.5 ms inside the 5 ms.
double OokEnvelope(double t) {
    const double period = 1.5, first = 0.4, on = 0.005, ramp = 0.0005;
    if (t < first) return 0;
    const double u = std::fmod(t - first, period);
    if (u >= on) return 0;
    if (u < ramp) return 0.5 - 0.5 * std::cos(kPi * u / ramp);
    if (u > on - ramp) return 0.5 - 0.5 * std::cos(kPi * (on - u) / ramp);
    return 1;
}

// The 99 %-power bandwidth of each emitter, from its construction.
double TrueBandwidth(const Emitter& e) {
    switch (e.kind) {
        case Kind::Carrier: return 0;
        case Kind::Band: return 0.99 * e.width;
        case Kind::Fm: {
            // Lines at k fm with power J_k(beta)^2.
            double p = std::pow(std::cyl_bessel_j(0.0, e.beta), 2);
            int n = 0;
            while (p < 0.99) {
                ++n;
                p += 2 * std::pow(std::cyl_bessel_j(static_cast<double>(n), e.beta), 2);
            }
            return 2 * n * e.fm;
        }
        case Kind::Ook: return 0;
    }
    return 0;
}

double TrueFraction(const Emitter& e) {
    if (e.kind != Kind::Ook) return 1;
    double on = 0;
    for (double t = 0; t < kSeconds; t += 1e-5) on += OokEnvelope(t) > 0 ? 1e-5 : 0;
    return on / kSeconds;
}

// Over the floor in the mean spectrum, dB: the emitters whose bandwidth
// is held to 25 % are those at least 15 dB over it.
bool Strong(const Emitter& e) { return e.kind != Kind::Ook && e.levelDb >= 15; }

void Fft(std::vector<cd>& a, bool inverse) {
    const size_t n = a.size();
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        const double ang = 2 * kPi / static_cast<double>(len) * (inverse ? 1 : -1);
        const cd wl(std::cos(ang), std::sin(ang));
        for (size_t i = 0; i < n; i += len) {
            cd w(1);
            for (size_t k = 0; k < len / 2; ++k) {
                const cd u = a[i + k], v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
                w *= wl;
            }
        }
    }
}

// The recording written as ci16 and as cu8 from the same float samples.
struct Recording {
    std::string cs16, cu8;
    bool shared = false;  // in the folder beside the program, kept for its other processes
};

// Empty until MakeRecording writes it.
Recording& TheRecording() {
    static Recording r;
    return r;
}

void WriteScene(const fs::path& dir);

// The scene takes seconds to synthesise (half a minute under the sanitizers)
// and every process of this program makes the same bytes: it is written
// once for each build of the program, into a folder beside it named by the
// program file's size and time, under a lock so that tests running at once
// write it once. Without /proc each process writes its own, removed at the
// end of the suite.
const Recording& MakeRecording() {
    Recording& r = TheRecording();
    if (!r.cs16.empty()) return r;
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    struct stat st {};
    fs::path dir;
    if (!ec && stat(exe.c_str(), &st) == 0) {
        const fs::path bin = exe.parent_path();
        dir = bin / ("survey-scene-" + std::to_string(st.st_size) + "-" + std::to_string(st.st_mtim.tv_sec) +
                     "-" + std::to_string(st.st_mtim.tv_nsec));
        const int lock = open((bin / "survey-scene.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (lock >= 0 && flock(lock, LOCK_EX) == 0) {
            if (!fs::is_directory(dir)) {
                // A scene of an earlier build of the program goes, and what
                // a killed process left half written.
                for (const auto& entry : fs::directory_iterator(bin)) {
                    const std::string name = entry.path().filename().string();
                    if (name.rfind("survey-scene-", 0) == 0 || name.rfind("survey-scene.part-", 0) == 0)
                        fs::remove_all(entry.path());
                }
                const fs::path part = bin / ("survey-scene.part-" + std::to_string(getpid()));
                fs::create_directories(part);
                WriteScene(part);
                if (::testing::Test::HasFatalFailure()) {
                    fs::remove_all(part);
                    close(lock);
                    return r;
                }
                fs::rename(part, dir);  // complete, or not there at all
            }
            r.shared = true;
        }
        if (lock >= 0) close(lock);
    }
    if (!r.shared) {
        dir = fs::temp_directory_path() / ("ddc-survey-rec-" + std::to_string(getpid()));
        fs::create_directories(dir);
        WriteScene(dir);
    }
    r.cs16 = (dir / "scene.cs16").string();
    r.cu8 = (dir / "scene.cu8").string();
    return r;
}

// scene.cs16 and scene.cu8 in dir.
void WriteScene(const fs::path& dir) {
    const std::string cs16 = (dir / "scene.cs16").string(), cu8 = (dir / "scene.cu8").string();
    // The band signals: one period of 2^20 samples (lines 9.5 Hz apart,
    // random phases, flat over each band), repeated.
    const size_t period = size_t{1} << 20;
    std::vector<cd> bands(period);
    uint64_t state = 12345;
    auto uniform = [&] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return (static_cast<double>(state >> 11) + 0.5) / 9007199254740992.0;
    };
    for (const Emitter& e : Emitters()) {
        if (e.kind != Kind::Band) continue;
        const double amp = std::sqrt(std::pow(10, e.levelDb / 10) * 2 * kNoiseSigma * kNoiseSigma / period);
        const double df = kRate / period;
        for (double f = e.centre - e.width / 2 + df / 2; f < e.centre + e.width / 2; f += df) {
            const long k = std::lround(f / df);
            bands[static_cast<size_t>((k % static_cast<long>(period) + static_cast<long>(period)) %
                                      static_cast<long>(period))] = std::polar(amp, 2 * kPi * uniform());
        }
    }
    Fft(bands, true);
    // FM modulations: periodic over one tone period (a whole number of samples).
    std::vector<std::vector<cd>> mods;
    for (const Emitter& e : Emitters()) {
        std::vector<cd> m;
        if (e.kind == Kind::Fm) {
            const size_t n = static_cast<size_t>(std::lround(kRate / e.fm));
            for (size_t i = 0; i < n; ++i) m.push_back(std::polar(1.0, e.beta * std::sin(2 * kPi * i / n)));
        }
        mods.push_back(m);
    }
    std::ofstream a(cs16, std::ios::binary), b(cu8, std::ios::binary);
    const int64_t total = static_cast<int64_t>(kSeconds * kRate);
    const int64_t chunk = 1 << 16;
    std::vector<int16_t> i16(2 * chunk);
    std::vector<uint8_t> u8(2 * chunk);
    std::vector<cd> rot(Emitters().size()), step(Emitters().size());
    for (int64_t start = 0; start < total; start += chunk) {
        const int64_t n = std::min(chunk, total - start);
        // Each carrier's phase exactly at the chunk's start, then a rotator.
        for (size_t k = 0; k < Emitters().size(); ++k) {
            const Emitter& e = Emitters()[k];
            const double amp = std::sqrt(std::pow(10, e.levelDb / 10) * ColumnNoise());
            const double cycles = e.centre * static_cast<double>(start) / kRate;
            rot[k] = std::polar(amp, 2 * kPi * (cycles - std::floor(cycles)));
            step[k] = std::polar(1.0, 2 * kPi * e.centre / kRate);
        }
        for (int64_t i = 0; i < n; ++i) {
            const int64_t s = start + i;
            const double t = static_cast<double>(s) / kRate;
            // Gaussian noise (Box-Muller).
            const double rad = kNoiseSigma * std::sqrt(-2 * std::log(uniform())), ang = 2 * kPi * uniform();
            cd x(rad * std::cos(ang), rad * std::sin(ang));
            x += bands[static_cast<size_t>(s) % period];
            for (size_t k = 0; k < Emitters().size(); ++k) {
                const Emitter& e = Emitters()[k];
                if (e.kind == Kind::Band) continue;
                cd c = rot[k];
                rot[k] *= step[k];
                if (e.kind == Kind::Fm) c *= mods[k][static_cast<size_t>(s) % mods[k].size()];
                if (e.kind == Kind::Ook) c *= OokEnvelope(t);
                x += c;
            }
            i16[2 * i] = static_cast<int16_t>(std::lround(x.real()));
            i16[2 * i + 1] = static_cast<int16_t>(std::lround(x.imag()));
            auto to8 = [](double v) {
                return static_cast<uint8_t>(std::clamp<long>(std::lround(v / 256 + 127.5), 0, 255));
            };
            u8[2 * i] = to8(x.real());
            u8[2 * i + 1] = to8(x.imag());
        }
        a.write(reinterpret_cast<const char*>(i16.data()), static_cast<std::streamsize>(4 * n));
        b.write(reinterpret_cast<const char*>(u8.data()), static_cast<std::streamsize>(2 * n));
    }
    a.close();
    b.close();
    ASSERT_TRUE(a && b) << "could not write the scene in " << dir;
}

struct Found {
    double centre, bandwidth, fraction;
};

std::vector<Found> ReadSignals(const std::string& path) {
    std::vector<Found> out;
    const nlohmann::json j = nlohmann::json::parse(ReadFile(path));
    for (const auto& s : j.at("signals"))
        out.push_back({s.at("centre_hz").get<double>(), s.at("bandwidth_hz").get<double>(),
                       s.at("time_fraction").get<double>()});
    return out;
}

double Tolerance(const Emitter& e) { return std::max(1000.0, 0.05 * TrueBandwidth(e)); }

// Which detection each emitter is (-1: none): the nearest within tolerance.
std::vector<int> Match(const std::vector<Found>& found) {
    std::vector<int> m;
    for (const Emitter& e : Emitters()) {
        int best = -1;
        for (size_t i = 0; i < found.size(); ++i)
            if (std::abs(found[i].centre - e.centre) <= Tolerance(e) &&
                (best < 0 || std::abs(found[i].centre - e.centre) <
                                 std::abs(found[static_cast<size_t>(best)].centre - e.centre)))
                best = static_cast<int>(i);
        m.push_back(best);
    }
    return m;
}

class Survey : public ScratchDir {
protected:
    static void TearDownTestSuite() {
        // Only when a test made it: a suite's tests that never need it do not synthesise it.
        if (!TheRecording().cs16.empty() && !TheRecording().shared)
            fs::remove_all(fs::path(TheRecording().cs16).parent_path());
    }
    Outcome Run(const std::string& input, const std::string& format, const std::string& out,
                std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"survey", input, "--rate", "10M", "--format",
                                         format,   "-o",  out,      "-q"};
        args.insert(args.end(), extra.begin(), extra.end());
        return RunMain(args);
    }
};

TEST_F(Survey, FindsTheEmittersWhereTheyAreAsWideAndAsLongAsTheyAre) {
    const Outcome o = Run(MakeRecording().cs16, "ci16_le", Path("s"), {"--resolution", "10ms"});
    ASSERT_EQ(o.code, 0) << o.err;
    const std::vector<Found> found = ReadSignals(Path("s/signals.json"));
    const std::vector<int> match = Match(found);
    int hits = 0;
    std::set<int> used;
    for (size_t k = 0; k < Emitters().size(); ++k) {
        const Emitter& e = Emitters()[k];
        if (match[k] < 0) {
            ADD_FAILURE() << "emitter at " << e.centre << " Hz not found";
            continue;
        }
        ++hits;
        used.insert(match[k]);
        const Found& f = found[static_cast<size_t>(match[k])];
        if (Strong(e)) {
            const double truth = TrueBandwidth(e);
            if (e.kind == Kind::Carrier)
                EXPECT_LT(f.bandwidth, 1000) << "carrier at " << e.centre;
            else
                EXPECT_NEAR(f.bandwidth, truth, 0.25 * truth) << "emitter at " << e.centre;
        }
        EXPECT_NEAR(f.fraction, TrueFraction(e), 0.10) << "emitter at " << e.centre;
    }
    EXPECT_GE(hits, 11);
    EXPECT_LE(found.size() - used.size(), 1u) << "false detections";
    for (const char* name : {"waterfall.png", "spectrum.svg", "signals.csv", "survey.json", "survey.html"})
        EXPECT_GT(fs::file_size(Path(std::string("s/") + name)), 100u) << name;
}

TEST_F(Survey, TheSameRecordingAsCu8GivesTheSameDetections) {
    const Outcome a = Run(MakeRecording().cs16, "ci16_le", Path("a"));
    const Outcome b = Run(MakeRecording().cu8, "cu8", Path("b"));
    ASSERT_EQ(a.code, 0) << a.err;
    ASSERT_EQ(b.code, 0) << b.err;
    const std::vector<Found> fa = ReadSignals(Path("a/signals.json")),
                             fb = ReadSignals(Path("b/signals.json"));
    ASSERT_EQ(fa.size(), fb.size());
    for (size_t i = 0; i < fa.size(); ++i)
        EXPECT_NEAR(fa[i].centre, fb[i].centre, std::max(1000.0, 0.05 * fa[i].bandwidth)) << "signal " << i;
    // At the blocks' resolution too: every emitter.
    const std::vector<int> m = Match(fa);
    EXPECT_GE(std::count_if(m.begin(), m.end(), [](int i) { return i >= 0; }), 11);
}

TEST_F(Survey, ItsJobConvertsOneChannelPerDetection) {
    const Outcome s = Run(MakeRecording().cs16, "ci16_le", Path("s"));
    ASSERT_EQ(s.code, 0) << s.err;
    const size_t detections = ReadSignals(Path("s/signals.json")).size();
    ASSERT_GE(detections, 11u);
    const Outcome r = RunMain({"run", "--job", Path("s/survey.json"), "-o", Path("out"), "-q"});
    ASSERT_EQ(r.code, 0) << r.err;
    size_t channels = 0;
    for (const auto& entry : fs::directory_iterator(Path("out")))
        channels += entry.path().extension() == ".sigmf-data" && fs::file_size(entry.path()) > 0;
    EXPECT_EQ(channels, detections);
}

// One recording of an archive holding two: the job names it, so that it
// runs as it stands (an archive of several is refused without the name).
TEST_F(Survey, AnArchiveMembersJobNamesItsRecording) {
    if (!ArchivesSupported()) GTEST_SKIP() << "built without libarchive";
    fs::create_directories(Path("set"));
    for (const char* name : {"a", "b"}) {
        WriteRecording(Path(std::string("set/") + name + ".sigmf-data"), 40000, name[0]);
        std::ofstream(Path(std::string("set/") + name + ".sigmf-meta"))
            << SigmfMetaText("ci16_le", "1000000");
    }
    ASSERT_EQ(std::system(("tar cf " + Quote(Path("x.sigmf")) + " -C " + Quote(Path("")) +
                           " set/a.sigmf-meta set/a.sigmf-data set/b.sigmf-meta set/b.sigmf-data")
                              .c_str()),
              0);
    const Outcome s = RunMain({"survey", Path("x.sigmf"), "--recording", "b", "-o", Path("s"), "-q"});
    ASSERT_EQ(s.code, 0) << s.err;
    const nlohmann::json job = nlohmann::json::parse(ReadFile(Path("s/survey.json")));
    EXPECT_EQ(job["recording"], "set/b");
    const size_t detections = ReadSignals(Path("s/signals.json")).size();
    ASSERT_GE(detections, 1u);
    const Outcome r = RunMain({"run", "--job", Path("s/survey.json"), "-o", Path("out"), "-q"});
    ASSERT_EQ(r.code, 0) << r.err;
    size_t channels = 0;
    for (const auto& entry : fs::directory_iterator(Path("out")))
        channels += entry.path().extension() == ".sigmf-data";
    EXPECT_EQ(channels, detections);
    // Without the name the same job is refused, naming the recordings.
    std::ofstream(Path("nameless.json"))
        << R"({"input": ")" + Path("x.sigmf") + R"(", "signals": ["t:1000:8"]})";
    const Outcome n = RunMain({"run", "--job", Path("nameless.json"), "-o", Path("out2"), "-q"});
    EXPECT_EQ(n.code, 2);
    EXPECT_NE(n.err.find("pick one with --recording"), std::string::npos) << n.err;
}

// The page in headless Chromium: no console errors, and a screenshot that
// shows the picture (its dark background) and the table (light rows).
TEST_F(Survey, ThePageLoadsInABrowserAndShowsPictureAndTable) {
    const char* chromium = "/usr/bin/chromium";
    if (!fs::exists(chromium))
        GTEST_SKIP() << "chromium is not installed: the page is not checked in a browser";
    const Outcome s = Run(MakeRecording().cs16, "ci16_le", Path("s"), {"--width", "900", "--height", "500"});
    ASSERT_EQ(s.code, 0) << s.err;
    fs::create_directories(Path("profile"));
    std::vector<std::string> args = {"--headless",
                                     "--disable-gpu",
                                     "--no-first-run",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-sync",
                                     "--user-data-dir=" + Path("profile"),
                                     "--enable-logging=stderr",
                                     "--v=0",
                                     "--window-size=1280,1600",
                                     "--screenshot=" + Path("shot.png"),
                                     "file://" + Path("s/survey.html")};
    if (geteuid() == 0) args.insert(args.begin(), "--no-sandbox");
    const Outcome c = RunProgram(chromium, args, dir);
    ASSERT_EQ(c.code, 0) << c.err;
    EXPECT_EQ(c.err.find("Uncaught"), std::string::npos) << c.err;
    EXPECT_EQ(c.err.find(":CONSOLE"), std::string::npos) << c.err;  // the page logs nothing
    // The screenshot: decoded with libpng, not blank.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, Path("shot.png").c_str())) << image.message;
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> px(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, px.data(), 0, nullptr)) << image.message;
    size_t dark = 0, light = 0;
    std::set<uint32_t> colours;
    for (size_t i = 0; i + 2 < px.size(); i += 3) {
        const int sum = px[i] + px[i + 1] + px[i + 2];
        dark += sum < 200;                // the waterfall's background
        light += sum > 600 && sum < 760;  // the table's header and borders, grey
        colours.insert((px[i] << 16) | (px[i + 1] << 8) | px[i + 2]);
    }
    const size_t pixels = px.size() / 3;
    EXPECT_GT(dark, pixels / 20) << "no picture in the screenshot";
    EXPECT_GT(light, pixels / 1000) << "no table in the screenshot";
    EXPECT_GT(colours.size(), 50u);
}

// A run's --waterfall is the survey's picture, whatever the workers.
TEST_F(Survey, ARunsWaterfallIsTheSurveysPicture) {
    const Outcome s = Run(MakeRecording().cs16, "ci16_le", Path("s"), {"-j", "3"});
    ASSERT_EQ(s.code, 0) << s.err;
    for (const char* jobs : {"1", "4"}) {
        const std::string png = Path(std::string("w") + jobs + ".png");
        const Outcome r = RunMain({"run", MakeRecording().cs16, "--rate", "10M", "--format", "ci16_le", "-o",
                                   Path("out"), "-j", jobs, "--waterfall", png, "-q", "fm:-1.2M:256"});
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_TRUE(ReadFile(png) == ReadFile(Path("s/waterfall.png"))) << "-j " << jobs;
    }
    const Outcome bad = RunMain({"run", MakeRecording().cs16, "--rate", "10M", "--format", "ci16_le", "-o",
                                 Path("out"), "--waterfall", Path("nowhere/w.png"), "fm:-1.2M:256"});
    EXPECT_EQ(bad.code, 2);
    EXPECT_NE(bad.err.find("does not exist"), std::string::npos) << bad.err;
}

// Real input: one-sided bins from 0 to rate/2, from the blocks and from
// the short transforms alike.
TEST_F(Survey, FindsAToneInARealRecording) {
    WriteRecording(Path("r.ri16"), 20000000);  // a tone at 0.0123 rad/sample over noise
    const double tone = 0.0123 / (2 * kPi) * kRate;
    for (const char* resolution : {"0", "10ms"}) {
        const std::string out = Path(std::string("s") + resolution);
        const Outcome o = RunMain({"survey", Path("r.ri16"), "--rate", "10M", "--format", "ri16_le", "-o",
                                   out, "-q", "--resolution", resolution});
        ASSERT_EQ(o.code, 0) << o.err;
        const std::vector<Found> found = ReadSignals(out + "/signals.json");
        ASSERT_EQ(found.size(), 1u) << resolution;
        EXPECT_NEAR(found[0].centre, tone, 1000) << resolution;
        EXPECT_LT(found[0].bandwidth, 1000) << resolution;
        EXPECT_NEAR(found[0].fraction, 1.0, 0.02) << resolution;
    }
}

// A mode only where the band and the frequency make it plain: a 180 kHz
// signal at 98 MHz is broadcast FM; the same without a known centre, or at
// 433 MHz, keeps I/Q with its band. Every suggestion parses as a signal.
TEST(SurveyJob, AModeOnlyForBroadcastFm) {
    survey::SurveyResult r;
    r.rate = 2400000;
    r.isIQ = true;
    r.columns = 8192;
    r.columnHz = 2400000.0 / 8192;
    survey::Detection d;
    d.centre = 200000;
    d.bandwidth = 180000;
    d.low = 110000;
    d.high = 290000;
    r.detections = {d};
    struct Case {
        std::optional<double> centre;
        const char* mode;
    };
    for (const Case& c : {Case{97.8e6, "wfm"}, Case{std::nullopt, ""}, Case{433.72e6, ""}}) {
        const std::vector<SuggestedChannel> ch = SuggestChannels(r, c.centre);
        ASSERT_EQ(ch.size(), 1u);
        EXPECT_EQ(ch[0].mode, c.mode);
        SignalSpec spec;
        std::string why;
        EXPECT_TRUE(ParseSignalSpec(ch[0].Text(), spec, why)) << ch[0].Text() << ": " << why;
        if (ch[0].mode.empty()) {
            EXPECT_EQ(ch[0].bandwidth, 216000);
            EXPECT_GE(2400000.0 / ch[0].decimation * 0.8, 1.25 * d.bandwidth);
        }
    }
}

TEST_F(Survey, RefusesWhatItCannotDo) {
    struct Case {
        std::vector<std::string> args;
        std::string says;
    };
    WriteRecording(Path("r.cs16"), 20000);
    const std::vector<Case> cases = {
        {{"survey", Path("r.cs16"), "-o", Path("o")}, "no sample rate"},
        {{"survey", Path("r.cs16"), "--rate", "1M"}, "no output directory"},
        {{"survey", Path("missing.cs16"), "--rate", "1M", "-o", Path("o")}, "does not exist"},
        {{"survey", Path("r.cs16"), "--rate", "1M", "-o", Path("o"), "--resolution", "soon"},
         "not a duration"},
        {{"survey", Path("r.cs16"), "--rate", "1M", "-o", Path("o"), "--threshold", "0"}, "--threshold"},
        {{"survey", Path("r.cs16"), "--rate", "1M", "-o", Path("o"), "--width", "10"},
         "--width and --height"},
    };
    for (const Case& c : cases) {
        const Outcome o = RunMain(c.args);
        EXPECT_EQ(o.code, 2) << c.says;
        EXPECT_NE(o.err.find(c.says), std::string::npos) << o.err;
    }
    EXPECT_FALSE(fs::exists(Path("o")));
    const Outcome dry = RunMain({"survey", Path("r.cs16"), "--rate", "1M", "-o", Path("o"), "--dry-run"});
    EXPECT_EQ(dry.code, 0) << dry.err;
    EXPECT_NE(dry.out.find("waterfall.png"), std::string::npos);
    EXPECT_FALSE(fs::exists(Path("o")));
}

}  // namespace
}  // namespace ddc::cli::test
