#include "theme/material_scheme.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <optional>
#include <utility>

namespace kavrel {
namespace {

using Vec3 = std::array<double, 3>;
using Mat3 = std::array<Vec3, 3>;

constexpr double kPi = std::numbers::pi;

// Material's own sRGB matrix rather than a textbook one, so hues and chromas agree with its
// tools to the last digit. The middle row doubles as the luminance weights.
constexpr Mat3 kXyzFromLinearRgb{{{0.41233895, 0.35762064, 0.18051042},
                                  {0.2126, 0.7152, 0.0722},
                                  {0.01932141, 0.11916382, 0.95034478}}};
constexpr Vec3 kLuminanceWeights = kXyzFromLinearRgb[1];
constexpr Mat3 kCam16RgbFromXyz{{{0.401288, 0.650173, -0.051461},
                                 {-0.250268, 1.204414, 0.045854},
                                 {-0.002079, 0.048952, 0.953127}}};
constexpr Vec3 kWhitePointD65{95.047, 100.0, 108.883};

Vec3 operator*(const Mat3& m, const Vec3& v) {
    Vec3 out{};
    for (std::size_t row = 0; row < 3; ++row)
        out[row] = m[row][0] * v[0] + m[row][1] * v[1] + m[row][2] * v[2];
    return out;
}

Mat3 operator*(const Mat3& a, const Mat3& b) {
    Mat3 out{};
    for (std::size_t row = 0; row < 3; ++row)
        for (std::size_t col = 0; col < 3; ++col)
            for (std::size_t k = 0; k < 3; ++k)
                out[row][col] += a[row][k] * b[k][col];
    return out;
}

Mat3 inverse(const Mat3& m) {
    // With indices taken cyclically, the 3x3 cofactors need no sign juggling.
    Mat3 cofactors{};
    for (std::size_t r = 0; r < 3; ++r) {
        const std::size_t r1 = (r + 1) % 3, r2 = (r + 2) % 3;
        for (std::size_t c = 0; c < 3; ++c) {
            const std::size_t c1 = (c + 1) % 3, c2 = (c + 2) % 3;
            cofactors[r][c] = m[r1][c1] * m[r2][c2] - m[r1][c2] * m[r2][c1];
        }
    }
    const double det =
        m[0][0] * cofactors[0][0] + m[0][1] * cofactors[0][1] + m[0][2] * cofactors[0][2];
    Mat3 out{};
    for (std::size_t r = 0; r < 3; ++r)
        for (std::size_t c = 0; c < 3; ++c)
            out[r][c] = cofactors[c][r] / det;
    return out;
}

// Linear values are kept on a 0..100 scale throughout, matching XYZ with Y(white) = 100.
double linearFromUnit(double unit) {
    return 100.0 * (unit <= 0.040449936 ? unit / 12.92 : std::pow((unit + 0.055) / 1.055, 2.4));
}

double componentFromLinear(double linear) {
    const double unit = linear / 100.0;
    return 255.0 * (unit <= 0.0031308 ? unit * 12.92 : 1.055 * std::pow(unit, 1.0 / 2.4) - 0.055);
}

QRgb rgbFromLinear(const Vec3& linear) {
    const auto channel = [](double value) {
        return std::clamp(static_cast<int>(std::lround(componentFromLinear(value))), 0, 255);
    };
    return qRgb(channel(linear[0]), channel(linear[1]), channel(linear[2]));
}

double yFromLstar(double lstar) {
    constexpr double kEpsilon = 216.0 / 24389.0;
    constexpr double kKappa = 24389.0 / 27.0;
    const double ft = (lstar + 16.0) / 116.0;
    const double ft3 = ft * ft * ft;
    return 100.0 * (ft3 > kEpsilon ? ft3 : (116.0 * ft - 16.0) / kKappa);
}

// CAM16 for the viewing conditions Material assumes for sRGB: D65 white, adapting luminance of a
// mid-grey (L* 50) patch, L* 50 background, average surround, illuminant not discounted.
struct ViewingConditions {
    double n = 0;
    double aw = 0;
    double nbb = 0; // equal to Ncb
    double c = 0;
    double nc = 0;
    double z = 0;
    // Linear sRGB to cone signals already multiplied by the adaptation gains D and FL / 100,
    // leaving only the response compression between them and the opponent dimensions.
    Mat3 scaledFromLinear{};
    Mat3 linearFromScaled{};
};

ViewingConditions makeViewingConditions() {
    const double adaptingLuminance = 200.0 / kPi * yFromLstar(50.0) / 100.0;
    // CAM16's average surround: F = Nc = 1, c = 0.69.
    const double surroundF = 1.0;
    ViewingConditions vc;
    vc.c = 0.69;
    vc.nc = surroundF;

    const Vec3 rgbW = kCam16RgbFromXyz * kWhitePointD65;
    const double d = std::clamp(
        surroundF * (1.0 - (1.0 / 3.6) * std::exp((-adaptingLuminance - 42.0) / 92.0)), 0.0, 1.0);
    const double k = 1.0 / (5.0 * adaptingLuminance + 1.0);
    const double k4 = k * k * k * k;
    const double fl =
        k4 * adaptingLuminance + 0.1 * (1.0 - k4) * (1.0 - k4) * std::cbrt(5.0 * adaptingLuminance);

    vc.n = yFromLstar(50.0) / kWhitePointD65[1];
    vc.z = 1.48 + std::sqrt(vc.n);
    vc.nbb = 0.725 / std::pow(vc.n, 0.2);

    Mat3 gains{};
    Vec3 whiteAdapted{};
    for (std::size_t i = 0; i < 3; ++i) {
        const double rgbD = d * (100.0 / rgbW[i]) + 1.0 - d;
        gains[i][i] = fl * rgbD / 100.0;
        const double factor = std::pow(gains[i][i] * rgbW[i], 0.42);
        whiteAdapted[i] = 400.0 * factor / (factor + 27.13);
    }
    vc.aw = (2.0 * whiteAdapted[0] + whiteAdapted[1] + 0.05 * whiteAdapted[2]) * vc.nbb;
    vc.scaledFromLinear = gains * kCam16RgbFromXyz * kXyzFromLinearRgb;
    vc.linearFromScaled = inverse(vc.scaledFromLinear);
    return vc;
}

const ViewingConditions& viewingConditions() {
    static const ViewingConditions vc = makeViewingConditions();
    return vc;
}

double compress(double scaled) {
    const double f = std::pow(std::abs(scaled), 0.42);
    return std::copysign(400.0 * f / (f + 27.13), scaled);
}

double expand(double response) {
    const double magnitude = std::abs(response);
    const double base = std::max(0.0, 27.13 * magnitude / (400.0 - magnitude));
    return std::copysign(std::pow(base, 1.0 / 0.42), response);
}

Vec3 responsesFromLinear(const Vec3& linear) {
    const Vec3 scaled = viewingConditions().scaledFromLinear * linear;
    return {compress(scaled[0]), compress(scaled[1]), compress(scaled[2])};
}

std::pair<double, double> opponentAB(const Vec3& responses) {
    return {(11.0 * responses[0] - 12.0 * responses[1] + responses[2]) / 11.0,
            (responses[0] + responses[1] - 2.0 * responses[2]) / 9.0};
}

double hueRadiansOf(const Vec3& linear) {
    const auto [a, b] = opponentAB(responsesFromLinear(linear));
    return std::atan2(b, a);
}

double eccentricity(double hueRadians) {
    return 0.25 * (std::cos(hueRadians + 2.0) + 3.8);
}

// Chroma's dependence on the background, shared by the forward model and the solver.
double chromaBackgroundFactor() {
    return std::pow(1.64 - std::pow(0.29, viewingConditions().n), 0.73);
}

struct HueChroma {
    double hueDegrees;
    double chroma;
};

HueChroma hueChromaOf(QRgb rgb) {
    const ViewingConditions& vc = viewingConditions();
    const Vec3 responses =
        responsesFromLinear({linearFromUnit(qRed(rgb) / 255.0), linearFromUnit(qGreen(rgb) / 255.0),
                             linearFromUnit(qBlue(rgb) / 255.0)});
    const auto [a, b] = opponentAB(responses);
    const double u = (20.0 * responses[0] + 20.0 * responses[1] + 21.0 * responses[2]) / 20.0;
    const double p2 = (40.0 * responses[0] + 20.0 * responses[1] + responses[2]) / 20.0;

    const double hueRadians = std::atan2(b, a);
    const double j = 100.0 * std::pow(p2 * vc.nbb / vc.aw, vc.c * vc.z);
    const double p1 = 50000.0 / 13.0 * eccentricity(hueRadians) * vc.nc * vc.nbb;
    const double t = p1 * std::hypot(a, b) / (u + 0.305);
    const double alpha = std::pow(t, 0.9) * chromaBackgroundFactor();

    const double hueDegrees = hueRadians * 180.0 / kPi;
    return {hueDegrees < 0.0 ? hueDegrees + 360.0 : hueDegrees, alpha * std::sqrt(j / 100.0)};
}

// Solving for an sRGB colour of a given CAM16 hue and chroma and L* tone. Tone fixes the
// luminance Y, so candidates live on one plane through the RGB cube.

double positiveRadians(double angle) {
    return std::fmod(angle + 8.0 * kPi, 2.0 * kPi);
}

bool areInCyclicOrder(double a, double b, double c) {
    return positiveRadians(b - a) < positiveRadians(c - a);
}

// Newton iteration on J with hue and chroma held fixed; nothing when the answer leaves the gamut.
std::optional<QRgb> solveByLightness(double hueRadians, double chroma, double y) {
    const ViewingConditions& vc = viewingConditions();
    const double p1 = eccentricity(hueRadians) * (50000.0 / 13.0) * vc.nc * vc.nbb;
    const double hSin = std::sin(hueRadians);
    const double hCos = std::cos(hueRadians);
    // J is close to 11 * sqrt(Y) for these conditions, a good first guess.
    double j = std::sqrt(y) * 11.0;
    for (int round = 0;; ++round) {
        const double jNormalized = j / 100.0;
        const double alpha = chroma == 0.0 || j == 0.0 ? 0.0 : chroma / std::sqrt(jNormalized);
        const double t = std::pow(alpha / chromaBackgroundFactor(), 1.0 / 0.9);
        const double p2 = vc.aw * std::pow(jNormalized, 1.0 / vc.c / vc.z) / vc.nbb;
        const double gamma =
            23.0 * (p2 + 0.305) * t / (23.0 * p1 + 11.0 * t * hCos + 108.0 * t * hSin);
        const double a = gamma * hCos;
        const double b = gamma * hSin;
        const Vec3 scaled{expand((460.0 * p2 + 451.0 * a + 288.0 * b) / 1403.0),
                          expand((460.0 * p2 - 891.0 * a - 261.0 * b) / 1403.0),
                          expand((460.0 * p2 - 220.0 * a - 6300.0 * b) / 1403.0)};
        const Vec3 linear = vc.linearFromScaled * scaled;
        if (std::ranges::min(linear) < 0.0)
            return std::nullopt;
        const double fnj = kLuminanceWeights[0] * linear[0] + kLuminanceWeights[1] * linear[1] +
                           kLuminanceWeights[2] * linear[2];
        if (fnj <= 0.0)
            return std::nullopt;
        if (round == 4 || std::abs(fnj - y) < 0.002) {
            if (std::ranges::max(linear) > 100.01)
                return std::nullopt;
            return rgbFromLinear(linear);
        }
        // Y grows roughly with J squared.
        j -= (fnj - y) * j / (2.0 * fnj);
    }
}

// Where the plane of luminance y crosses the n-th of the cube's 12 edges, if it does.
std::optional<Vec3> edgeCrossing(double y, int n) {
    const auto axis = static_cast<std::size_t>(n / 4);
    const std::size_t first = (axis + 1) % 3;
    const std::size_t second = (axis + 2) % 3;
    Vec3 point{};
    point[first] = n % 4 <= 1 ? 0.0 : 100.0;
    point[second] = n % 2 == 0 ? 0.0 : 100.0;
    point[axis] =
        (y - point[first] * kLuminanceWeights[first] - point[second] * kLuminanceWeights[second]) /
        kLuminanceWeights[axis];
    if (point[axis] < 0.0 || point[axis] > 100.0)
        return std::nullopt;
    return point;
}

// The edge of the gamut polygon whose end points' hues bracket the target hue.
std::pair<Vec3, Vec3> bracketingEdge(double y, double targetHue) {
    Vec3 left{};
    Vec3 right{};
    double leftHue = 0.0;
    double rightHue = 0.0;
    bool initialized = false;
    bool uncut = true;
    for (int n = 0; n < 12; ++n) {
        const std::optional<Vec3> mid = edgeCrossing(y, n);
        if (!mid)
            continue;
        const double midHue = hueRadiansOf(*mid);
        if (!initialized) {
            left = right = *mid;
            leftHue = rightHue = midHue;
            initialized = true;
            continue;
        }
        if (uncut || areInCyclicOrder(leftHue, midHue, rightHue)) {
            uncut = false;
            if (areInCyclicOrder(leftHue, targetHue, midHue)) {
                right = *mid;
                rightHue = midHue;
            } else {
                left = *mid;
                leftHue = midHue;
            }
        }
    }
    return {left, right};
}

// Planes halfway between adjacent 8-bit sRGB values: once both ends of the edge round to the same
// byte in every channel, bisecting further could not change the resulting colour.
double criticalPlane(int index) {
    return linearFromUnit((index + 0.5) / 255.0);
}
int planeBelow(double linear) {
    return static_cast<int>(std::floor(componentFromLinear(linear) - 0.5));
}
int planeAbove(double linear) {
    return static_cast<int>(std::ceil(componentFromLinear(linear) - 0.5));
}

// The most chromatic in-gamut colour of the target hue at luminance y.
Vec3 gamutBoundary(double y, double targetHue) {
    auto [left, right] = bracketingEdge(y, targetHue);
    double leftHue = hueRadiansOf(left);
    for (std::size_t axis = 0; axis < 3; ++axis) {
        if (left[axis] == right[axis])
            continue;
        const bool ascending = left[axis] < right[axis];
        int lPlane = ascending ? planeBelow(left[axis]) : planeAbove(left[axis]);
        int rPlane = ascending ? planeAbove(right[axis]) : planeBelow(right[axis]);
        for (int i = 0; i < 8 && std::abs(rPlane - lPlane) > 1; ++i) {
            const int mPlane = static_cast<int>(std::floor((lPlane + rPlane) / 2.0));
            const double t = (criticalPlane(mPlane) - left[axis]) / (right[axis] - left[axis]);
            Vec3 mid{};
            for (std::size_t k = 0; k < 3; ++k)
                mid[k] = left[k] + (right[k] - left[k]) * t;
            const double midHue = hueRadiansOf(mid);
            if (areInCyclicOrder(leftHue, targetHue, midHue)) {
                right = mid;
                rPlane = mPlane;
            } else {
                left = mid;
                leftHue = midHue;
                lPlane = mPlane;
            }
        }
    }
    return {(left[0] + right[0]) / 2.0, (left[1] + right[1]) / 2.0, (left[2] + right[2]) / 2.0};
}

QRgb fromHct(double hueDegrees, double chroma, double tone) {
    const double y = yFromLstar(tone);
    // Greys, and the tones where no chroma fits at all, need no search.
    if (chroma < 0.0001 || tone < 0.0001 || tone > 99.9999)
        return rgbFromLinear({y, y, y});
    const double hueRadians = hueDegrees * kPi / 180.0;
    if (const std::optional<QRgb> exact = solveByLightness(hueRadians, chroma, y))
        return *exact;
    return rgbFromLinear(gamutBoundary(y, hueRadians));
}

struct TonalPalette {
    double hueDegrees;
    double chroma;
    QColor tone(double t) const { return QColor(fromHct(hueDegrees, chroma, t)); }
};

// WCAG's relative luminance, 0 to 1.
double luminance(const QColor& colour) {
    const QRgb rgb = colour.rgb();
    return (0.2126 * linearFromUnit(qRed(rgb) / 255.0) +
            0.7152 * linearFromUnit(qGreen(rgb) / 255.0) +
            0.0722 * linearFromUnit(qBlue(rgb) / 255.0)) /
           100.0;
}

double lstarFromY(double y) {
    const double unit = y / 100.0;
    return unit <= 216.0 / 24389.0 ? unit * 24389.0 / 27.0 : 116.0 * std::cbrt(unit) - 16.0;
}

} // namespace

double contrastRatio(const QColor& a, const QColor& b) {
    // The list form: minmax of two values returns references to its temporaries.
    const auto [dark, light] = std::minmax({luminance(a), luminance(b)});
    return (light + 0.05) / (dark + 0.05);
}

QColor nearestReadableTone(const QColor& colour, const QColor& background, double ratio) {
    if (contrastRatio(colour, background) >= ratio)
        return colour;
    const auto [hue, chroma] = hueChromaOf(colour.rgb());
    const double tone = lstarFromY(100.0 * luminance(colour));
    // Outwards from its own tone in small steps, darker first on a tie.
    for (double step = 0.25; step <= 100.0; step += 0.25)
        for (const double candidate : {tone - step, tone + step})
            if (candidate >= 0.0 && candidate <= 100.0)
                if (const QColor found(fromHct(hue, chroma, candidate));
                    contrastRatio(found, background) >= ratio)
                    return found;
    return colour; // no tone reaches the ratio: it asks more than black or white gives
}

MaterialScheme lightSchemeFromSeed(QRgb seed) {
    const auto [hue, chroma] = hueChromaOf(seed);
    // Pale seeds would otherwise give a washed-out primary.
    const TonalPalette primary{hue, std::max(48.0, chroma)};
    const TonalPalette secondary{hue, 16.0};
    const TonalPalette tertiary{std::fmod(hue + 60.0, 360.0), 24.0};
    const TonalPalette neutral{hue, 4.0};
    const TonalPalette neutralVariant{hue, 8.0};
    const TonalPalette error{25.0, 84.0};
    return {
        .primary = primary.tone(40),
        .onPrimary = primary.tone(100),
        .primaryContainer = primary.tone(90),
        .onPrimaryContainer = primary.tone(10),
        .secondary = secondary.tone(40),
        .onSecondary = secondary.tone(100),
        .secondaryContainer = secondary.tone(90),
        .onSecondaryContainer = secondary.tone(10),
        .tertiary = tertiary.tone(40),
        .onTertiary = tertiary.tone(100),
        .tertiaryContainer = tertiary.tone(90),
        .onTertiaryContainer = tertiary.tone(10),
        .error = error.tone(40),
        .onError = error.tone(100),
        .errorContainer = error.tone(90),
        .onErrorContainer = error.tone(10),
        .background = neutral.tone(99),
        .onBackground = neutral.tone(10),
        .surface = neutral.tone(99),
        .onSurface = neutral.tone(10),
        .surfaceVariant = neutralVariant.tone(90),
        .onSurfaceVariant = neutralVariant.tone(30),
        .outline = neutralVariant.tone(50),
        .outlineVariant = neutralVariant.tone(80),
        .shadow = neutral.tone(0),
        .scrim = neutral.tone(0),
        .inverseSurface = neutral.tone(20),
        .inverseOnSurface = neutral.tone(95),
        .inversePrimary = primary.tone(80),
    };
}

} // namespace kavrel
