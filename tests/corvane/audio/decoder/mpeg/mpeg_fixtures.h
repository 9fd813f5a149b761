#pragma once
// MPEG audio files made in a test by sox and lame, the reference tools' view of them, and byte
// helpers for damaging files.

#include <cstdint>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace corvane::audio::mp3::test {

// A sox-made WAV: two tones at the given rate and channel count, `seconds` long.
std::string MakeWav(const corvane::test::TempDir& dir, const std::string& name, int rate,
                    int channels, double seconds);
// lame with the given arguments on a WAV; empty when lame failed.
std::string Lame(const corvane::test::TempDir& dir, const std::string& wav, const std::string& args,
                 const std::string& name);
// What ffprobe reports of a file's first audio stream: the frames its demuxer reads (packets:
// its decoder's frame count drops trailing frames of encoder padding) and where the first lies;
// frames -1 on failure. ffprobe passes over an info frame.
struct ProbeResult {
  int frames = -1;
  std::int64_t firstFrameOffset = -1;
  int sampleRate = 0;
  int channels = 0;
};
ProbeResult Ffprobe(const corvane::test::TempDir& dir, const std::string& path);

std::vector<std::uint8_t> ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes);
std::vector<std::uint8_t> RandomBytes(std::size_t count, std::uint32_t seed);

// An ID3v2 tag of the given version (3 or 4) holding one APIC frame of pictureBytes bytes, with a
// footer when asked (version 4 only).
std::vector<std::uint8_t> MakeId3v2Tag(int version, std::size_t pictureBytes, bool footer);

}  // namespace corvane::audio::mp3::test
