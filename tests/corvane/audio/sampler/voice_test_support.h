#pragma once
// Samples, listeners and measurements for the standard voice tests.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "corvane/audio/audio_buffer.h"
#include "corvane/audio/cache/audio_cache.h"
#include "corvane/audio/decoder/wav_file_decoder.h"
#include "corvane/audio/sampler/audio_cache_sample.h"
#include "corvane/audio/sampler/sample_definition.h"
#include "corvane/audio/sampler/standard_voice.h"
#include "corvane/audio/sampler/voice.h"
#include "support/tone_measure.h"

namespace corvane::audio::test {

using P = StandardSampleDefinition::Parameter;

// A sample of `frames` stereo frames at `rate`; frame k holds left(k) and right(k).
inline std::shared_ptr<AudioCacheSample> MakeSample(
    std::uint64_t frames, double rate, const std::function<float(std::int64_t)>& left,
    const std::function<float(std::int64_t)>& right) {
  auto cache = std::make_shared<AudioCache>("test", rate, frames, 0, 8192);
  AudioBuffer chunk(2, 8192);
  for (std::uint64_t first = 0; first < frames; first += 8192) {
    const std::uint64_t count = std::min<std::uint64_t>(8192, frames - first);
    for (std::uint64_t i = 0; i < count; ++i) {
      chunk.GetChannel(0)[i] = left(static_cast<std::int64_t>(first + i));
      chunk.GetChannel(1)[i] = right(static_cast<std::int64_t>(first + i));
    }
    cache->GetAudioChunkCache().Write(
        first, AudioBufferView::FrameRange(AudioBufferView(chunk), 0, count));
  }
  auto sample = std::make_shared<AudioCacheSample>(cache, GetDefaultSampleDefinition());
  // Played to its end unless a test says otherwise.
  sample->values[P::END_POSITION] = static_cast<double>(frames) / rate;
  return sample;
}

// Every frame 0.5 in the left channel and −0.25 in the right: levels show gains directly.
inline std::shared_ptr<AudioCacheSample> ConstantSample(std::uint64_t frames, double rate) {
  return MakeSample(
      frames, rate, [](std::int64_t) { return 0.5f; }, [](std::int64_t) { return -0.25f; });
}

// Frame k holds (k + 1) × 1e-5 in both channels (negated in the right one): positions show in
// the values.
inline std::shared_ptr<AudioCacheSample> IndexSample(std::uint64_t frames, double rate) {
  return MakeSample(
      frames, rate, [](std::int64_t k) { return static_cast<float>((k + 1) * 1e-5); },
      [](std::int64_t k) { return static_cast<float>(-(k + 1) * 1e-5); });
}

// A sine of amplitude 0.5 at hz.
inline std::shared_ptr<AudioCacheSample> ToneSample(std::uint64_t frames, double rate, double hz) {
  const double pi = std::acos(-1.0);
  const auto tone = [=](std::int64_t k) {
    return static_cast<float>(0.5 * std::sin(2.0 * pi * hz * static_cast<double>(k) / rate));
  };
  return MakeSample(frames, rate, tone, tone);
}

// A decoded WAV file in an audio cache, as a sample played from start to end.
inline std::shared_ptr<AudioCacheSample> WavSample(const std::string& path) {
  WavFileDecoder decoder(path);
  EXPECT_TRUE(decoder.IsValid()) << path;
  const std::uint64_t frames = decoder.GetLengthInFrames();
  auto cache = std::make_shared<AudioCache>(path, decoder.GetSampleRate(), frames, 0, 8192);
  AudioBuffer block(2, 8192);
  for (std::uint64_t first = 0; first < frames; first += 8192) {
    const std::uint64_t count = std::min<std::uint64_t>(8192, frames - first);
    const AudioBufferView view = AudioBufferView::FrameRange(AudioBufferView(block), 0, count);
    EXPECT_TRUE(decoder.Read(static_cast<std::int64_t>(first), view));
    cache->GetAudioChunkCache().Write(first, view);
  }
  auto sample = std::make_shared<AudioCacheSample>(cache, GetDefaultSampleDefinition());
  sample->values[P::END_POSITION] = cache->Duration();
  return sample;
}

// The frames of a WAV file, channel by channel.
inline std::array<std::vector<float>, 2> WavFrames(const std::string& path) {
  WavFileDecoder decoder(path);
  EXPECT_TRUE(decoder.IsValid()) << path;
  AudioBuffer all(2, decoder.GetLengthInFrames());
  EXPECT_TRUE(decoder.Read(0, AudioBufferView(all)));
  return {std::vector<float>(all.GetChannel(0), all.GetChannel(0) + all.GetNumFrames()),
          std::vector<float>(all.GetChannel(1), all.GetChannel(1) + all.GetNumFrames())};
}

// Records what a voice reports, into room made beforehand (nothing allocates while recording).
struct Report {
  std::int32_t id;
  std::uint32_t index;
  double value;
};

class VoiceRecorder : public Voice::Listener {
 public:
  VoiceRecorder() { reports.reserve(1 << 16); }
  void OnParameterChanged(std::int32_t id, std::uint32_t index, double value) override {
    if (reports.size() < reports.capacity()) reports.push_back({id, index, value});
  }
  // The reports of one parameter, in order.
  std::vector<double> Of(std::uint32_t index) const {
    std::vector<double> values;
    for (const Report& r : reports)
      if (r.index == index) values.push_back(r.value);
    return values;
  }
  std::vector<Report> reports;
};

class SampleRecorder : public Sample::Listener {
 public:
  SampleRecorder() { reports.reserve(1 << 12); }
  void OnParameterChanged(std::int32_t id, std::uint32_t index, double value) override {
    if (reports.size() < reports.capacity()) reports.push_back({id, index, value});
  }
  std::vector<Report> reports;
};

// A prepared voice at `rate` with blocks of up to `block` frames.
inline std::unique_ptr<StandardVoice> PreparedVoice(double rate, std::uint64_t block = 512,
                                                    std::int32_t id = 3) {
  auto voice = std::make_unique<StandardVoice>();
  voice->voiceId = id;
  voice->Prepare(block, rate);
  return voice;
}

// Renders `frames` frames in blocks of `block` (or until the voice stops playing) and returns the
// left and right channels; frames after the voice stopped stay 0.
struct Rendered {
  std::vector<float> left;
  std::vector<float> right;
  // Frames rendered while the voice played (a multiple of the block but for the last).
  std::uint64_t playedFrames = 0;
};

inline Rendered RenderVoice(StandardVoice& voice, std::uint64_t frames, std::uint64_t block) {
  Rendered out;
  out.left.assign(frames, 0.0f);
  out.right.assign(frames, 0.0f);
  for (std::uint64_t done = 0; done < frames && voice.GetState() == Voice::VoiceImpl::PLAYING;) {
    const std::uint64_t n = std::min(block, frames - done);
    float* channels[2] = {out.left.data() + done, out.right.data() + done};
    AudioBufferView view(channels, 2, n);
    voice.Render(view);
    done += n;
    out.playedFrames = done;
  }
  return out;
}

// Whether the voice's playhead moves `rate` sample frames an output frame (speed times pitch
// ratio when resampled) over the next `frames` frames it renders, by the playhead reports
// (whole sample frames, up to one behind: within one frame).
inline testing::AssertionResult PlaysAt(StandardVoice& voice, double sampleRate, double rate,
                                        std::uint64_t frames = 4800) {
  const double before = voice.GetPlayhead() * sampleRate;
  (void)RenderVoice(voice, frames, frames);
  const double played = (voice.GetPlayhead() * sampleRate - before) / static_cast<double>(frames);
  if (std::fabs(played - rate) <= (1.0 + 1e-9) / static_cast<double>(frames))
    return testing::AssertionSuccess();
  return testing::AssertionFailure() << "played at " << played << ", not " << rate;
}

// The instantaneous frequency (Hz) between consecutive rising zero crossings of x, each at the
// time (seconds) halfway between them.
struct FrequencyPoint {
  double seconds;
  double hz;
};

inline std::vector<FrequencyPoint> ZeroCrossingFrequencies(const std::vector<float>& x,
                                                           double rate) {
  std::vector<FrequencyPoint> points;
  double previous = -1.0;
  for (std::size_t i = 1; i < x.size(); ++i) {
    if (x[i - 1] < 0.0f && x[i] >= 0.0f) {
      const double at = static_cast<double>(i - 1) +
                        static_cast<double>(-x[i - 1]) / static_cast<double>(x[i] - x[i - 1]);
      if (previous >= 0.0) points.push_back({(at + previous) / 2.0 / rate, rate / (at - previous)});
      previous = at;
    }
  }
  return points;
}

// The frequency (Hz) of the strongest tone within guess ± span: the shared peak search.
using corvane::test::PeakFrequency;

}  // namespace corvane::audio::test
