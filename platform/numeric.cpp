/*
 * Takes x modulo pi/2, sums the sine and cosine series of the remainder together, then swaps and
 * negates the two by quadrant.
 */
#include "platform/numeric.h"

namespace ddc {
namespace numeric {

void SinCos(double x, double* sine, double* cosine) {
    using namespace sincos;
    const double jd = ((x * kTwoOverPi) + kRoundMagic) - kRoundMagic;
    const double r = (x - jd * kPio2Hi) - jd * kPio2Lo;
    const double z = r * r;
    double s = 0.0, c = 0.0;
    for (int k = 12; k >= 1; --k) {
        // Each pass multiplies in one term ratio; k = 1 comes last with -z/6 for sine.
        s = (s + 1.0) * (-z / ((2.0 * k) * (2.0 * k + 1.0)));
        c = (c + 1.0) * (-z / ((2.0 * k - 1.0) * (2.0 * k)));
    }
    s = r + r * s;
    c = 1.0 + c;
    const int32_t j = static_cast<int32_t>(jd);
    double sv = (j & 1) ? c : s;
    double cv = (j & 1) ? s : c;
    if (j & 2) sv = -sv;
    if ((j + 1) & 2) cv = -cv;
    *sine = sv;
    *cosine = cv;
}

}  // namespace numeric
}  // namespace ddc
