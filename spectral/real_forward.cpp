#include "spectral/real_forward.h"

#include <new>

#include "platform/numeric.h"

namespace ddc {
namespace {

using numeric::kTwoPi;

// cos and sin of 0 <= x <= pi/2 by their Taylor series, in plain double
// arithmetic: the same bits on every platform and C library (absolute error
// a few 1e-16). Not numeric::SinCos: the twiddles enter the split in double
// and about half of them differ from that one's in the last bit, which would
// change the transform's output.
void TaylorCosSin(double x, double* c, double* s) {
    const double x2 = x * x;
    double sumC = 1.0, termC = 1.0;
    double sumS = x, termS = x;
    for (int k = 1; k <= 16; ++k) {
        termC = termC * -x2 / ((2.0 * k - 1.0) * (2.0 * k));
        termS = termS * -x2 / ((2.0 * k) * (2.0 * k + 1.0));
        sumC += termC;
        sumS += termS;
    }
    *c = sumC;
    *s = sumS;
}

}  // namespace

RealForward::RealForward(int order) : order_(order), fineBits_(0) {
    if (order < 2 || order > kIppMaxFFTOrder) throw std::bad_alloc();
    if (fft_.Init(order - 1, IPP_FFT_NODIV_BY_ANY, ippAlgHintFast) != ippStsNoErr) {
        throw std::bad_alloc();
    }
    // Twiddles for k < N/4 split into two tables of about sqrt(N/4) entries.
    const int bits = order - 2;
    fineBits_ = bits / 2;
    const int coarseBits = bits - fineBits_;
    const double n = static_cast<double>(int64_t{1} << order);
    fine_.resize(2 * (size_t{1} << fineBits_));
    coarse_.resize(2 * (size_t{1} << coarseBits));
    for (size_t i = 0; i < fine_.size() / 2; ++i) {
        double c = 0, s = 0;
        TaylorCosSin(kTwoPi * static_cast<double>(i) / n, &c, &s);
        fine_[2 * i] = c;
        fine_[2 * i + 1] = -s;
    }
    for (size_t i = 0; i < coarse_.size() / 2; ++i) {
        double c = 0, s = 0;
        TaylorCosSin(kTwoPi * static_cast<double>(i << fineBits_) / n, &c, &s);
        coarse_[2 * i] = c;
        coarse_[2 * i + 1] = -s;
    }
}

void RealForward::Transform(Ipp32f* data) {
    fft_.ForwardInPlace(data);
    // Z = DFT of z[n] = x[2n] + i x[2n+1], H = N/2 points. With a = Z[k],
    // b = Z[H-k], E = (a + conj b) / 2, O = (a - conj b) / 2i, W = exp(-2 pi i k / N):
    // X[k] = E + W O and X[H-k] = conj(E - W O). In double, rounded once.
    const int64_t h = int64_t{1} << (order_ - 1);
    float* z = data;
    const double z0re = z[0], z0im = z[1];
    z[0] = static_cast<float>(z0re + z0im);
    z[1] = 0.0f;
    z[2 * h] = static_cast<float>(z0re - z0im);
    z[2 * h + 1] = 0.0f;
    z[h + 1] = -z[h + 1];  // k = H/2: X = conj(Z)
    const int64_t quarter = h / 2;
    const int64_t fineSize = int64_t{1} << fineBits_;
    for (int64_t k = 1; k < quarter; ++k) {
        const int64_t hi = k >> fineBits_, lo = k & (fineSize - 1);
        const double cr = coarse_[2 * hi], ci = coarse_[2 * hi + 1];
        const double fr = fine_[2 * lo], fi = fine_[2 * lo + 1];
        const double wr = cr * fr - ci * fi;
        const double wi = cr * fi + ci * fr;
        float* pa = z + 2 * k;
        float* pb = z + 2 * (h - k);
        const double are = pa[0], aim = pa[1], bre = pb[0], bim = pb[1];
        const double er = (are + bre) * 0.5, ei = (aim - bim) * 0.5;
        const double orr = (aim + bim) * 0.5, oi = (bre - are) * 0.5;
        const double tr = wr * orr - wi * oi;
        const double ti = wr * oi + wi * orr;
        pa[0] = static_cast<float>(er + tr);
        pa[1] = static_cast<float>(ei + ti);
        pb[0] = static_cast<float>(er - tr);
        pb[1] = static_cast<float>(ti - ei);
    }
}

}  // namespace ddc
