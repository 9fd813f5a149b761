#pragma once
// What the key analysis tests share: raw float files, the numpy model beside the tests, and
// chord progressions written as MIDI and rendered by fluidsynth.

#include <cstdint>
#include <string>
#include <vector>

#include "corvane/musical_theory/key.h"

namespace corvane::analysis::test {

// Interleaved little-endian floats of a raw file; empty when it cannot be read.
std::vector<float> ReadFloats(const std::string& path);
void WriteFloats(const std::string& path, const std::vector<float>& samples);

// Runs a shell command with its standard output in a file and returns that output.
std::string RunForOutput(const std::string& command, const std::string& outputPath);

// What the numpy model answers for one file.
struct OracleResult {
  std::int32_t key = -2;
  double margin = 0.0;  // how clear the answer is: small where rounding could tip it
  std::int64_t frames = -1;
  std::vector<double> bass;
  std::vector<double> treble;
};

// Runs the model on raw interleaved files of one rate and channel count.
std::vector<OracleResult> RunOracle(std::uint32_t sampleRate, std::uint32_t channels,
                                    const std::vector<std::string>& files,
                                    const std::string& outputPath);

// Our analyser's answer and chroma for interleaved samples fed in blocks of blockFrames.
struct AnalysisResult {
  musical_theory::Key key = musical_theory::Key::INVALID;
  std::vector<std::vector<float>> chroma;
};
AnalysisResult Analyse(std::uint32_t sampleRate, std::uint32_t channels,
                       const std::vector<float>& interleaved, std::size_t blockFrames);

// A key in mir_eval's form: "C# major", "A minor"; "X" for no key.
std::string MirEvalName(musical_theory::Key key);

// A chord progression of four chords, each a half-second, on the tonic of the given pitch class
// (0 = C): I-IV-V-I in major, i-iv-V-i (harmonic minor) in minor. Each chord is a triad in the bass
// register (D#2 to D3) under the same triad from G3 up.
std::vector<std::vector<int>> Progression(int tonic, bool minor);

// A cadence of four chords, each a half-second, on the tonic of the given pitch class: I-IV-V-I
// in major, i-iv-v-i (natural minor) in minor. The piano plays each triad from G3 up; the bass
// line, one note per chord, plays the roots from D#2 to D3.
struct Cadence {
  std::vector<std::vector<int>> chords;
  std::vector<int> bass;
};
Cadence RootBassCadence(int tonic, bool minor);

// A note of a piece: start and length in ticks (kTicksPerBeat to the half-second beat of 120 BPM),
// MIDI channel, key and velocity.
struct Note {
  std::uint32_t start;
  std::uint32_t length;
  int channel;
  int key;
  int velocity;
};
constexpr std::uint32_t kTicksPerBeat = 480;

// A type-0 MIDI file playing the pieces one after another, each in a slot of slotSeconds (a whole
// number of beats), so piece i starts at slotSeconds × i; channel c plays the General MIDI program
// programs[c].
std::string PiecesMidi(const std::vector<std::vector<Note>>& pieces,
                       const std::vector<int>& programs, double slotSeconds = 3.0);

// The progressions as pieces on the piano, a chord to the beat, each followed by a second of
// silence. With bass lines (one note per chord of each progression), a bass plays them on a
// channel of its own.
std::string ProgressionsMidi(const std::vector<std::vector<std::vector<int>>>& progressions,
                             const std::vector<std::vector<int>>& bassLines = {});
constexpr double kProgressionSeconds = 3.0;

// Renders a MIDI file with fluidsynth and the General MIDI sound font to raw stereo floats.
void RenderMidi(const std::string& midiPath, std::uint32_t sampleRate, const std::string& rawPath);

}  // namespace corvane::analysis::test
