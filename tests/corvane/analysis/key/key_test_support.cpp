/*
 * Prepares input for the key tests and collects two answers for it, one from the numpy model and
 * one from the analyser. Chord lists become timed notes, then the bytes of a MIDI file, which
 * fluidsynth renders to raw interleaved floats. The model takes the paths of such raw files, while
 * the analyser takes the samples loaded from them. No state is kept between calls: the steps are
 * joined only by return values and by files the caller names, so a file must be written before the
 * step that reads it.
 */
#include "key_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "corvane/analysis/analysis_block.h"
#include "corvane/analysis/key/key_analyser.h"
#include "support/temp_dir.h"

namespace corvane::analysis::test {

// The division drops a trailing partial float: 10 bytes give 2 samples. Copying as bytes into
// float storage avoids reading floats through a char buffer that may not be aligned for them.
std::vector<float> ReadFloats(const std::string& path) {
  const std::string bytes = corvane::test::ReadFile(path);
  std::vector<float> samples(bytes.size() / sizeof(float));
  std::copy(bytes.data(), bytes.data() + samples.size() * sizeof(float),
            reinterpret_cast<char*>(samples.data()));
  return samples;
}

void WriteFloats(const std::string& path, const std::vector<float>& samples) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(samples.data()),
            static_cast<std::streamsize>(samples.size() * sizeof(float)));
}

// The redirection is appended to the command's text, so in a pipeline it applies to the last
// stage. A failed command is recorded without stopping, and whatever the output file holds is
// still returned.
std::string RunForOutput(const std::string& command, const std::string& outputPath) {
  EXPECT_EQ(corvane::test::Run(command + " > '" + outputPath + "'"), 0) << command;
  return corvane::test::ReadFile(outputPath);
}

// The model answers in lines of a name and its values. A "file" line opens a new result and the
// lines after it fill that one, so results follow the order of the model's "file" lines; anything
// before the first is skipped. Fields without a line keep their defaults.
std::vector<OracleResult> RunOracle(std::uint32_t sampleRate, std::uint32_t channels,
                                    const std::vector<std::string>& files,
                                    const std::string& outputPath) {
  std::string command = std::string("/usr/bin/python3 ") + CORVANE_KEY_ORACLE + " analyse " +
                        std::to_string(sampleRate) + " " + std::to_string(channels);
  for (const std::string& file : files) command += " '" + file + "'";
  std::istringstream lines(RunForOutput(command, outputPath));
  std::vector<OracleResult> results;
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string name;
    fields >> name;
    if (name == "file") {
      results.emplace_back();
    } else if (results.empty()) {
      continue;
    } else if (name == "key") {
      fields >> results.back().key;
    } else if (name == "margin") {
      fields >> results.back().margin;
    } else if (name == "frames") {
      fields >> results.back().frames;
    } else if (name == "bass" || name == "treble") {
      std::vector<double>& values = name == "bass" ? results.back().bass : results.back().treble;
      for (double value; fields >> value;) values.push_back(value);
    }
  }
  EXPECT_EQ(results.size(), files.size());
  return results;
}

// Splits the samples into one buffer per channel, then feeds a single analyser block by block.
// blockFrames must be above zero for the loop to advance. With 1000 frames and blocks of 300, the
// last block has 100.
AnalysisResult Analyse(std::uint32_t sampleRate, std::uint32_t channels,
                       const std::vector<float>& interleaved, std::size_t blockFrames) {
  const std::size_t frames = interleaved.size() / channels;
  std::vector<std::vector<float>> planar(channels, std::vector<float>(frames));
  for (std::size_t i = 0; i < frames; ++i) {
    for (std::uint32_t c = 0; c < channels; ++c) planar[c][i] = interleaved[i * channels + c];
  }
  KeyAnalyser analyser(sampleRate);
  for (std::size_t start = 0; start < frames; start += blockFrames) {
    AnalysisBlock block;
    block.frames = static_cast<std::uint32_t>(std::min(blockFrames, frames - start));
    block.channelCount = channels;
    for (std::uint32_t c = 0; c < channels; ++c) block.channels[c] = planar[c].data() + start;
    analyser.Process(block);
  }
  AnalysisResult result;
  // An analyser that is not enabled leaves the chroma empty; its key is still asked for.
  if (analyser.enabled()) result.chroma = analyser.params()->chromagram.GetChroma();
  result.key = analyser.GetKey();
  return result;
}

