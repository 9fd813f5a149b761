// CorvaneTrove.so in Ardour 7, a real host, headless through its Lua session tool: the scanner's
// view of the plug-in, then a session whose MIDI track plays four pads, restored from a state
// that corvane-host saved, exported twice from two loads. Runs where Ardour is installed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace corvane::host {
namespace {

constexpr const char* kLuaSession = "/usr/lib/ardour7/luasession";
constexpr const char* kScanner = "/usr/lib/ardour7/ardour-vst-scanner";

class Ardour : public testing::Test {
 protected:
  void SetUp() override {
    if (test::Run(std::string("test -x ") + kLuaSession) != 0)
      GTEST_SKIP() << "Ardour's luasession is not installed";
    for (const char* folder : {"home/.config/ardour7/scripts", "home/.config/ardour7/export",
                               "lxvst", "session", "take1", "take2"})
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

}  // namespace
}  // namespace corvane::host
