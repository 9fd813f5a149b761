// CorvaneTrove.so in Ardour 7, a real host, headless through its Lua session tool: the scanner's
// view of the plug-in, then a session whose MIDI track plays four pads, restored from a state
// that corvane-host saved, exported twice from two loads. Runs where Ardour is installed.
#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "support/command_run.h"
#include "support/temp_dir.h"
#include "tools/corvane-host/host_run.h"

namespace corvane::host {
namespace {

constexpr const char* kLuaSession = "/usr/lib/ardour7/luasession";
constexpr const char* kScanner = "/usr/lib/ardour7/ardour-vst-scanner";

// The samples of a WAV file's data chunk, whatever chunks come before it (Ardour writes a
// broadcast chunk with the export's date).
std::vector<float> WavSamples(const std::string& path) {
  const std::string bytes = test::ReadFile(path);
  std::size_t at = 12;
  while (at + 8 <= bytes.size()) {
    std::uint32_t size = 0;
    std::memcpy(&size, bytes.data() + at + 4, 4);
    if (bytes.compare(at, 4, "data") == 0) return test::Floats(bytes.substr(at + 8, size));
    at += 8 + size + (size & 1);
  }
  return {};
}

double Rms(const std::vector<float>& samples) {
  double sum = 0.0;
  for (const float s : samples) sum += static_cast<double>(s) * s;
  return samples.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(samples.size()));
}

// The base64 text between the first <chunk program="0"> and </chunk> of an Ardour project.
std::string ChunkText(const std::string& project) {
  const std::string open = "<chunk program=\"0\">";
  const std::size_t begin = project.find(open);
  if (begin == std::string::npos) return {};
  const std::size_t end = project.find("</chunk>", begin);
  return end == std::string::npos ? std::string()
                                  : project.substr(begin + open.size(), end - begin - open.size());
}

class Ardour : public testing::Test {
 protected:
  void SetUp() override {
    if (test::Run(std::string("test -x ") + kLuaSession) != 0)
      GTEST_SKIP() << "Ardour's luasession is not installed";
    // The session folder is left to Ardour, which refuses to create a session in one that exists.
    for (const char* folder :
         {"home/.config/ardour7/scripts", "home/.config/ardour7/export", "lxvst", "take1", "take2"})
      test::MustRun("mkdir -p " + test::Quoted(dir / folder));
    // Only a plug-in older than the scan cache by a whole second counts as scanned.
    test::MustRun("cp " + test::Quoted(CORVANE_TROVE_PLUGIN) + " " + test::Quoted(dir / "lxvst") +
                  " && touch -d '-2 seconds' " + test::Quoted(dir / "lxvst/CorvaneTrove.so"));
    test::MustRun("cp " +
                  test::Quoted(std::string(CORVANE_ARDOUR_FILES) + "/corvane_test_notes.lua") +
                  " " + test::Quoted(dir / "home/.config/ardour7/scripts/"));
    test::MustRun("cp " +
                  test::Quoted(std::string(CORVANE_ARDOUR_FILES) + "/corvane-float.preset") + " " +
                  test::Quoted(dir / "home/.config/ardour7/export/"));
  }

  // Ardour's tools with the environment their wrapper sets, a fresh HOME and no display.
  int Ardour7(const std::string& program, const std::string& arguments,
              const std::string& environment = "") {
    return test::Run(
        "cd " + test::Quoted(dir.str()) +
        " && env -u DISPLAY LD_LIBRARY_PATH=/usr/lib/ardour7 ARDOUR_DATA_PATH=/usr/share/ardour7 "
        "ARDOUR_CONFIG_PATH=/etc/ardour7 ARDOUR_DLL_PATH=/usr/lib/ardour7 "
        "VAMP_PATH=/usr/lib/ardour7/vamp HOME=" +
        test::Quoted(dir / "home") + " CORVANE_LXVST=" + test::Quoted(dir / "lxvst") +
        " CORVANE_SESSION=" + test::Quoted(dir / "session") + " " + environment + " timeout 300 " +
        program + " " + arguments + " >> " + test::Quoted(dir / "ardour.log") + " 2>&1");
  }
  int LuaSession(const std::string& script, const std::string& environment = "") {
    return Ardour7(kLuaSession, test::Quoted(std::string(CORVANE_ARDOUR_FILES) + "/" + script),
                   environment);
  }
  std::string Log() { return test::ReadFile(dir / "ardour.log"); }

