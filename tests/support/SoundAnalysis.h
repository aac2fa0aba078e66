#pragma once

// What the tests judge recorded sound by.

#include <QString>
#include <vector>

namespace korvane::e2e {

// --- sound analysis (pure; samples are in [-1, 1])

double rms(const std::vector<float>& samples);
// Amplitude of the sinusoid at hz in the samples (Hann-windowed Goertzel): a full-scale sine
// at hz gives about 1.0.
double toneAmplitude(const std::vector<float>& samples, int rate, double hz);
// The strongest frequency in [fromHz, toHz] (FFT peak, interpolated); 0 for no samples.
double dominantFrequency(const std::vector<float>& samples, int rate, double fromHz = 20,
                         double toHz = 10000);

struct SoundVerdict
{
    double rms = 0;
    double dominantHz = 0;
    double toneAmplitude = 0; // at the asked frequency
    double toneShare = 0;     // part of the sound's power that the tone at hz carries, 0..1
    QString describe() const;
};
SoundVerdict measure(const std::vector<float>& samples, int rate, double hz);

// The tone at hz is heard: it is the strongest frequency (within toleranceHz), carries most
// of the sound's power and is louder than minAmplitude.
bool hears(const SoundVerdict& v, double hz, double minAmplitude = 0.02, double toleranceHz = 10);
// Nothing audible: RMS under maxRms (default about -50 dBFS).
bool isSilent(const std::vector<float>& samples, double maxRms = 0.003);

} // namespace korvane::e2e
