#include "support/SoundAnalysis.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <numbers>

namespace korvane::e2e {

// --- analysis

double rms(const std::vector<float>& samples)
{
    if (samples.empty())
        return 0;
    double sum = 0;
    for (float s : samples)
        sum += double(s) * s;
    return std::sqrt(sum / double(samples.size()));
}

double toneAmplitude(const std::vector<float>& samples, int rate, double hz)
{
    const size_t n = samples.size();
    if (n < 2 || rate <= 0)
        return 0;
    // Goertzel at exactly hz over Hann-windowed samples; the window keeps a strong tone
    // elsewhere from leaking into this frequency.
    const double w = 2 * std::numbers::pi * hz / rate;
    const double coeff = 2 * std::cos(w);
    double s1 = 0, s2 = 0, windowSum = 0;
    for (size_t i = 0; i < n; ++i) {
        const double win = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * double(i) / double(n - 1));
        windowSum += win;
        const double s0 = samples[i] * win + coeff * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double re = s1 - s2 * std::cos(w);
    const double im = s2 * std::sin(w);
    return 2 * std::sqrt(re * re + im * im) / windowSum;
}

double dominantFrequency(const std::vector<float>& samples, int rate, double fromHz, double toHz)
{
    const size_t n = samples.size();
    if (n < 2 || rate <= 0)
        return 0;
    size_t size = 1;
    while (size < n)
        size <<= 1;
    size <<= 1; // zero padding: finer bins for the peak search
    std::vector<std::complex<double>> x(size);
    for (size_t i = 0; i < n; ++i)
        x[i] =
            samples[i] * (0.5 - 0.5 * std::cos(2 * std::numbers::pi * double(i) / double(n - 1)));

    // Iterative radix-2 FFT.
    for (size_t i = 1, j = 0; i < size; ++i) {
        size_t bit = size >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(x[i], x[j]);
    }
    for (size_t len = 2; len <= size; len <<= 1) {
        const double angle = -2 * std::numbers::pi / double(len);
        const std::complex<double> step(std::cos(angle), std::sin(angle));
        for (size_t i = 0; i < size; i += len) {
            std::complex<double> turn(1, 0);
            for (size_t k = 0; k < len / 2; ++k) {
                const auto a = x[i + k];
                const auto b = x[i + k + len / 2] * turn;
                x[i + k] = a + b;
                x[i + k + len / 2] = a - b;
                turn *= step;
            }
        }
    }

    const double binHz = double(rate) / double(size);
    const size_t first = std::max<size_t>(1, size_t(std::ceil(fromHz / binHz)));
    const size_t last = std::min(size / 2 - 1, size_t(toHz / binHz));
    if (first >= last)
        return 0;
    size_t best = first;
    for (size_t k = first; k <= last; ++k)
        if (std::norm(x[k]) > std::norm(x[best]))
            best = k;
    if (std::norm(x[best]) == 0)
        return 0;
    // Parabola through the peak and its neighbours (on log magnitudes) for a between-bins peak.
    const double a = std::log(std::abs(x[best - 1]) + 1e-300);
    const double b = std::log(std::abs(x[best]) + 1e-300);
    const double c = std::log(std::abs(x[best + 1]) + 1e-300);
    const double denom = a - 2 * b + c;
    const double offset = denom != 0 ? 0.5 * (a - c) / denom : 0;
    return (double(best) + std::clamp(offset, -0.5, 0.5)) * binHz;
}

QString SoundVerdict::describe() const
{
    return QStringLiteral("rms %1, strongest %2 Hz, tone amplitude %3, tone share %4")
        .arg(rms, 0, 'f', 4)
        .arg(dominantHz, 0, 'f', 1)
        .arg(toneAmplitude, 0, 'f', 4)
        .arg(toneShare, 0, 'f', 3);
}

namespace {

// The tone's amplitude summed piece by piece (50 ms each), not in phase over the whole
// recording. A sound server's monitor can lose a few milliseconds here and there while the
// machine is busy (two recorders of the same sink then disagree; PipeWire does it under load),
// and each loss shifts the tone's phase: one sum over the whole second would count that
// against the tone, although it was played whole.
double toneAmplitudeInPieces(const std::vector<float>& samples, int rate, double hz)
{
    const size_t piece = size_t(rate) / 20;
    if (piece == 0 || samples.size() < 4 * piece)
        return toneAmplitude(samples, rate, hz);
    double power = 0;
    size_t pieces = 0;
    for (size_t at = 0; at + piece <= samples.size(); at += piece, ++pieces) {
        const double a =
            toneAmplitude(std::vector<float>(samples.begin() + std::ptrdiff_t(at),
                                             samples.begin() + std::ptrdiff_t(at + piece)),
                          rate, hz);
        power += a * a;
    }
    return std::sqrt(power / double(pieces));
}

} // namespace

SoundVerdict measure(const std::vector<float>& samples, int rate, double hz)
{
    SoundVerdict v;
    v.rms = rms(samples);
    v.dominantHz = dominantFrequency(samples, rate);
    v.toneAmplitude = toneAmplitudeInPieces(samples, rate, hz);
    // A sine of amplitude A has power A^2 / 2.
    v.toneShare =
        v.rms > 0 ? std::min(1.0, v.toneAmplitude * v.toneAmplitude / 2 / (v.rms * v.rms)) : 0;
    return v;
}

bool hears(const SoundVerdict& v, double hz, double minAmplitude, double toleranceHz)
{
    return v.toneAmplitude >= minAmplitude && std::abs(v.dominantHz - hz) <= toleranceHz &&
           v.toneShare >= 0.5;
}

bool isSilent(const std::vector<float>& samples, double maxRms)
{
    return rms(samples) < maxRms;
}

} // namespace korvane::e2e
