#pragma once
// Reads a source at a variable ratio of input frames per output frame, interpolating linearly
// between neighbouring input frames. Reading faster than the input (ratio above 1) a second-order
// Butterworth low-pass with its cut-off at the output's half rate filters the input before the
// interpolation; reading slower, the same filter at the input's half rate smooths the output.
//
// Near a ratio of 1 the filter's poles lie close to half the sample rate, and a scrub's ratio
// moves every millisecond and ripples across 1. So the filter runs in the trapezoidal
// state-variable form: its states are its two integrators, which stay true to the signal when the
// cut-off moves, where the past inputs and outputs of the direct form would belong to the old
// coefficients and set those poles ringing. Each side keeps a state of its own, and while a side's
// filter is out of use its state is primed from its own signal's last frames, as though it had
// passed them through unchanged: it comes back into use just past a ratio of 1, where that is
// nearly what it does.
//
// The input is read exactly as far as the interpolation needs it, so the output does not depend on
// how the caller cuts its blocks, provided the ratio changes only between them.
//
// Audio thread: Render, SetRatio and Flush, which allocate nothing. Prepare and Release allocate
// and free, off the audio thread.

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>

namespace corvane::quillfin::engine {

class ResamplingSource {
 public:
  // The input is not owned.
  ResamplingSource(juce::AudioSource* input, int channels);

  // Room for pieces of up to maxOutputFrames at ratios up to maxRatio in one read of the input; a
  // longer piece or a higher ratio is rendered in parts, with the same result. Flushes.
  void Prepare(int maxOutputFrames, double maxRatio);
  // Frees the input buffer; the source renders silence until prepared again.
  void Release();
  bool IsPrepared() const { return capacity_ > 0; }

  // Input frames per output frame (negative counts as 0).
  void SetRatio(double inputFramesPerOutputFrame);
  double GetRatio() const { return ratio_; }

  // Forgets the buffered input, the position between input frames and both filter states: the
  // next frame is the input's next frame.
  void Flush();

  // Fills the region's channels (as many as both sides have) from the input.
  void Render(const juce::AudioSourceChannelInfo& output);

 private:
  // The two integrators of the state-variable filter, and the last frame it was given.
  struct FilterState {
    double band = 0.0, low = 0.0, last = 0.0;
  };
  static constexpr int kMaxChannels = 2;

  // Renders up to count output frames from frame first on, as many as the buffer has room for
  // (one at least), and returns how many.
  int RenderPart(const juce::AudioSourceChannelInfo& output, int first, int count, int channels);
  // Drops the input frames already passed, reading and filtering those skipped by a high ratio.
  void DropConsumedInput(int channels);
  // Appends count input frames to the buffer and passes them through the input side.
  void ReadInput(int count, int channels);
  void UpdateCoefficients();
  // Filters the channels in place, each with its state.
  void Filter(float* const* samples, int channels, int count, FilterState* states) const;
  template <int kChannels>
  void FilterFrames(float* const* samples, int count, FilterState* states) const;
  static void Prime(const float* samples, int count, FilterState& state);

  juce::AudioSource* input_;
  int channels_;
  juce::AudioBuffer<float> buffer_;
  int capacity_ = 0;  // frames of the buffer
  int filled_ = 0;    // input frames in the buffer
  // The buffer frame the next output frame starts from; past filled_ when a high ratio skips input.
  std::int64_t position_ = 0;
  double fraction_ = 0.0;  // the next output frame's position between it and the frame after it
  double ratio_ = 1.0;
  double gain1_ = 0.0, gain2_ = 0.0, gain3_ = 0.0;  // of the state-variable filter
  FilterState inputStates_[kMaxChannels];
  FilterState outputStates_[kMaxChannels];
};

}  // namespace corvane::quillfin::engine