std::string MirEvalName(musical_theory::Key key) {
  static const char* const kNames[12] = {"C",  "C#", "D",  "D#", "E",  "F",
                                         "F#", "G",  "G#", "A",  "A#", "B"};
  const std::int32_t root = musical_theory::GetRootNote(key);
  if (root < 0 || root >= 12) return "X";
  return std::string(kNames[root]) +
         (musical_theory::GetKeyType(key) == musical_theory::KeyType::MINOR ? " minor" : " major");
}

std::vector<std::vector<int>> Progression(int tonic, bool minor) {
  const int third = minor ? 3 : 4;
  const int roots[4] = {tonic, tonic + 5, tonic + 7, tonic};
  const int thirds[4] = {third, third, 4, third};  // the dominant is major in both modes
  std::vector<std::vector<int>> chords;
  for (int c = 0; c < 4; ++c) {
    std::vector<int> notes;
    for (int tone : {roots[c], roots[c] + thirds[c], roots[c] + 7}) {
      const int pitch = tone % 12;
      // Folds each pitch class into one octave starting at the register's lowest note, so chords
      // may come out inverted. D (2) gives 39 + 11 = 50 in the bass and 55 + 7 = 62 above.
      notes.push_back(39 + (pitch - 3 + 12) % 12);  // D#2 .. D3
      notes.push_back(55 + (pitch - 7 + 12) % 12);  // G3 .. F#4
    }
    chords.push_back(notes);
  }
  return chords;
}

Cadence RootBassCadence(int tonic, bool minor) {
  // The same third serves all four chords, so in minor the dominant is minor too: G, A#, D on a
  // tonic of C, where Progression has G, B, D.
  const int third = minor ? 3 : 4;
  Cadence cadence;
  for (const int root : {tonic, tonic + 5, tonic + 7, tonic}) {
    std::vector<int> chord;
    for (const int tone : {root, root + third, root + 7})
      chord.push_back(55 + (tone % 12 - 7 + 12) % 12);
    cadence.chords.push_back(chord);
    cadence.bass.push_back(39 + (root % 12 - 3 + 12) % 12);  // D#2 .. D3
  }
  return cadence;
}

