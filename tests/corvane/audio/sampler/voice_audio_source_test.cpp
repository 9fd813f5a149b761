/*
 * Pins the numbers behind the pitch shifting methods and checks that a playing state can be moved
 * from one voice source to another through the abstract interface alone. A stub source stores what
 * its setters receive and returns it from its getters. The second test reads one stub through a
 * base reference and writes the values into another held by a base pointer, so a value lost on the
 * way shows up as a mismatch.
 */
#include "corvane/audio/sampler/voice_audio_source.h"

#include <gtest/gtest.h>

#include "corvane/audio/sampler/sample_definition.h"

namespace corvane::audio {
namespace {

// Parameter values are cast straight to the enum, so renumbering its entries would change what an
// existing value selects.
TEST(PitchShiftingMethod, ValuesAreTheStoredParameterValues) {
  EXPECT_EQ(static_cast<int>(PitchShiftingMethod::VORN), 0);
  EXPECT_EQ(static_cast<int>(PitchShiftingMethod::RESAMPLER), 1);
  EXPECT_EQ(static_cast<int>(PitchShiftingMethod::RESAMPLER_WITH_KEY_PRECENDENCE), 2);
  // The parameter's default picks the phase vocoder.
  EXPECT_EQ(static_cast<PitchShiftingMethod>(static_cast<int>(
                GetDefaultSampleDefinition()
                    .GetParameters()[StandardSampleDefinition::PITCH_SHIFTING_METHOD]
                    .defaultValue)),
            PitchShiftingMethod::VORN);
}

// A source that keeps what it is given, as a voice switching sources relies on.
class KeepingSource : public VoiceAudioSource {
 public:
  void Prepare(std::uint64_t maxFrames, double rate) override {
    frames_ = maxFrames;
    rate_ = rate;
  }
  void Render(const AudioBufferView& view) override { view.GetChannel(0)[0] = 1.0f; }
  void SetSample(const std::shared_ptr<AudioCacheSample>& sample) override { sample_ = sample; }
  const std::shared_ptr<AudioCacheSample>& GetSample() const override { return sample_; }
  void SetPosition(double seconds) override { position_ = seconds; }
  double GetPosition() const override { return position_; }
  void SetPitchRatio(double ratio) override { pitch_ = ratio; }
  double GetPitchRatio() const override { return pitch_; }
  void SetSpeed(double speed) override { speed_ = speed; }
  double GetSpeed() const override { return speed_; }
  void SetRateMode(int mode) override { mode_ = mode; }
  int GetRateMode() const override { return mode_; }
  // Speed carries the direction: -0.5 at pitch ratio 2.0 gives -1.0, backwards at the original
  // rate.
  double GetPlaybackRate() const override { return speed_ * pitch_; }

 private:
  std::shared_ptr<AudioCacheSample> sample_;
  std::uint64_t frames_ = 0;
  double rate_ = 0, position_ = 0, pitch_ = 1, speed_ = 1;
  int mode_ = 0;
};

TEST(VoiceAudioSource, HandsItsStateOverThroughTheInterface) {
  KeepingSource first;
  first.SetPosition(1.5);
  first.SetPitchRatio(2.0);
  first.SetSpeed(-0.5);
  std::unique_ptr<VoiceAudioSource> second = std::make_unique<KeepingSource>();
  VoiceAudioSource& from = first;
  second->SetSample(from.GetSample());
  second->SetPosition(from.GetPosition());
  second->SetPitchRatio(from.GetPitchRatio());
  second->SetSpeed(from.GetSpeed());
  // The stub does not override Flush, so the interface's own version runs here; the state set
  // before it has to survive.
  second->Flush();
  EXPECT_EQ(second->GetPosition(), 1.5);
  EXPECT_EQ(second->GetPitchRatio(), 2.0);
  EXPECT_EQ(second->GetSpeed(), -0.5);
  EXPECT_EQ(second->GetPlaybackRate(), -1.0);
  // The first source was never given a sample, so the handover passes on a null pointer.
  EXPECT_EQ(second->GetSample(), nullptr);
}

}  // namespace
}  // namespace corvane::audio
