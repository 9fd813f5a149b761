/*
 * Builds the audio files the decoder tests read, and the reference samples to compare with. Intact
 * files come from sox, flac, oggenc or libFLAC; the flac tool supplies reference samples.
 * DamageFlac joins these parts: it decodes the intact file, finds its frame borders, flips bytes,
 * and decodes the result again. Other helpers edit file bytes in memory, where a changed Ogg page
 * needs its checksum redone before it is used. ReadBlocks then runs the decoder under test over a
 * range.
 */
#include "decoder_fixtures.h"

#include <FLAC/stream_decoder.h>
#include <FLAC/stream_encoder.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <sstream>

#include "corvane/audio/audio_buffer.h"
#include "support/temp_dir.h"

namespace corvane::audio::test {

std::string MakeWav(const std::string& folder, const std::string& name, int channels, int bits,
                    double seconds, int rate) {
  const std::string path = folder + "/" + name;
  std::ostringstream command;
  // -R: the same dither noise on every run.
  command << "sox -R -n -r " << rate << " -c " << channels << " -b " << bits << " " << Quoted(path)
          << " synth " << seconds;
  // One tone per channel, so a channel that lands in the wrong output shows.
  for (int channel = 0; channel < channels; ++channel) command << " sine " << 440 + 110 * channel;
  command << " gain -1 2>/dev/null";
  MustRun(command.str());
  return path;
}

std::string MakeFlac(const std::string& folder, const std::string& name, int channels, int bits,
                     double seconds, const std::string& extraArguments) {
  // The intermediate WAV stays in the folder under the full name plus ".wav", so "a.flac" leaves
  // "a.flac.wav" beside it.
  const std::string wav = MakeWav(folder, name + ".wav", channels, bits, seconds);
  const std::string path = folder + "/" + name;
  MustRun("flac -s -f " + extraArguments + " -o " + Quoted(path) + " " + Quoted(wav) +
          " 2>/dev/null");
  return path;
}

// Encodes exactly the given samples, which a tone generator could not provide. The values must fit
// the bit depth, and their number must be a multiple of the channel count.
std::string EncodeFlac(const std::string& folder, const std::string& name, int channels, int bits,
                       const std::vector<std::int32_t>& interleaved, int blockSize) {
  const std::string path = folder + "/" + name;
  FLAC__StreamEncoder* encoder = FLAC__stream_encoder_new();
  EXPECT_NE(encoder, nullptr);
  // These settings have to precede the init call; libFLAC refuses them afterwards.
  FLAC__stream_encoder_set_channels(encoder, static_cast<unsigned>(channels));
  FLAC__stream_encoder_set_bits_per_sample(encoder, static_cast<unsigned>(bits));
  FLAC__stream_encoder_set_sample_rate(encoder, 44100);
  FLAC__stream_encoder_set_blocksize(encoder, static_cast<unsigned>(blockSize));
  // Depths outside the subset (12, 20 bits and long blocks) need the full format.
  FLAC__stream_encoder_set_streamable_subset(encoder, false);
  EXPECT_EQ(FLAC__stream_encoder_init_file(encoder, path.c_str(), nullptr, nullptr),
            FLAC__STREAM_ENCODER_INIT_STATUS_OK);
  // The count is in frames, not values: 12 interleaved stereo values are 6.
  EXPECT_TRUE(FLAC__stream_encoder_process_interleaved(
      encoder, interleaved.data(), static_cast<unsigned>(interleaved.size() / channels)));
  // Finishing writes out the last, possibly short, block and completes the stream header, so the
  // file is not usable before it.
  EXPECT_TRUE(FLAC__stream_encoder_finish(encoder));
  FLAC__stream_encoder_delete(encoder);
  return path;
}

std::string MakeOgg(const std::string& folder, const std::string& name, int channels,
                    double seconds, const std::string& arguments) {
  const std::string wav = MakeWav(folder, name + ".wav", channels, 16, seconds);
  const std::string path = folder + "/" + name;
  MustRun("oggenc -Q " + arguments + " -o " + Quoted(path) + " " + Quoted(wav) + " 2>/dev/null");
  return path;
}

// Returns interleaved samples at their original integer scale. The unnamed channel count is not
// used.
std::vector<std::int32_t> FlacToolDecode(const std::string& path, int bits, int,
                                         const std::string& extraArguments) {
  const std::string raw = path + ".raw";
  // -F goes on through damaged frames; flac still ends with a failure status then.
  corvane::test::Run("flac -d -s -f " + extraArguments +
                     " --force-raw-format --endian=little --sign=signed -o " + Quoted(raw) + " " +
                     Quoted(path) + " 2>/dev/null");
  const std::string bytes = corvane::test::ReadFile(raw);
  // Rounds the depth up to whole bytes: 12 bits take 2 bytes, 20 and 24 bits take 3.
  const int width = (bits + 7) / 8;
  std::vector<std::int32_t> samples(bytes.size() / width);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    std::uint32_t value = 0;
    for (int b = 0; b < width; ++b) {
      value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i * width + b]))
               << (8 * b);
    }
    const int shift = 32 - 8 * width;  // sign-extend from the stored width
    // Moves the stored sign bit to bit 31 and shifts back arithmetically. With 3 bytes the shift
    // is 8: 0xFFFFFE becomes 0xFFFFFE00 and then -2.
    samples[i] = static_cast<std::int32_t>(value << shift) >> shift;
  }
  return samples;
}