namespace {

// Seven bits to a byte, highest group first, with the top bit set on all but the last byte. The
// groups are gathered lowest first and written out backwards: 480 becomes 0x83 0x60. Five bytes
// hold any 32-bit value, and zero still yields one byte.
void AppendVariableLength(std::string& out, std::uint32_t value) {
  char bytes[5];
  int count = 0;
  bytes[count++] = static_cast<char>(value & 0x7F);
  while (value >>= 7) bytes[count++] = static_cast<char>((value & 0x7F) | 0x80);
  while (count > 0) out.push_back(bytes[--count]);
}

void AppendBigEndian(std::string& out, std::uint32_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

}  // namespace

std::string PiecesMidi(const std::vector<std::vector<Note>>& pieces,
                       const std::vector<int>& programs, double slotSeconds) {
  struct Event {
    std::uint32_t tick;
    bool on;
    char bytes[3];
  };
  std::vector<Event> events;
  // Two beats to the second: 3 seconds are 480 * 2 * 3 = 2880 ticks.
  const auto slot = static_cast<std::uint32_t>(kTicksPerBeat * 2 * slotSeconds);
  for (std::size_t p = 0; p < pieces.size(); ++p) {
    const std::uint32_t offset = static_cast<std::uint32_t>(p) * slot;
    for (const Note& note : pieces[p]) {
      const char channel = static_cast<char>(note.channel);
      events.push_back({offset + note.start,
                        true,
                        {static_cast<char>('\x90' | channel), static_cast<char>(note.key),
                         static_cast<char>(note.velocity)}});
      events.push_back({offset + note.start + note.length,
                        false,
                        {static_cast<char>('\x80' | channel), static_cast<char>(note.key), 0}});
    }
  }
  // In time order, a tick's note-offs before its note-ons.
  std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) {
    // Otherwise a key repeated in the next chord could be silenced by the previous note's end just
    // as it starts. It also means a note needs a length above zero, or its end would precede its
    // start.
    return a.tick != b.tick ? a.tick < b.tick : (!a.on && b.on);
  });

  std::string track;
  for (std::size_t c = 0; c < programs.size(); ++c) {
    AppendVariableLength(track, 0);
    track.push_back(static_cast<char>(0xC0 | c));
    track.push_back(static_cast<char>(programs[c]));
  }
  std::uint32_t now = 0;
  for (const Event& event : events) {
    AppendVariableLength(track, event.tick - now);
    now = event.tick;
    track.append(event.bytes, 3);
  }
  // Puts the end of the track at the end of the last slot, keeping the closing silence. The
  // subtraction is unsigned, so no note may end beyond that point.
  AppendVariableLength(track, static_cast<std::uint32_t>(pieces.size()) * slot - now);
  track += "\xFF\x2F";
  // Pushed separately because appending a string literal stops at its first zero byte.
  track.push_back(0);

  std::string file = "MThd";
  AppendBigEndian(file, 6, 4);
  AppendBigEndian(file, 0, 2);
  AppendBigEndian(file, 1, 2);
  // No tempo event is written, so MIDI's default of 120 BPM makes these ticks a half-second beat,
  // as the slot length assumes.
  AppendBigEndian(file, kTicksPerBeat, 2);
  file += "MTrk";
  AppendBigEndian(file, static_cast<std::uint32_t>(track.size()), 4);
  return file + track;
}

// Four chords fill 1920 of a slot's 2880 ticks, leaving the second of silence; more than six would
// run into the next piece. A missing or short bass line just leaves those chords without bass.
std::string ProgressionsMidi(const std::vector<std::vector<std::vector<int>>>& progressions,
                             const std::vector<std::vector<int>>& bassLines) {
  constexpr int kPiano = 0, kBass = 1;  // channels
  std::vector<std::vector<Note>> pieces;
  for (std::size_t p = 0; p < progressions.size(); ++p) {
    std::vector<Note>& piece = pieces.emplace_back();
    for (std::size_t c = 0; c < progressions[p].size(); ++c) {
      const auto start = static_cast<std::uint32_t>(c) * kTicksPerBeat;
      for (int key : progressions[p][c]) piece.push_back({start, kTicksPerBeat, kPiano, key, 90});
      if (p < bassLines.size() && c < bassLines[p].size())
        piece.push_back({start, kTicksPerBeat, kBass, bassLines[p][c], 100});
    }
  }
  return PiecesMidi(pieces, {0, 32});  // piano, acoustic bass
}

// Reverb and chorus are switched off, so neither colours the chroma. A failure here ends only this
// function, and the caller carries on unless it checks.
void RenderMidi(const std::string& midiPath, std::uint32_t sampleRate, const std::string& rawPath) {
  const std::string command = "fluidsynth -ni -q -R 0 -C 0 -g 0.5 -r " +
                              std::to_string(sampleRate) + " -O float -T raw -F '" + rawPath +
                              "' /usr/share/sounds/sf2/FluidR3_GM.sf2 '" + midiPath +
                              "' > /dev/null 2>&1";
  ASSERT_EQ(corvane::test::Run(command), 0) << command;
}

}  // namespace corvane::analysis::test
