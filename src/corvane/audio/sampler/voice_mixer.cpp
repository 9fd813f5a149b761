/*
 * Mixes the playing voices into one multichannel view and keeps its silent mask in step with what
 * was written. Process cuts a long block into pieces that fit the scratch buffer, and ProcessPiece
 * renders the voices, clears the channels left over and applies the mute fade to the sum. Prepare
 * must come first: until it has set a block size, the output is just cleared.
 */
#include "corvane/audio/sampler/voice_mixer.h"

#include <algorithm>

namespace corvane::audio {
namespace {

// A mask of count bits starting at bit first: Bits(2, 3) is 7 << 2 = 28, channels 2 to 4. The two
// guards are needed because shifting a 64-bit value by 64 or more is undefined.
std::uint64_t Bits(std::uint64_t first, std::uint64_t count) {
  const std::uint64_t low = count >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << count) - 1;
  return first >= 64 ? 0 : low << first;
}

}  // namespace

VoiceMixer::VoiceMixer(std::int32_t numOutputChannels, std::vector<Voice*> voices)
    : voices_(std::move(voices)), numOutputChannels_(std::max(numOutputChannels, 0)) {}

void VoiceMixer::Prepare(std::uint64_t maxFrames, double sampleRate) {
  scratch_.Allocate(static_cast<std::uint64_t>(numOutputChannels_), maxFrames);
  scratchView_ = AudioBufferView(scratch_);
  maxFrames_ = maxFrames;
  fade_.SetSampleRate(sampleRate);
  fade_.Stop();
  // From the level it stands at, so that the first mute after Prepare fades rather than cuts.
  fade_.SetCurrentGain(muted_ ? 0.0 : 1.0);
  fade_.SetEndGain(muted_ ? 0.0 : 1.0);
}

void VoiceMixer::Reset() { fade_.Stop(); }

void VoiceMixer::SetMuted(bool muted) {
  muted_ = muted;
  fade_.Stop();
  // Starting from the present gain avoids a jump when a fade is reversed halfway: unmuting at 0.4
  // rises from 0.4.
  fade_.StartByDuration(kMuteFadeSeconds, fade_.GetCurrentGain(), muted ? 0.0 : 1.0);
}

void VoiceMixer::Process(AudioBufferView& view) {
  // Once the fade out has ended, voices are not rendered at all, so they stand still until
  // unmuted.
  if (muted_ && !fade_.IsRunning()) {
    view.Clear();
    return;
  }
  // With a piece size of 0 the loop below would never advance.
  if (maxFrames_ == 0) {
    view.Clear();
    return;
  }
  if (view.GetNumFrames() <= maxFrames_) {
    if (view.GetNumFrames() > 0) ProcessPiece(view);
    return;
  }
  std::uint64_t silent = view.GetSilentMask();
  for (std::uint64_t first = 0; first < view.GetNumFrames(); first += maxFrames_) {
    AudioBufferView piece = AudioBufferView::FrameRange(view, first, maxFrames_);
    ProcessPiece(piece);
    // A channel is silent over the whole block only when it is silent in every piece.
    silent = first == 0 ? piece.GetSilentMask() : (silent & piece.GetSilentMask());
  }
  view.SetSilentMask(silent);
}

void VoiceMixer::ProcessPiece(AudioBufferView& view) {
  const std::uint64_t channels = view.GetNumChannels();
  const std::uint64_t frames = view.GetNumFrames();
  std::uint64_t touched = 0;
  std::uint64_t silent = view.GetSilentMask();
  const AudioBufferView& scratch = scratchView_;

  for (Voice* voice : voices_) {
    Voice::VoiceImpl* implementation = voice->GetImplementation();
    // The state is read anew for each piece, so a voice that ends in one piece is skipped in the
    // next.
    if (implementation == nullptr || implementation->GetState() != Voice::VoiceImpl::PLAYING)
      continue;
    const OutputChannels& output = voice->GetOutputChannels();
    const std::int64_t firstChannel = output.firstChannel;
    const std::int64_t count = std::max<std::int32_t>(output.numChannels, 0);
    const std::uint64_t scratchChannels =
        std::min<std::uint64_t>(scratch.GetNumChannels(), static_cast<std::uint64_t>(count));
    AudioBufferView into = AudioBufferView::ChannelRange(
        AudioBufferView::FrameRange(scratch, 0, std::min(frames, scratch.GetNumFrames())), 0,
        scratchChannels);
    into.SetSilentMask(0);

    if (firstChannel < 0 || static_cast<std::uint64_t>(firstChannel + count) > channels) {
      // A pair beyond the view (more buses than the host gave): it plays on, but is not heard.
      voice->Render(into);
      continue;
    }
    const auto first = static_cast<std::uint64_t>(firstChannel);
    const auto n = static_cast<std::uint64_t>(count);
    AudioBufferView range = AudioBufferView::ChannelRange(view, first, n);
    // Only the first channel's bit is tested, which relies on voice ranges being either identical
    // or apart.
    if ((touched & Bits(first, 1)) == 0) {
      range.SetSilentMask(0);
      voice->Render(range);
      touched |= Bits(first, n);
      // The range's mask counts from its own first channel, so it is shifted into place: for
      // channels 2 and 3, a mask of 2 becomes 8, marking channel 3.
      silent = (silent & ~Bits(first, n)) | ((range.GetSilentMask() & Bits(0, n)) << first);
    } else {
      voice->Render(into);
      range.AddFrom(into);
      // After adding, a channel stays silent only if it was silent before and the range still
      // marks it so.
      silent &= ~Bits(first, n) | ((range.GetSilentMask() & Bits(0, n)) << first);
    }
  }

  // Runs of channels no voice touched: cleared and marked silent (those the view already marks
  // silent hold zeros and are left as they are).
  const std::uint64_t keep = touched | view.GetSilentMask();
  // When no channel needs clearing, c starts at the end and the scan is skipped.
  std::uint64_t c = (keep & Bits(0, channels)) == Bits(0, channels) ? channels : 0;
  while (c < channels) {
    if ((keep & Bits(c, 1)) != 0) {
      ++c;
      continue;
    }
    std::uint64_t end = c;
    while (end < channels && (keep & Bits(end, 1)) == 0) ++end;
    // With voices on channels 0 and 1 of 6 and no silent marks, this clears channels 2 to 5 in one
    // call.
    AudioBufferView::ChannelRange(view, c, end - c).Clear();
    silent |= Bits(c, end - c);
    c = end;
  }
  view.SetSilentMask(silent);

  if (fade_.IsRunning()) fade_.Apply(view, 0, frames);
}

}  // namespace corvane::audio
