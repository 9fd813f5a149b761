#pragma once
// A small Layer III frame writer for tests: valid frames from chosen quantised values, scale
// factors and side information, for the features lame never writes (intensity stereo, mixed
// blocks) and unusual choices (scfsi, region counts). Every frame holds its own main data
// (main_data_begin 0); the rest of the frame is zero padding.

#include <array>
#include <cstdint>
#include <vector>

namespace corvane::audio::mp3::test {

// One granule of one channel.
struct FabricatedChannel {
  std::array<int, 576> values{};  // quantised values in bitstream order (short: band, window, line)
  int globalGain = 150;
  int scalefacScale = 0;
  int count1Table = 0;
  bool windowSwitching = false;
  int blockType = 0;
  bool mixedBlock = false;
  int subblockGain[3] = {0, 0, 0};
  // Big-value tables per region; 0 picks the smallest table that holds the region's values.
  int tableSelect[3] = {0, 0, 0};
  int region0Count = 7;
  int region1Count = 7;
  bool preflag = false;  // MPEG-1
  // MPEG-1: scalefac_compress 0 ... 15. MPEG-2: the four slen values (and the intensity-stereo
  // rows for the intensity channel); the 9-bit field is made from them.
  int scalefacCompress = 0;
  int lsfSlen[4] = {0, 0, 0, 0};
  bool lsfPreflagRow = false;  // MPEG-2: use the 500+ row, which sets preflag (slen 3 and 4 = 0)
  int intensityScale = 0;      // MPEG-2 intensity channel
  int longFactors[22] = {};
  int shortFactors[13][3] = {};
  // Damage for tests of corrupt frames: a big_values field to write instead of the real count
  // (-1: none), a part2_3_length to add to the real one, and window switching with the
  // forbidden block type 0.
  int bigValuesOverride = -1;
  int part23Extra = 0;
  bool switchingWithBlockTypeZero = false;
};

struct FabricatedFrame {
  int mainDataBegin = 0;  // written as it is; the frame's own main data starts the frame anyway
  int modeExtension = 0;  // joint stereo: bit 1 mid/side, bit 0 intensity
  int scfsi[2][4] = {};   // MPEG-1
  FabricatedChannel granules[2][2];
};

struct StreamSpec {
  int version = 1;  // 1 MPEG-1 (44.1 kHz, 320 kbit/s), 0 MPEG-2 (22.05 kHz, 160 kbit/s)
  int mode = 1;     // 0 stereo, 1 joint stereo, 2 dual, 3 single channel
};

// The bytes of one frame; empty when the main data does not fit.
std::vector<std::uint8_t> FabricateFrame(const StreamSpec& stream, const FabricatedFrame& frame);

}  // namespace corvane::audio::mp3::test
