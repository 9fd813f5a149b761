#include "corvane/audio/sampler/audio_cache_source.h"

#include <algorithm>
#include <cmath>

#include "corvane/audio/frame_limits.h"
#include "corvane/audio/signal/resampler.h"

namespace corvane::audio {
namespace {

// Frames of output a resampled chunk may have at step g: its input span (|g| per frame) and the
// kernel's 10 frames of margin on each side fit in the input block.
constexpr double kChunkSpan = 1002.0;

void Reverse(const AudioBufferView& view) {
  for (std::uint64_t c = 0; c < view.GetNumChannels(); ++c) {
    float* p = view.GetChannel(c);
    std::reverse(p, p + view.GetNumFrames());
  }
}

}  // namespace

AudioCacheSource::AudioCacheSource() : crossfade_(2, kInputBlockFrames) {}

void AudioCacheSource::Prepare(std::uint64_t maxFrames, double outputSampleRate) {
  outputSampleRate_ = outputSampleRate;
  maxFrames_ = maxFrames;
  crossfade_.Allocate(2, std::max(kInputBlockFrames, maxFrames));
  reader_.positions.assign(maxFrames, 0.0);
}

void AudioCacheSource::SetSample(const std::shared_ptr<AudioCacheSample>& sample) {
  sample_ = sample;
  position_ = 0;
  reader_.position = 0.0;
  reader_.lapped = false;
}

void AudioCacheSource::SetPosition(double seconds) {
  if (!sample_) return;
  position_ = TruncateFrames(seconds * sample_->GetSampleRate());
  reader_.position = static_cast<double>(position_);
  reader_.lapped = false;
}

double AudioCacheSource::GetPosition() const {
  if (!sample_) return 0.0;
  const double rate = sample_->GetSampleRate();
  return rate == 0.0 ? 0.0 : static_cast<double>(position_) / rate;
}

void AudioCacheSource::SetSpeed(double speed) {
  previousSpeed_ = speed_;
  speed_ = speed;
}

double AudioCacheSource::GetPlaybackRate() const { return std::fabs(speed_) * pitchRatio_; }

void AudioCacheSource::SetLoop(std::int64_t start, std::int64_t end) {
  loopStart_ = std::clamp(start, -kMaxFrames, kMaxFrames);
  loopEnd_ = std::clamp(end, -kMaxFrames, kMaxFrames);
}

void AudioCacheSource::SetCrossfade(std::int64_t length, int type) {
  crossfadeLength_ = std::clamp(length, -kMaxFrames, kMaxFrames);
  crossfadeType_ = type;
}

std::int64_t AudioCacheSource::SampleLength() const {
  return sample_ ? sample_->GetNumFrames() : 0;
}

void AudioCacheSource::ReleaseLoop() {
  if (!sample_) {
    loopStart_ = loopEnd_ = -1;
    return;
  }
  const bool reverse = speed_ * pitchRatio_ < 0.0;
  const std::int64_t length = SampleLength();
  const std::int64_t distance =
      (reverse ? length - loopStart_ : loopEnd_) - (reverse ? length - position_ : position_);
  if (distance < 1 || distance > crossfadeLength_) {
    loopStart_ = loopEnd_ = -1;
  } else {
    loopRelease_ = true;  // inside the crossfade: wrap once more, then end
  }
}

void AudioCacheSource::Render(const AudioBufferView& view) {
  AudioBufferView out = view;
  if (!sample_ || maxFrames_ == 0) {
    out.Clear();
    return;
  }
  const double step = sample_->GetSampleRate() / outputSampleRate_ * speed_ * pitchRatio_;
  if (step == 0.0 || std::isnan(step)) {
    out.Clear();
    return;
  }
  // A block longer than prepared is rendered in pieces of the prepared size, so that the
  // positions and the crossfade scratch always suffice.
  const std::uint64_t frames = out.GetNumFrames();
  for (std::uint64_t done = 0; done < frames;) {
    const std::uint64_t piece = std::min(maxFrames_, frames - done);
    RenderPiece(AudioBufferView::FrameRange(out, done, piece), step);
    done += piece;
  }
}

void AudioCacheSource::RenderPiece(const AudioBufferView& view, double step) {
  if (std::fabs(step) == 1.0) {
    position_ = ReadLooped(view, position_, step < 0.0);
    if (IsLoopActive()) {
      const auto length = static_cast<double>(loopEnd_ - loopStart_);
      bool wrapped = false;
      if (step > 0.0 && position_ >= loopEnd_) {
        position_ = static_cast<std::int64_t>(
            std::fmod(static_cast<double>(position_ - loopEnd_), length) + loopStart_);
        wrapped = true;
      } else if (step < 0.0 && position_ <= loopStart_) {
        position_ = static_cast<std::int64_t>(
            loopEnd_ - std::fmod(static_cast<double>(loopStart_ - position_), length));
        wrapped = true;
      }
      // A piece that ended right at the loop end wraps here rather than in the next read: a
      // release counts this wrap as its last, as that read would have.
      if (wrapped) EndLoopIfReleased();
    }
    reader_.position = static_cast<double>(position_);
    reader_.lapped = false;
    return;
  }

  const double g = std::clamp(step, -kMaximumStep, kMaximumStep);
  // Worked in double and limited to what is left before it becomes a count: no conversion of a
  // value out of range, and never more frames than the positions hold.
  const double chunk = std::floor(kChunkSpan / std::fabs(g));
  const std::uint64_t frames = view.GetNumFrames();
  for (std::uint64_t done = 0; done < frames;) {
    const auto m = static_cast<std::uint64_t>(std::min(chunk, static_cast<double>(frames - done)));
    done += ReadChunk(AudioBufferView::FrameRange(view, done, m), g);
  }
  position_ = TruncateFrames(reader_.position);
}

bool AudioCacheSource::WrapIntoLoop(double& p, double step) const {
  if (!IsLoopActive()) return false;
  const auto start = static_cast<double>(loopStart_);
  const auto end = static_cast<double>(loopEnd_);
  if (step >= 0.0 && p >= end) {
    p = std::fmod(p - end, end - start) + start;
    return true;
  }
  if (step < 0.0 && p <= start) {
    p = end - std::fmod(start - p, end - start);
    return true;
  }
  return false;
}

void AudioCacheSource::EndLoopIfReleased() {
  if (!loopRelease_) return;
  loopRelease_ = false;
  loopStart_ = loopEnd_ = -1;
}

void AudioCacheSource::Wrapped() {
  reader_.lapped = true;
  EndLoopIfReleased();
}

std::uint64_t AudioCacheSource::ReadChunk(const AudioBufferView& view, double step) {
  double p = reader_.position;
  // A position already past the loop's far end (set there, or wrapped onto it by rounding)
  // wraps before anything is read.
  if (WrapIntoLoop(p, step)) Wrapped();
  // The chunk ends at the frame whose successor crosses the loop's far end, and that position is
  // wrapped at once: every position is then the same sum whatever the host's blocks, and every
  // frame's kernel reads the same frames.
  const double first = p;
  const std::uint64_t m = view.GetNumFrames();
  double* rel = reader_.positions.data();
  std::uint64_t n = 0;
  bool wrapped = false;
  std::int64_t base = 0;
  std::int64_t top = 0;
  if (step >= 0.0) {
    const double d = std::floor(p);
    base = static_cast<std::int64_t>(d) - 10;
    while (n < m && !wrapped) {
      rel[n++] = p - static_cast<double>(base);
      p += step;
      wrapped = WrapIntoLoop(p, step);
    }
    top = static_cast<std::int64_t>(d) + static_cast<std::int64_t>(std::ceil(rel[n - 1]));
  } else {
    top = static_cast<std::int64_t>(std::ceil(p)) + 10;
    while (n < m && !wrapped) {
      rel[n++] = p;
      p += step;
      wrapped = WrapIntoLoop(p, step);
    }
    base = static_cast<std::int64_t>(std::floor(rel[n - 1])) - 10;
    // The block holds frames top − 1, top − 2, …: output frame i, at position P_i, is read at
    // index top − P_i, so that every frame is centred on its own position.
    for (std::uint64_t i = 0; i < n; ++i) rel[i] = static_cast<double>(top) - rel[i];
  }
  reader_.position = p;

  const auto count = static_cast<std::uint64_t>(
      std::min<std::int64_t>(static_cast<std::int64_t>(kInputBlockFrames), top - base + 1));
  const AudioBufferView block =
      AudioBufferView::FrameRange(AudioBufferView(reader_.input), 0, count);
  // Just after a wrap the kernel reaches back over it: it reads the looped audio (the loop's last
  // frames, crossfade included) as it did before the wrap, not the frames outside the loop. The
  // block then begins at the frame of the loop that its first frame stands for.
  const std::int64_t loopLength = loopEnd_ - loopStart_;
  const bool lapped = reader_.lapped && IsLoopActive() &&
                      (step >= 0.0 ? base < loopStart_ && first >= loopStart_
                                   : top > loopEnd_ && first <= loopEnd_);
  reader_.lapped = lapped;
  const auto inLoop = [&](std::int64_t frame, std::int64_t from) {
    return from + ((frame - from) % loopLength + loopLength) % loopLength;
  };
  // The block reads on past the last position by the kernel's margin: a pending release ends the
  // loop only where the position itself wraps, below, not where the block does.
  if (step >= 0.0) {
    ReadThroughLoop(block, lapped ? inLoop(base, loopStart_) : base, false, false);
  } else {
    ReadThroughLoop(block, lapped ? loopEnd_ - inLoop(loopEnd_ - top, 0) : top, true, false);
  }
  Resampler::Process(block, AudioBufferView::FrameRange(view, 0, n), rel, step);
  if (wrapped) Wrapped();
  return n;
}

std::int64_t AudioCacheSource::ReadLooped(const AudioBufferView& view, std::int64_t start,
                                          bool reverse) {
  return ReadThroughLoop(view, start, reverse, true);
}

std::int64_t AudioCacheSource::ReadThroughLoop(const AudioBufferView& view, std::int64_t start,
                                               bool reverse, bool releaseAtWrap) {
  const std::int64_t length = SampleLength();
  const auto n = static_cast<std::int64_t>(view.GetNumFrames());
  // Playing-direction coordinates: backwards, frame y of the playing order is frame L − 1 − y.
  std::int64_t x = reverse ? length - start : start;
  const std::int64_t s = reverse ? length - loopEnd_ : loopStart_;
  const std::int64_t e = reverse ? length - loopStart_ : loopEnd_;
  const std::int64_t loopLength = e - s;
  bool active = loopLength > 0;
  const std::int64_t fade = crossfadeLength_;
  const auto scratchFrames = static_cast<std::int64_t>(crossfade_.GetNumFrames());
  // The view's frame just after the last whole lap read into it, if any.
  std::int64_t lapEnd = -1;

  for (std::int64_t h = 0; h < n;) {
    if (active && x >= e) {
      x = s + (x - e) % loopLength;
      if (releaseAtWrap && loopRelease_) {
        EndLoopIfReleased();
        active = false;
      }
    }
    const std::int64_t l = active ? std::min(n - h, e - x) : n - h;
    const bool wholeLap = active && x == s && l == loopLength;
    if (wholeLap && h == lapEnd && !(releaseAtWrap && loopRelease_)) {
      // The lap just read comes again, frame for frame: a short loop is copied on from it, every
      // whole lap left at once, rather than read a lap at a time.
      const std::int64_t laps = (n - h) / loopLength;
      const std::int64_t count = laps * loopLength;
      for (std::uint64_t c = 0; c < view.GetNumChannels(); ++c) {
        float* frames = view.GetChannel(c) + h;
        for (std::int64_t i = 0; i < count; ++i) frames[i] = frames[i - loopLength];
      }
      h += count;
      lapEnd = h;
      x = e;
      continue;
    }
    const AudioBufferView part = AudioBufferView::FrameRange(view, static_cast<std::uint64_t>(h),
                                                             static_cast<std::uint64_t>(l));
    ReadFrames(part, reverse ? length - l - x : x);

    if (fade > 0 && active) {
      const std::int64_t v = std::max(e - fade, x);
      const std::int64_t w = x + l;
      if (v < w) {
        const std::int64_t k = std::min(w - v, scratchFrames);
        const std::int64_t from = reverse ? length - (v - loopLength) - k : v - loopLength;
        const AudioBufferView scratch = AudioBufferView::FrameRange(AudioBufferView(crossfade_), 0,
                                                                    static_cast<std::uint64_t>(k));
        ReadFrames(scratch, from);
        const std::int64_t offset = reverse ? 0 : v - x;
        const double halfPi = std::acos(-1.0) / 2.0;
        for (std::int64_t i = 0; i < k; ++i) {
          const std::int64_t z = v - (e - fade) + i;  // 0 at the zone's first frame
          // A one-frame zone is its own last frame: it is wholly the audio before the loop start.
          const double K =
              fade > 1 ? 1.0 - static_cast<double>(z) / static_cast<double>(fade - 1) : 0.0;
          double gainIn = 1.0;
          double gainOut = 0.0;
          if (crossfadeType_ == EQUAL_POWER) {
            gainIn = std::cos(K * halfPi);
            gainOut = std::sin(K * halfPi);
          } else if (crossfadeType_ == LINEAR) {
            gainOut = K;
            gainIn = 1.0 - K;
          }
          const std::int64_t j = reverse ? k - 1 - i : i;
          for (std::uint64_t c = 0; c < 2 && c < part.GetNumChannels(); ++c) {
            float& sample = part.GetChannel(c)[offset + j];
            sample = static_cast<float>(gainIn) * scratch.GetChannel(c)[j] +
                     static_cast<float>(gainOut) * sample;
          }
        }
      }
    }
    if (reverse) Reverse(part);
    h += l;
    x += l;
    if (wholeLap) lapEnd = h;
  }
  return reverse ? length - x : x;
}

void AudioCacheSource::ReadFrames(const AudioBufferView& view, std::int64_t first) const {
  AudioBufferView out = view;
  const std::int64_t length = SampleLength();
  const auto n = static_cast<std::int64_t>(out.GetNumFrames());
  const std::int64_t low = std::max<std::int64_t>(first, 0);
  const std::int64_t high = std::min(first + n, length);
  if (low >= high) {
    out.Clear();
    return;
  }
  if (low > first) out.Clear(0, static_cast<std::uint64_t>(low - first));
  if (high < first + n) {
    out.Clear(static_cast<std::uint64_t>(high - first),
              static_cast<std::uint64_t>(first + n - high));
  }
  AudioBufferView valid = AudioBufferView::FrameRange(out, static_cast<std::uint64_t>(low - first),
                                                      static_cast<std::uint64_t>(high - low));
  const std::uint64_t copied =
      sample_->GetAudioCache()->GetAudioChunkCache().Read(static_cast<std::uint64_t>(low), valid);
  if (copied < static_cast<std::uint64_t>(high - low)) out.Clear();
}

}  // namespace corvane::audio
