// corvane-host run as a program on a stub plug-in that records the calls it gets and plays back
// what it hears: the order and threads of the calls, the MIDI and transport timing, the summary,
// and every exit status.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "tools/corvane-host/host_run.h"

namespace corvane::host {
namespace {

// Each test runs the host on the stub plug-in and compares what the stub saw with what the host
// reported. Evidence comes back three ways: the stub's call log, the JSON summary, and WAV files
// in which the stub has written notes, velocities, tempo and position as sample values. ReadWav
// turns those files into this struct, so a test can ask which note was held at an exact frame.
// Environment variables select the stub's misbehaviour for one run. The log is rewritten when the
// plug-in closes, so it must be read before the next run.
struct Wav {
  int channels = 0;
  int rate = 0;
  std::vector<float> samples;  // interleaved
  // Frame 10 of channel 1 in a stereo file is sample 10 * 2 + 1 = 21. The index isn't
  // range-checked, so the caller keeps frame below Frames() and channel below channels.
  float At(std::size_t frame, int channel) const {
    return samples[frame * static_cast<std::size_t>(channels) + static_cast<std::size_t>(channel)];
  }
  // A Wav that failed to read has no channels; it counts as 0 frames instead of dividing by zero.
  std::size_t Frames() const { return channels ? samples.size() / channels : 0; }
};

// The host's float WAV files: a 58-byte header, then the samples.
Wav ReadWav(const std::string& path) {
  const std::string bytes = test::ReadFile(path);
  Wav wav;
  // The length is tested first because compare throws when its start lies past the end of the
  // string. The "data" tag sits at byte 50, its size field at 54 and the samples from 58.
  if (bytes.size() < 58 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(50, 4, "data") != 0) {
    // A function that returns a value can't use ASSERT, so the failure is recorded and an empty
    // Wav handed back.
    ADD_FAILURE() << "not a float WAV: " << path;
    return wav;
  }
  std::uint16_t format = 0, channels = 0;
  std::uint32_t rate = 0;
  // The fields are copied as they lie in the file, which works because WAV and the x86-64 machine
  // are both little-endian. Format 3 means IEEE float.
  std::memcpy(&format, bytes.data() + 20, 2);
  std::memcpy(&channels, bytes.data() + 22, 2);
  std::memcpy(&rate, bytes.data() + 24, 4);
  EXPECT_EQ(format, 3);
  wav.channels = channels;
  wav.rate = static_cast<int>(rate);
  // The sample count comes from the file's length, not from the size field in its header.
  wav.samples.resize((bytes.size() - 58) / 4);
  std::memcpy(wav.samples.data(), bytes.data() + 58, wav.samples.size() * 4);
  return wav;
}

// As the stub digests a song it loads.
std::string SongDigest(const std::string& path) {
  const std::string bytes = test::ReadFile(path);
  std::uint64_t hash = 14695981039346656037ull;
  // The cast matters where char is signed: a byte of 0x80 or more would be sign-extended and the
  // hash would no longer match the stub's, which reads bytes as 0 to 255. The multiplication wraps
  // modulo 2^64, as this hash expects.
  for (const char c : bytes) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  return std::to_string(hash);
}

class Host : public testing::Test {
 protected:
  void SetUp() override {
    song = dir / "song.wav";
    // One second of 16-bit stereo at 44100 Hz is 176400 bytes of samples. With the 44-byte header
    // that makes the 176444 expected in the call log.
    test::MustRun("sox -n -r 44100 -c 2 -b 16 " + test::Quoted(song) + " synth 1 sine 440");
  }

  // An empty mode matches none of the stub's words, so the stub behaves normally. The caller's
  // environment goes last, just before the program.
  HostRun Start(const std::string& arguments, const std::string& mode = "",
                const std::string& environment = "") {
    return RunHost(dir, arguments,
                   "CORVANE_STUB_MODE=" + test::Quoted(mode) +
                       " CORVANE_STUB_LOG=" + test::Quoted(dir / "calls.log") + " " + environment);
  }
  HostRun Render(const std::string& arguments, const std::string& mode = "",
                 const std::string& environment = "") {
    return Start("render --plugin " + test::Quoted(CORVANE_STUB_PLUGIN) + " " + arguments, mode,
                 environment);
  }
  // Shows the latest run in which the plug-in was closed. A run that never gets that far leaves
  // the earlier log in place.
  std::vector<std::string> Calls() { return test::Lines(test::ReadFile(dir / "calls.log")); }

