#pragma once
// A second-order filter with the nine responses of the Audio EQ Cookbook, run over any number of
// channels with a fixed number of sections shared out among them, and a wet/dry mix.

#include <cstdint>
#include <vector>

#include "corvane/audio/signal/signal_processor.h"

namespace corvane::audio {

class BiquadFilter : public SignalProcessor {
 public:
  enum Type : int {
    LOW_PASS = 0,
    HIGH_PASS = 1,
    BAND_PASS_SKIRT = 2,  // constant skirt gain, peak gain Q
    BAND_PASS_PEAK = 3,   // constant 0 dB peak gain
    NOTCH = 4,
    ALL_PASS = 5,
    PEAKING = 6,
    LOW_SHELF = 7,
    HIGH_SHELF = 8,
  };

  struct Coefficients {
    double a0 = 1.0;  // the others are divided by it
    double a1 = 0.0, a2 = 0.0, b0 = 1.0, b1 = 0.0, b2 = 0.0;
  };

  // The sections are split evenly among the channels of each block: 4 sections and a stereo
  // block give each channel 2 sections in series.
  BiquadFilter(int type, std::size_t numSections);

  void Prepare(std::uint64_t maxFrames, double sampleRate) override;
  // Nothing happens while bypassed (mix 0) or while the coefficients are invalid; coefficients out
  // of date are recomputed first.
  using SignalProcessor::Process;
  void Process(AudioBufferView& view) override;
  // Process over the one frame of the view, without touching its silent mask: for owners that
  // change the settings from frame to frame.
  void ProcessFrame(const AudioBufferView& view, std::uint64_t frame);

  // Computes the coefficients from the type, frequency, Q and gain. Coefficients of an unstable
  // filter (|a2/a0| reaching 1) are invalid: logged when they turn invalid, and the audio passes.
  void UpdateCoefficients();
  // Zeroes the state of every section.
  void ClearState();

  void SetType(int type);
  void SetFrequency(double hz);
  void SetQ(double q);
  void SetGainDb(double db);
  // 0 bypasses the filter, 1 is fully wet.
  void SetMix(double mix);

  int GetType() const { return type_; }
  double GetFrequency() const { return frequency_; }
  double GetQ() const { return q_; }
  double GetGainDb() const { return gainDb_; }
  double GetMix() const { return mix_; }
  double GetSampleRate() const { return sampleRate_; }
  const Coefficients& GetCoefficients() const { return coefficients_; }
  bool AreCoefficientsOutOfDate() const { return outOfDate_; }
  bool AreCoefficientsValid() const { return valid_; }
  bool IsBypassed() const { return bypassed_; }
  bool IsFullyWet() const { return fullyWet_; }

 private:
  struct Section {
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  };

  // Whether Process filters at all, the coefficients brought up to date first.
  bool Ready();
  // Filters frames [first, first + count) of every channel; returns the channels filtered.
  std::uint64_t Run(const AudioBufferView& view, std::uint64_t first, std::uint64_t count);
  void ProcessSection(Section& section, float* samples, std::uint64_t count) const;

  int type_;
  double frequency_ = 80.0;
  double q_ = 1.38;
  double gainDb_ = 0.0;
  double amplitude_ = 1.0;  // A = 10^(gain dB / 40), kept since the knob moves only the frequency
  double mix_ = 0.0;
  double sampleRate_ = 44100.0;
  double twoPiOverRate_;
  double omega_;
  Coefficients coefficients_;
  bool outOfDate_ = true;
  bool valid_ = true;
  bool bypassed_ = true;
  bool fullyWet_ = false;
  std::vector<Section> sections_;
};

}  // namespace corvane::audio
