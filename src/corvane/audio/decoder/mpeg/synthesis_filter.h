#pragma once
// The polyphase synthesis subband filter of MPEG audio: every set of 32 subband samples that a
// layer decoder produces becomes 32 output samples of one channel (matrixing through a fast
// 32-point DCT, windowing with the standard's 512-coefficient synthesis window, summation).

#include <array>
#include <cstdint>
#include <cstring>

namespace corvane::audio::mp3 {

class SynthesisFilter {
 public:
  static constexpr int kSubbands = 32;
  static constexpr int kPositions = 16;
  static constexpr int kGranuleSlots = 18;

  // outputChannel selects which of the buffers passed to WindowOutput this filter appends to.
  explicit SynthesisFilter(int outputChannel);

  // Clears the stored vectors and the inputs; the write position returns to 15.
  void Reset();

  // Stores subband sample k (0 ... 31) of the current time slot; a value that is not finite is
  // stored as 0.
  void SetInput(int subband, float value) { inputs_[subband] = IsFinite(value) ? value : 0.0f; }
  float* Inputs() { return inputs_.data(); }

  // Matrixes the 32 inputs into the vector at the write position.
  void ComputeVector() { ComputeVectorFrom(inputs_.data()); }
  // Appends the next 32 output samples, clamped to [-1, 1], at outputs[output channel] and moves
  // that pointer past them; the other pointer is left alone. Returns 32.
  int WindowOutput(float* outputs[2]);
  // Moves to the next time slot: the write position steps on and the inputs are cleared.
  void Advance();
  // ComputeVector, WindowOutput and Advance in one.
  int Synthesize(float* outputs[2]);
  // The 18 time slots of one Layer III granule, spectrum[18 * subband + slot], a value that is
  // not finite taken as 0: the same outputs as 18 rounds of SetInput and Synthesize, eight slots
  // side by side. Returns 18 x 32.
  int SynthesizeGranule(const float* spectrum, float* outputs[2]);

  int WritePosition() const { return writePosition_; }
  int OutputChannel() const { return outputChannel_; }

  // The 512 coefficients D[0 ... 511] of the standard's synthesis window.
  static const std::array<float, 512>& Window();

  static bool IsFinite(float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    return (bits & 0x7f800000u) != 0x7f800000u;
  }

 private:
  void ComputeVectorFrom(const float* inputs);

  int outputChannel_;
  int writePosition_ = 15;
  std::array<float, kSubbands> inputs_{};
  // The standard's 64-value V vector of each of the last 16 time slots, v_[slot][i].
  std::array<std::array<float, 2 * kSubbands>, kPositions> v_{};
};

}  // namespace corvane::audio::mp3
