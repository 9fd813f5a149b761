/*
 * Walks a stream from header to header and derives its format from the frames it counts. Scan
 * first passes over leading ID3v2 tags, then records each whole frame's offset and tallies its
 * properties. After the walk the majority of each tally becomes the reported format, so a few
 * stray frames of another kind do not change it.
 */
#include "corvane/audio/decoder/mpeg/stream_scan.h"

#include "corvane/audio/decoder/mpeg/block_reader.h"
#include "corvane/audio/decoder/mpeg/header_word.h"

namespace corvane::audio::mp3 {
namespace {

// The index of the largest count; ties go to the lower index.
template <int N>
int MostFrequent(const int (&counts)[N]) {
  int best = 0;
  for (int i = 1; i < N; ++i) {
    if (counts[i] > counts[best]) best = i;
  }
  return best;
}

}  // namespace

std::int64_t StreamScan::Id3v2TagEnd(const std::uint8_t (&bytes)[10]) {
  if (bytes[0] != 'I' || bytes[1] != 'D' || bytes[2] != '3') return 0;
  // Each size byte carries 7 bits: 0, 0, 2, 1 means 2 x 128 + 1 = 257, so the tag ends at 267.
  const std::int64_t size = (std::int64_t{bytes[6] & 0x7f} << 21) |
                            (std::int64_t{bytes[7] & 0x7f} << 14) |
                            (std::int64_t{bytes[8] & 0x7f} << 7) | std::int64_t{bytes[9] & 0x7f};
  std::int64_t end = size + 10;
  const int version = (bytes[3] << 8) | bytes[4];
  if (version >= 0x0300 && (bytes[5] & 0x10) != 0) end += 10;
  return end;
}

void StreamScan::Clear() { *this = StreamScan(); }

void StreamScan::Scan(Mp3Stream& stream) {
  Clear();
  if (!stream.IsOpen()) return;
  BlockReader reader(stream);
  std::uint8_t tag[10];
  // A stream shorter than 10 bytes leaves the start at 0.
  if (reader.Peek(0, 10, tag)) audioStart_ = Id3v2TagEnd(tag);

  const std::int64_t length = reader.Length();
  // Some taggers put a second tag in front of the first. The search for frames gives up after a
  // mebibyte without one, so further whole tags are passed over here, whatever their pictures.
  std::int64_t position = audioStart_;
  while (reader.Peek(position, 10, tag)) {
    const std::int64_t tagEnd = Id3v2TagEnd(tag);
    if (tagEnd == 0) break;
    // A recognised tag is at least 10 bytes long, so the loop advances. audioStart_ still marks
    // the end of the first tag alone.
    position += tagEnd;
  }
  while (position + 4 <= length) {
    std::uint32_t word = 0;
    // The third argument tells the search whether a frame has been counted already.
    const std::int64_t offset = FindAcceptedHeader(reader, position, !frameOffsets_.empty(), word);
    if (offset < 0) break;
    const std::int64_t end = offset + HeaderFrameSize(word);
    if (end > length) break;  // a last frame cut short is not counted
    const int layer = HeaderLayer(word);
    const int mode = HeaderMode(word);
    ++layerFrames_[layer - 1];
    ++rateFrames_[HeaderSampleRateIndex(word)];
    ++versionFrames_[HeaderVersion(word)];
    ++modeFrames_[mode];
    if (mode == 3) {
      ++singleChannelFrames_;
    } else {
      ++otherFrames_;
    }
    bitRateSum_ += HeaderBitRate(word);
    frameOffsets_.push_back(offset);
    position = end;
  }

  const int frames = static_cast<int>(frameOffsets_.size());
  if (frames == 0) {
    // Clear would also drop the end of the tag, which is still reported when no frame was found.
    const std::int64_t start = audioStart_;
    Clear();
    audioStart_ = start;
    return;
  }
  sampleRateIndex_ = MostFrequent(rateFrames_);
  // A tie counts as MPEG-2 here, and as a single channel two lines below.
  version_ = versionFrames_[1] > versionFrames_[0] ? 1 : 0;
  mode_ = MostFrequent(modeFrames_);
  channels_ = otherFrames_ > singleChannelFrames_ ? 2 : 1;
  sampleRate_ = SampleRateOf(version_, sampleRateIndex_);
  // This is the plain mean over frames, each weighing the same.
  averageBitRate_ = bitRateSum_ / frames;
  const int layerI = layerFrames_[0];
  const int layerII = layerFrames_[1];
  const int layerIII = layerFrames_[2];
  // Layer III wins a tie it takes part in, and Layer II wins one with Layer I: counts of 5, 5 and
  // 3 give layer 2.
  if (layerI > layerII && layerI > layerIII) {
    layer_ = 1;
  } else if (layerII > layerIII && layerI <= layerII) {
    layer_ = 2;
  } else {
    layer_ = 3;
  }
  samplesPerFrame_ = mp3::SamplesPerFrame(version_, layer_);
  // Widening before the product keeps long streams from overflowing an int.
  lengthInFrames_ = static_cast<std::int64_t>(samplesPerFrame_) * frames;
}

}  // namespace corvane::audio::mp3