  test::TempDir dir;
  std::string song;
};

TEST_F(Host, CallsInOrderEveryDispatcherCallOnTheMainThread) {
  // The explicit length keeps the NUL in the middle and what follows it: 5 + 1 + 5 = 11 bytes.
  const std::string state("saved\0state", 11);
  test::WriteFile(dir / "state.bin", state);
  const HostRun run = Render("--song " + test::Quoted(song) +
                             " --state state.bin --command '{\"name\":\"A\"}' --command "
                             "'{\"name\":\"B\"}' --seconds 0.1 --block 256 --rate 48000 "
                             "--host-name 'Ableton Live 11' --save-state again.bin");
  ASSERT_EQ(run.status, 0) << run.err;
  std::vector<std::string> calls;
  std::vector<std::size_t> idlesBefore;  // idle calls before each other call
  std::size_t idles = 0;
  for (const std::string& line : Calls()) {
    // Idle calls depend on timing, so they are counted apart from the fixed sequence. Only those
    // from the main thread match this prefix; an idle call from another thread stays in the list
    // and breaks the comparison.
    if (line.rfind("idle main", 0) == 0) {
      const std::size_t times = line.find(" x");
      // The stub folds repeats, so "idle main x12" adds 12 and a bare "idle main" adds 1.
      idles += times == std::string::npos ? 1 : std::stoul(line.substr(times + 2));
      continue;
    }
    calls.push_back(line);
    idlesBefore.push_back(idles);
    idles = 0;
  }
  // The state is restored before processing is switched on, and the song is loaded after it. At
  // 48000 Hz the render covers 4800 frames, or 18.75 blocks, hence 19 process calls. The first
  // note would end only at frame 12000, so a single events call is expected. The process line is a
  // total the stub appends at close, so its place says nothing about time.
  const std::vector<std::string> expected = {
      "product Ableton Live 11 main",
      "open main",
      "rate 48000 main",
      "block 256 main",
      "Prmt {\"box\": \"cancel\", \"file\": null} main",
      "setChunk 11 main",
      "resume main",
      "DCmd {\"name\": \"LoadSourceSong\", \"endpoint\": \"application.project\", \"parameters\": "
      "{\"file\": \"" +
          song + "\"}} main",
      "song 176444 " + SongDigest(song) + " main",  // what the stub read of it
      "DCmd {\"name\":\"A\"} main",
      "DCmd {\"name\":\"B\"} main",
      "events main",  // the first pad's note, in the first block
      "getChunk main",
      "suspend main",
      "close main",
      "process render x19",  // 4800 frames in blocks of 256
  };
  EXPECT_EQ(calls, expected);
  // The comparison above doesn't stop the test, so the size is asserted before indexing. Entry 9
  // is the first --command, 11 the first note and 12 the getChunk after the render.
  ASSERT_EQ(idlesBefore.size(), expected.size());
  // The analysis wait (four polls 50 ms apart), and 200 ms before and after the render: about
  // 15, 20 and 20 idle calls, fewer when a loaded machine wakes the host late.
  EXPECT_GE(idlesBefore[9], 4u);
  EXPECT_GE(idlesBefore[11], 6u);
  EXPECT_GE(idlesBefore[12], 6u);
  EXPECT_EQ(test::ReadFile(dir / "again.bin"), state);  // the chunk's bytes, NUL and all
}

TEST_F(Host, SummaryHoldsTheSongPadsPromptsCommandsAndBuses) {
  const HostRun run = Render("--song " + test::Quoted(song) + " --seconds 1.1 --out o");
  ASSERT_EQ(run.status, 0) << run.err;
  const rapidjson::Document summary = ParseJson(run.out);
  EXPECT_EQ(std::string(summary["plugin"].GetString()), CORVANE_STUB_PLUGIN);
  EXPECT_EQ(std::string(summary["host_name"].GetString()), "corvane-host");
  EXPECT_EQ(summary["rate"].GetInt(), 44100);
  EXPECT_EQ(summary["block"].GetInt(), 512);
  EXPECT_EQ(summary["seconds"].GetDouble(), 1.1);
  const rapidjson::Value& s = summary["song"];
  EXPECT_EQ(std::string(s["file"].GetString()), song);
  EXPECT_EQ(s["content_status"].GetInt(), 0);
  // The stub answers with fields separated by carets, and the summary keeps only the third.
  EXPECT_EQ(std::string(s["status_message"].GetString()), "All is well");
  EXPECT_EQ(s["length"].GetDouble(), 30.0);
  EXPECT_EQ(s["bpm"].GetDouble(), 120.5);
  EXPECT_EQ(s["original_bpm"].GetDouble(), 120.25);
  // The stub sends this value as the text "19", and the summary must hold it as a number.
  EXPECT_EQ(s["key"].GetInt(), 19);
  EXPECT_EQ(std::string(s["key_name"].GetString()), "C");
  EXPECT_EQ(s["pitch_shifting_method"].GetInt(), 0);
  ASSERT_EQ(summary["prompts"].Size(), 1u);
  EXPECT_EQ(std::string(summary["prompts"][0]["answer"].GetString()), "cancel");
  ASSERT_EQ(summary["commands"].Size(), 1u);  // the default auto-set
  EXPECT_EQ(std::string(summary["commands"][0]["type"].GetString()), "SUCCESS");
  // The stub's palette has three entries with an empty one in the middle. That one is left out,
  // yet the last keeps its own pad number, 2.
  ASSERT_EQ(summary["pads"].Size(), 2u);
  EXPECT_EQ(summary["pads"][1]["pad"].GetInt(), 2);
  EXPECT_EQ(summary["pads"][1]["start"].GetDouble(), 2.0);
  EXPECT_EQ(summary["pads"][1]["end"].GetDouble(), 2.25);
  EXPECT_EQ(summary["pads"][1]["output"].GetDouble(), 1.0);
  // 48510 / 512 is about 94.7, so a shorter remainder needs a 95th block.
  EXPECT_EQ(summary["blocks"].GetInt(), 95);  // 48510 frames
  EXPECT_GT(summary["worst_block_us"].GetDouble(), 0.0);
  EXPECT_GE(summary["cpu_seconds"].GetDouble(), 0.0);
  EXPECT_FALSE(summary.HasMember("rt"));
  ASSERT_EQ(summary["buses"].Size(), 2u);
  const char* names[] = {"main", "aux"};
  for (int b = 0; b < 2; ++b) {
    const rapidjson::Value& bus = summary["buses"][b];
    SCOPED_TRACE(names[b]);
    EXPECT_EQ(std::string(bus["name"].GetString()), names[b]);
    const std::string file = std::string("o/") + names[b] + ".wav";
    EXPECT_EQ(std::string(bus["file"].GetString()), file);
    // numpy's figures over both channels of the written file.
    test::MustRun("/usr/bin/python3 -c 'import numpy as n; x=n.fromfile(\"" + (dir / file) +
                  "\", dtype=\"<f4\", offset=58).astype(n.float64); "
                  "print(repr(float(n.sqrt(n.mean(x*x)))), repr(float(n.max(n.abs(x)))))' > " +
                  test::Quoted(dir / "numpy.txt"));
    std::istringstream numpy(test::ReadFile(dir / "numpy.txt"));
    double rms = 0.0, peak = 0.0;
    numpy >> rms >> peak;
    // The RMS is allowed a tiny relative error because two programs may add the squares in a
    // different order. The peak is one of the samples, so it has to match exactly.
    EXPECT_NEAR(bus["rms"].GetDouble(), rms, 1e-12 * rms);
    EXPECT_EQ(bus["peak"].GetDouble(), peak);
  }
  // The default notes: the stub's pads 0 and 2 (notes 36 and 38) in turn from beat 0, half a
  // beat each (22050 frames a beat).
  const Wav main = ReadWav(dir / "o/main.wav");
  ASSERT_EQ(main.Frames(), 48510u);
  EXPECT_EQ(main.rate, 44100);
  // Frames come in pairs on both sides of an edge, such as 11024 and 11025, so a shift of one
  // frame is caught. The first channel keeps the note number after release; only the velocity in
  // the second falls to 0. At frame 44100, beat 2, the turn comes back to note 36.
  const std::pair<std::size_t, std::pair<float, float>> points[] = {
      {0, {36, 100}},     {11024, {36, 100}}, {11025, {36, 0}},  {22049, {36, 0}},
      {22050, {38, 100}}, {33075, {38, 0}},   {44100, {36, 100}}};
  for (const auto& [frame, value] : points) {
    SCOPED_TRACE(frame);
    EXPECT_EQ(main.At(frame, 0), value.first);
    EXPECT_EQ(main.At(frame, 1), value.second);
  }
}

TEST_F(Host, MidiFileNotesAndTransportChangesReachTheirFrames) {
  // Format 1, 480 ticks a quarter: a tempo track (ignored) and notes 36 at beat 0 to 1.5 and 38
  // at beat 2.
  const auto be = [](std::uint32_t v, int n) {
    std::string out;
    for (int i = n - 1; i >= 0; --i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    return out;
  };
  // The tempo event holds 0x0f4240, a million microseconds a quarter, which is 60 BPM. If the host
  // obeyed it, the notes would miss the frames expected for --bpm 90.
  const std::string tempo = std::string("\x00\xff\x51\x03\x0f\x42\x40\x00\xff\x2f\x00", 11);
  // The delta 0x85 0x50 is 5 * 128 + 80 = 720 ticks, or 1.5 beats. Then 0x81 0x70 adds 240 and
  // reaches tick 960, beat 2. The second note has velocity 0x50 = 80 and no note-off.
  const std::string notes = std::string(
      "\x00\x90\x24\x64\x85\x50\x80\x24\x00\x81\x70\x90\x26\x50"
      "\x00\xff\x2f\x00",
      18);
  test::WriteFile(dir / "notes.mid", "MThd" + be(6, 4) + be(1, 2) + be(2, 2) + be(480, 2) + "MTrk" +
                                         be(tempo.size(), 4) + tempo + "MTrk" +
                                         be(notes.size(), 4) + notes);
  // Each --transport entry reads as seconds, tempo and playing or not. With 100-frame blocks at
  // 48000 Hz, both changes fall exactly on a block's start, at frames 24000 and 48000.
  const HostRun run = Render("--song " + test::Quoted(song) +
                             " --midi notes.mid --bpm 90 --rate 48000 --block 100 --seconds 2 "
                             "--transport 0.5:60:0,1:180:1");
  ASSERT_EQ(run.status, 0) << run.err;
  const Wav main = ReadWav(dir / "render/main.wav");
  const Wav aux = ReadWav(dir / "render/aux.wav");
  ASSERT_EQ(main.Frames(), 96000u);
  // Beat 1.5 at 90 BPM is 1 s, beat 2 is 64000 frames.
  const std::pair<std::size_t, std::pair<float, float>> points[] = {
      {0, {36, 100}}, {47999, {36, 100}}, {48000, {36, 0}}, {63999, {36, 0}}, {64000, {38, 80}}};
  for (const auto& [frame, value] : points) {
    SCOPED_TRACE(frame);
    EXPECT_EQ(main.At(frame, 0), value.first);
    EXPECT_EQ(main.At(frame, 1), value.second);
  }
  // Tempo and quarter position per block: 90 BPM to 0.5 s (0.75 quarters), stopped at 60 BPM
  // to 1 s, then 180 BPM on from 0.75.
  const std::pair<std::size_t, std::pair<float, float>> blocks[] = {
      {0, {90, 0}},      {100, {90, 0.003125f}}, {23900, {90, 0.746875f}}, {24000, {60, -1}},
      {47900, {60, -1}}, {48000, {180, 0.75f}},  {48100, {180, 0.75625f}}};
  for (const auto& [frame, value] : blocks) {
    SCOPED_TRACE(frame);
    EXPECT_EQ(aux.At(frame, 0), value.first);
    // Read at the block's last frame, since the stub fills the whole block with the position it
    // was given for it.
    EXPECT_FLOAT_EQ(aux.At(frame + 99, 1), value.second);
  }
}

TEST_F(Host, DemoSongIsTheSameThirtySecondsEveryTime) {
  std::vector<std::string> songs;
  for (int run = 0; run < 2; ++run) {
    // Zero seconds still loads the song, which is all this test needs. The log is read inside the
    // loop, before the next run replaces it.
    ASSERT_EQ(Render("--seconds 0").status, 0);
    for (const std::string& line : Calls())
      if (line.rfind("song ", 0) == 0) songs.push_back(line);
  }
  ASSERT_EQ(songs.size(), 2u);
  EXPECT_EQ(songs[0], songs[1]);
  // 30 s of 16-bit stereo at 44.1 kHz and the header.
  EXPECT_EQ(songs[0].rfind("song 5292044 ", 0), 0u) << songs[0];
}

TEST_F(Host, ScanPrintsIdentityBusesAndParameters) {
  const HostRun run = Start("scan --plugin " + test::Quoted(CORVANE_STUB_PLUGIN));
  ASSERT_EQ(run.status, 0) << run.err;
  // Compared as one string, so the order of the keys, the spacing and the number format are fixed
  // as well. The normalised defaults 0.75 and 0.5 are what the stub's getParameter returns.
  EXPECT_EQ(run.out,
            "{\"unique_id\": \"Stub\", \"name\": \"Stub\", \"vendor\": \"Corvane Tests\", "
            "\"inputs\": 0, \"outputs\": 4, \"buses\": [{\"name\": \"main\", \"channels\": 2}, "
            "{\"name\": \"aux\", \"channels\": 2}], \"parameters\": [{\"index\": 0, \"id\": "
            "\"GAIN\", \"name\": \"Gain\", \"label\": \"dB\", \"min\": -60, \"max\": 6, \"step\": "
            "0, \"default\": 0, \"default_normalised\": 0.75, \"default_text\": \"0.00\"}, "
            "{\"index\": 1, \"id\": \"MODE\", \"name\": \"Mode\", \"label\": \"\", \"min\": 0, "
            "\"max\": 4, \"step\": 1, \"default\": 2, \"default_normalised\": 0.5, "
            "\"default_text\": \"Slicer\"}]}\n");
  EXPECT_EQ(Calls().front(), "product corvane-host main");
}

TEST_F(Host, RelocationIsAnsweredWithTheAbsolutePath) {
  ASSERT_EQ(Render("--song " + test::Quoted(song) + " --seconds 0 --relocate moved.wav").status, 0);
  const std::vector<std::string> calls = Calls();
  ASSERT_GE(calls.size(), 5u);
  // Entry 4 follows product, open, rate and block. The relative name given on the command line
  // must arrive joined to the folder the host runs in.
  EXPECT_EQ(calls[4], "Prmt {\"box\": \"ok\", \"file\": \"" + (dir / "moved.wav") + "\"} main");
}

TEST_F(Host, RealtimeCheckCountsTheRenderThread) {
  HostRun run = Render("--song " + test::Quoted(song) + " --seconds 0.5 --rt-check");
  ASSERT_EQ(run.status, 0) << run.err;
  rapidjson::Document summary = ParseJson(run.out);
  EXPECT_EQ(summary["rt"]["allocations"].GetInt(), 0);
  EXPECT_EQ(summary["rt"]["frees"].GetInt(), 0);
  EXPECT_EQ(summary["rt"]["locks"].GetInt(), 0);

  run = Render("--song " + test::Quoted(song) + " --seconds 0.5 --rt-check --out rt", "allocate");
  // Breaking the real-time rule has its own status, 4, and the summary with the counts is still
  // printed.
  EXPECT_EQ(run.status, 4) << run.err;
  summary = ParseJson(run.out);
  // One each in every block from the second on: 22050 frames are 44 blocks of 512.
  EXPECT_EQ(summary["rt"]["allocations"].GetInt(), 43);
  EXPECT_EQ(summary["rt"]["frees"].GetInt(), 43);
  EXPECT_EQ(ReadWav(dir / "rt/main.wav").Frames(), 22050u);  // written with status 4 too
}

TEST_F(Host, BadInputAndPluginFailuresEndWithTheirStatus) {
  // The track header promises 8 bytes, but only 2 follow before the string's 24 bytes end.
  test::WriteFile(dir / "cut.mid", std::string("MThd\x00\x00\x00\x06\x00\x00\x00\x01\x00\x60MTrk"
                                               "\x00\x00\x00\x08\x00\x90",
                                               24));
  test::WriteFile(dir / "text.so", "not a library");
  const std::string withSong = "--song " + test::Quoted(song) + " ";
  struct Case {
    std::string arguments;
    const char* mode;
    const char* environment;
    int status;
    const char* message;
    bool summary;  // printed: the plug-in was open
  };
  // Unusable arguments and files end with status 2 and no summary. Once the plug-in is open, a
  // song or command it rejects also gives 2, but with a summary. Status 3 is for failures of the
  // plug-in itself. The last row cuts the analysis limit to 1 s, so the stub's endless analysis
  // ends the run soon.
  const Case cases[] = {
      {"--bogus", "", "", 2, "usage: corvane-host", false},
      {"--command '[1]'", "", "", 2, "usage: corvane-host", false},
      {"--seconds x", "", "", 2, "usage: corvane-host", false},
      {withSong + "--midi cut.mid", "", "", 2, "MIDI file 'cut.mid': truncated MIDI file", false},
      {withSong + "--midi none.mid", "", "", 2, "cannot read MIDI file 'none.mid'", false},
      {"--song none.wav", "", "", 2, "cannot read song '", false},
      {"--song .", "", "", 2, "cannot read song '", false},
      {"--state none.json", "", "", 2, "cannot read state 'none.json'", false},
      {withSong, "refused", "", 2, "the plug-in could not load the song", true},
      {withSong, "missing", "", 2, "the song is missing", true},
      {withSong, "no-song", "", 2, "the plug-in holds no song after loading '", true},
      {withSong + "--command '{\"name\":\"X\"}'", "fail-command", "", 2,
       "the command {\"name\":\"X\"} was answered", true},
      {withSong, "no-effect", "", 3, "made no effect", false},
      {withSong, "no-vendor", "", 3, "no answer to 'Prmt'", true},
      {withSong, "no-replacing", "", 3, "cannot process replacing", false},
      {withSong, "slow", "CORVANE_HOST_ANALYSIS_LIMIT_S=1", 3, "did not finish in time", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments + " " + c.mode);
    const HostRun run = Render(c.arguments + " --out out", c.mode, c.environment);
    EXPECT_EQ(run.status, c.status);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    // Standard output must be empty exactly when the row expects no summary.
    EXPECT_EQ(run.out.empty(), !c.summary) << run.out;
    EXPECT_FALSE(test::Run("test -e " + test::Quoted(dir / "out")) == 0);  // no WAV written
  }
  // Plug-ins that do not load.
  const std::pair<std::string, const char*> plugins[] = {
      {dir / "none.so", "cannot load plug-in"},
      {dir / "text.so", "cannot load plug-in"},
      {"/lib/x86_64-linux-gnu/libz.so.1", "has no VSTPluginMain"}};
  for (const auto& [plugin, message] : plugins) {
    for (const char* command : {"scan", "render"}) {
      SCOPED_TRACE(plugin + " " + command);
      const HostRun run = Start(std::string(command) + " --plugin " + test::Quoted(plugin));
      EXPECT_EQ(run.status, 3);
      EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
    }
  }
  // A scan first misses the answer to the parameter list, where a render already stops at the
  // prompt script, so the message names a different request.
  const HostRun scan = Start("scan --plugin " + test::Quoted(CORVANE_STUB_PLUGIN), "no-vendor");
  EXPECT_EQ(scan.status, 3);
  EXPECT_NE(scan.err.find("no answer to 'PIds'"), std::string::npos) << scan.err;
  // No command and an unknown one both count as bad input, while asking for help succeeds.
  EXPECT_EQ(Start("").status, 2);
  EXPECT_EQ(Start("play").status, 2);
  EXPECT_EQ(Start("--help").status, 0);
}

}  // namespace
}  // namespace corvane::host