  test::TempDir dir;
};

TEST_F(Ardour, ScannerSeesAnInstrumentWithMidiInAnd34Outputs) {
  ASSERT_EQ(Ardour7(kScanner, "-f " + test::Quoted(dir / "lxvst/CorvaneTrove.so")), 0) << Log();
  test::MustRun("cat " + test::Quoted(dir.str()) + "/home/.cache/ardour7/vst/*.v2i > " +
                test::Quoted(dir / "cache.xml"));
  const std::string cache = test::ReadFile(dir / "cache.xml");
  for (const char* attribute :
       {"name=\"Corvane Trove\"", "creator=\"Corvane\"", "category=\"Instrument\"",
        "n_inputs=\"0\"", "n_outputs=\"34\"", "n_midi_inputs=\"1\"", "is_instrument=\"1\"",
        "can_process_replace=\"1\""}) {
    EXPECT_NE(cache.find(attribute), std::string::npos) << attribute << "\n" << cache;
  }
}

TEST_F(Ardour, ARestoredStatePlaysTheSameInTwoLoadsAndSavesTheSameBytes) {
  // A state from corvane-host: a FLAC of clicks on the beats under plucked chords, analysed, its
  // slices laid by the slicer (a slice on each of pads 0 to 3), then notes 36 to 39 played one
  // per beat at 120 BPM from beat 0, half a beat each, as the note generator plays them.
  test::MustRun("cd " + test::Quoted(dir.str()) +
                " && sox -R -D -n -r 44100 -c 2 -b 16 beat.wav synth 0.03 sine 1046.5 vol 0.6 "
                "pad 0 0.47 repeat 7 && sox -R -D -n -r 44100 -c 2 -b 16 chord.wav synth 2 "
                "pluck 130.81 pluck 164.81 pluck 196 pluck 261.63 vol 0.2 repeat 1 && "
                "sox -R -D -m beat.wav chord.wav song.flac");
  const HostRun host = RunHost(
      dir, "render --song song.flac --seconds 2 --out host --save-state state.bin --command " +
               test::Quoted(R"({"name":"SetData","endpoint":)"
                            R"("application.project.sourceSong.slicePalette.AutoSetModeState",)"
                            R"("parameters":{"data":"1"}})") +
               " --command " +
               test::Quoted(R"({"name":"AutoSetSlices","endpoint":)"
                            R"("application.project.sourceSong.slicePalette","parameters":{}})"));
  ASSERT_EQ(host.status, 0) << host.err;
  const rapidjson::Document summary = ParseJson(host.out);
  ASSERT_GE(summary["pads"].Size(), 4u) << host.out;
  for (unsigned pad = 0; pad < 4; ++pad) EXPECT_EQ(summary["pads"][pad]["pad"].GetUint(), pad);
  const std::string state = test::ReadFile(dir / "state.bin");
  ASSERT_FALSE(state.empty());

  ASSERT_EQ(Ardour7(kScanner, "-f " + test::Quoted(dir / "lxvst/CorvaneTrove.so")), 0) << Log();
  ASSERT_EQ(LuaSession("create_session.lua"), 0) << Log();
  // The state goes into the saved project's chunk element as base64.
  test::MustRun("base64 -w0 " + test::Quoted(dir / "state.bin") + " > " +
                test::Quoted(dir / "chunk.txt"));
  const std::string chunk = test::ReadFile(dir / "chunk.txt");
  const std::string project = dir / "session/trove.ardour";
  std::string xml = test::ReadFile(project);
  const std::string created = ChunkText(xml);
  ASSERT_FALSE(created.empty()) << xml;
  xml.replace(xml.find(created), created.size(), chunk);
  test::WriteFile(project, xml);

  // Each load waits until the plug-in's chunk is the state again, exports, and saves.
  for (const char* take : {"take1", "take2"}) {
    SCOPED_TRACE(take);
    ASSERT_EQ(
        LuaSession("export_session.lua", "CORVANE_CHUNK_FILE=" + test::Quoted(dir / "chunk.txt") +
                                             " CORVANE_EXPORT=" + test::Quoted(dir / take)),
        0)
        << Log();
  }
  const std::vector<float> first = WavSamples(dir / "take1/export.wav");
  const std::vector<float> second = WavSamples(dir / "take2/export.wav");
  ASSERT_EQ(first.size(), 110250u * 2);
  EXPECT_GT(Rms(first), 1e-3);
  EXPECT_TRUE(first == second) << "the two exports differ";
  // Over the frames both rendered, Ardour plays the restored state as corvane-host played it.
  const std::vector<float> rendered = WavSamples(dir / "host/main.wav");
  ASSERT_EQ(rendered.size(), 88200u * 2);
  EXPECT_TRUE(std::equal(rendered.begin(), rendered.end(), first.begin()))
      << "Ardour's export differs from corvane-host's render";

  // Ardour's last save holds corvane-host's bytes: the same notes leave the same state.
  test::WriteFile(dir / "saved.txt", ChunkText(test::ReadFile(project)));
  test::MustRun("base64 -d " + test::Quoted(dir / "saved.txt") + " > " +
                test::Quoted(dir / "saved.bin"));
  EXPECT_TRUE(test::ReadFile(dir / "saved.bin") == state);
}

}  // namespace
}  // namespace corvane::host