namespace {

struct FrameScan {
  FLAC__StreamDecoder* decoder = nullptr;
  std::vector<std::uint64_t> offsets;
};

FLAC__StreamDecoderWriteStatus ScanWrite(const FLAC__StreamDecoder* decoder, const FLAC__Frame*,
                                         const FLAC__int32* const[], void* data) {
  // By the time of this callback the frame has been read completely, so the position is its end
  // and also the start of the next one.
  FLAC__uint64 position = 0;
  FLAC__stream_decoder_get_decode_position(decoder, &position);
  static_cast<FrameScan*>(data)->offsets.push_back(position);
  return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

// libFLAC does not accept a null error callback, so an empty one is passed.
void ScanError(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {}

}  // namespace

// Gives one offset more than there are frames: the start of the first, then the end of each.
// Consecutive entries therefore enclose one frame.
std::vector<std::uint64_t> FlacFrameOffsets(const std::string& path) {
  FrameScan scan;
  scan.decoder = FLAC__stream_decoder_new();
  EXPECT_EQ(FLAC__stream_decoder_init_file(scan.decoder, path.c_str(), &ScanWrite, nullptr,
                                           &ScanError, &scan),
            FLAC__STREAM_DECODER_INIT_STATUS_OK);
  EXPECT_TRUE(FLAC__stream_decoder_process_until_end_of_metadata(scan.decoder));
  FLAC__uint64 position = 0;
  FLAC__stream_decoder_get_decode_position(scan.decoder, &position);
  // After the metadata the decoder stands at the first frame, and this must be stored before the
  // callbacks append the frame ends.
  scan.offsets.push_back(position);
  EXPECT_TRUE(FLAC__stream_decoder_process_until_end_of_stream(scan.decoder));
  FLAC__stream_decoder_delete(scan.decoder);
  return scan.offsets;
}

// Damages the bytes from byte up to, but not including, byte + count, cut off at the end of the
// file. A nonzero mask is applied to each of them; a zero mask means random changes, repeatable
// through the seed.
DamagedFlac DamageFlac(const std::string& path, const std::string& damagedPath, int channels,
                       int bits, std::uint64_t blockSize, std::uint64_t byte, std::uint64_t count,
                       unsigned char mask, unsigned seed) {
  DamagedFlac damaged;
  damaged.path = damagedPath;
  damaged.channels = channels;
  damaged.bits = bits;
  damaged.blockSize = blockSize;
  damaged.clean = FlacToolDecode(path, bits, channels);
  damaged.length = damaged.clean.size() / static_cast<std::size_t>(channels);
  // The borders are taken from the intact file, since damage could hide frames from the scan.
  const std::vector<std::uint64_t> offsets = FlacFrameOffsets(path);
  std::string bytes = corvane::test::ReadFile(path);
  std::mt19937 random(seed);
  for (std::uint64_t k = byte; k < byte + count && k < bytes.size(); ++k) {
    // The random value lies between 1 and 255, never 0, so the XOR changes every byte it touches.
    const auto flip = mask != 0 ? mask : static_cast<unsigned char>(1 + random() % 255);
    bytes[k] = static_cast<char>(bytes[k] ^ flip);
  }
  corvane::test::WriteFile(damagedPath, bytes);
  // The last offset is the file's size.
  for (std::size_t frame = 0; frame + 1 < offsets.size(); ++frame) {
    // Two half-open ranges overlap when each starts before the other ends. For frames 1000 to 1500
    // and 1500 to 2000, damage at byte 1499 with count 2 marks both.
    damaged.damagedBlocks.push_back(offsets[frame] < byte + count && byte < offsets[frame + 1]);
  }
  damaged.recovered = FlacToolDecode(damagedPath, bits, channels, "-F");
  return damaged;
}

// Overwrites a field of bitCount bits, highest bit first, and leaves neighbouring bits alone.
// Offsets count from the start of the STREAMINFO data, which must be the first block.
void PatchStreamInfo(std::string& bytes, int bitOffset, int bitCount, std::uint64_t value) {
  constexpr std::size_t kData = 8;  // "fLaC" and the block header
  for (int i = 0; i < bitCount; ++i) {
    const int bit = bitOffset + i;
    const bool set = ((value >> (bitCount - 1 - i)) & 1u) != 0;
    // Bit 83, for example, lies in byte 8 + 10 = 18, under the mask 0x80 >> 3 = 0x10.
    auto& byte = reinterpret_cast<unsigned char&>(bytes[kData + bit / 8]);
    const unsigned char mask = static_cast<unsigned char>(0x80u >> (bit % 8));
    byte = set ? static_cast<unsigned char>(byte | mask) : static_cast<unsigned char>(byte & ~mask);
  }
}

std::vector<std::size_t> OggPages(const std::string& bytes) {
  std::vector<std::size_t> pages;
  std::size_t offset = 0;
  while (offset + 27 <= bytes.size() && bytes.compare(offset, 4, "OggS") == 0) {
    pages.push_back(offset);
    const auto segments = static_cast<unsigned char>(bytes[offset + 26]);
    // A page is its 27-byte header, a table with one length byte per segment, and the segments'
    // data. One segment of 30 bytes makes 27 + 1 + 30 = 58.
    std::size_t size = 27 + segments;
    for (unsigned s = 0; s < segments; ++s)
      size += static_cast<unsigned char>(bytes[offset + 27 + s]);
    offset += size;
  }
  return pages;
}

void FixOggChecksum(std::string& bytes, std::size_t page) {
  const auto segments = static_cast<unsigned char>(bytes[page + 26]);
  std::size_t size = 27 + segments;
  for (unsigned s = 0; s < segments; ++s) size += static_cast<unsigned char>(bytes[page + 27 + s]);
  // The checksum covers its own field as zeros, so the old value must be cleared before the sum is
  // taken.
  std::memset(&bytes[page + 22], 0, 4);
  // Ogg's CRC-32: polynomial 0x04c11db7, not reflected, initial value 0.
  std::uint32_t crc = 0;
  for (std::size_t i = 0; i < size; ++i) {
    crc ^= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[page + i])) << 24;
    for (int b = 0; b < 8; ++b) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04c11db7u : crc << 1;
  }
  // The field is stored low byte first.
  for (int b = 0; b < 4; ++b) bytes[page + 22 + b] = static_cast<char>((crc >> (8 * b)) & 0xff);
}

// Reads frames in steps of at most block, which must not be 0 or the loop would not advance.
// Asking for 1000 frames in blocks of 333 makes reads of 333, 333, 333 and 1.
Decoded ReadBlocks(AudioDecoder& decoder, std::uint64_t start, std::uint64_t frames,
                   std::uint64_t block) {
  Decoded decoded;
  decoded.left.resize(frames);
  decoded.right.resize(frames);
  AudioBuffer buffer(2, block);
  for (std::uint64_t done = 0; done < frames;) {
    const std::uint64_t count = std::min(block, frames - done);
    const AudioBufferView view = AudioBufferView::FrameRange(AudioBufferView(buffer), 0, count);
    // A failed read is counted but its frames are copied all the same, so index k in the result
    // still belongs to frame start + k.
    if (!decoder.Read(static_cast<std::int64_t>(start + done), view)) ++decoded.failedReads;
    std::copy(view.GetChannel(0), view.GetChannel(0) + count, decoded.left.begin() + done);
    std::copy(view.GetChannel(1), view.GetChannel(1) + count, decoded.right.begin() + done);
    done += count;
  }
  return decoded;
}

}  // namespace corvane::audio::test
