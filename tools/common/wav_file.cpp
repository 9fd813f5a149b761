/*
 * Builds a 58-byte header in memory, then writes it and the samples as little-endian bytes on any
 * host. The size check comes before the file is opened, so samples that do not fit leave an
 * existing file untouched.
 */
#include "common/wav_file.h"

#include <cstring>
#include <fstream>

namespace corvane::tools {
namespace {

// Lowest byte first: 44100 (0xAC44) in 4 bytes gives 44 AC 00 00.
void PutLittleEndian(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

}  // namespace

bool WriteFloatWav(const std::string& path, const std::vector<float>& interleaved,
                   std::uint32_t channels, std::uint32_t rate) {
  const std::uint64_t dataBytes = interleaved.size() * sizeof(float);
  if (dataBytes > kMaxWavDataBytes) return false;
  std::string header;
  header += "RIFF";
  // "WAVE", the fmt, fact and data headers with their contents make 50 bytes; one stereo frame
  // adds 8, giving 58.
  PutLittleEndian(header, 4 + 26 + 12 + 8 + dataBytes, 4);
  header += "WAVEfmt ";
  PutLittleEndian(header, 18, 4);
  PutLittleEndian(header, 3, 2);  // IEEE float
  PutLittleEndian(header, channels, 2);
  PutLittleEndian(header, rate, 4);
  PutLittleEndian(header, static_cast<std::uint64_t>(rate) * channels * 4, 4);
  PutLittleEndian(header, channels * 4, 2);
  PutLittleEndian(header, 32, 2);
  PutLittleEndian(header, 0, 2);
  header += "fact";
  PutLittleEndian(header, 4, 4);
  PutLittleEndian(header, channels ? interleaved.size() / channels : 0, 4);
  header += "data";
  PutLittleEndian(header, dataBytes, 4);
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!file) return false;
  file.write(header.data(), static_cast<std::streamsize>(header.size()));
  std::string bytes;
  bytes.reserve(dataBytes);
  for (float v : interleaved) {
    std::uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    PutLittleEndian(bytes, bits, 4);
  }
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Flushing brings out failures of buffered writes, and an earlier failed write also leaves the
  // stream false.
  return static_cast<bool>(file.flush());
}

}  // namespace corvane::tools
