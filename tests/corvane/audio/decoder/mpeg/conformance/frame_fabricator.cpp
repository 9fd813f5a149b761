/*
 * Builds single Layer III frames bit by bit from a description of their quantised values and side
 * information. For each granule and channel, LayOut splits the values into regions and picks
 * Huffman tables, and PutMainData then writes the scale factors and codes by that plan. The main
 * data is written before the side information because the latter holds its measured length.
 * FabricateFrame joins header, side information and main data into a frame of fixed size, and
 * returns an empty vector when the content cannot be coded or does not fit.
 */
#include "frame_fabricator.h"

#include <algorithm>
#include <cstdlib>

#include "corvane/audio/decoder/mpeg/huffman_tables.h"
#include "corvane/audio/decoder/mpeg/layer_three_tables.h"

namespace corvane::audio::mp3::test {
namespace {

// Appends bit fields with the highest bit first, as the MPEG stream orders them. Put(5, 3) on an
// empty writer gives the byte 0xa0. Bits of the value above the given width are dropped, and a
// width of 0 writes nothing.
class BitWriter {
 public:
  void Put(std::uint32_t value, int bits) {
    for (int b = bits - 1; b >= 0; --b) {
      // A zero byte is added whenever the position is on a byte boundary, so the last byte exists
      // before a bit is set in it and an unfinished byte ends in zeros.
      if (position_ % 8 == 0) bytes_.push_back(0);
      if (((value >> b) & 1u) != 0)
        bytes_.back() |= static_cast<std::uint8_t>(0x80u >> (position_ % 8));
      ++position_;
    }
  }
  int Position() const { return position_; }
  const std::vector<std::uint8_t>& Bytes() const { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
  int position_ = 0;
};

// The smallest big-value table that holds magnitudes up to `largest`.
int PickTable(int largest) {
  // Below 16 the choice is by the size of the table alone, not by which one codes the values
  // shortest.
  if (largest == 0) return 0;
  if (largest <= 1) return 1;
  if (largest <= 2) return 2;
  if (largest <= 3) return 5;
  if (largest <= 5) return 7;
  if (largest <= 7) return 10;
  if (largest <= 15) return 13;
  for (int table = 16; table < 32; ++table) {
    std::uint32_t code;
    int length;
    int linbits;
    HuffmanTables::Code(table, 0, 0, code, length, linbits);
    // Code 15 is the escape and linbits adds up to 2^linbits - 1 to it. With 5 linbits the limit
    // is 15 + 31 = 46, so 40 fits, while 4 linbits stop at 30.
    if (largest <= 15 + (1 << linbits) - 1) return table;
  }
  return -1;
}

// Writes one pair with table `table`; false when the table cannot hold it.
bool PutPair(BitWriter& out, int table, int x, int y) {
  // These tables have no codes. Table 0 stands for a region of zeros, so a zero pair succeeds
  // without writing a bit.
  if (table == 0 || table == 4 || table == 14) return x == 0 && y == 0;
  std::uint32_t code;
  int length;
  int linbits;
  const int ax = std::abs(x);
  const int ay = std::abs(y);
  // The pair (0, 0) is looked up just to learn the table's linbits, and to refuse a table that has
  // no such code.
  if (!HuffmanTables::Code(table, 0, 0, code, length, linbits)) return false;
  // One more than the largest value the table codes directly, so 16 for tables from 13 up.
  const int size =
      table == 1 ? 2
                 : (table <= 3 ? 3 : (table <= 6 ? 4 : (table <= 9 ? 6 : (table <= 12 ? 8 : 16))));
  const int cx = linbits > 0 ? std::min(ax, 15) : ax;
  const int cy = linbits > 0 ? std::min(ay, 15) : ay;
  // Both range checks come before the lookup and the first Put, so a pair that cannot be coded
  // leaves the writer unchanged.
  if (cx >= size || cy >= size) return false;
  if (linbits > 0 && (ax - 15 >= (1 << linbits) || ay - 15 >= (1 << linbits))) return false;
  HuffmanTables::Code(table, cx, cy, code, length, linbits);
  // The order is fixed by the format: the code, then linbits and sign of x, then linbits and sign
  // of y. A zero has no sign bit. With 5 linbits, 40 is sent as code 15 with 25 in the extra bits.
  out.Put(code, length);
  if (linbits > 0 && cx == 15) out.Put(static_cast<std::uint32_t>(ax - 15), linbits);
  if (ax != 0) out.Put(x < 0 ? 1u : 0u, 1);
  if (linbits > 0 && cy == 15) out.Put(static_cast<std::uint32_t>(ay - 15), linbits);
  if (ay != 0) out.Put(y < 0 ? 1u : 0u, 1);
  return true;
}

// The plan shared by the main data and the side information. bigValues counts pairs, while
// count1End, region1 and region2 are line numbers.
struct Layout {
  int bigValues = 0;
  int count1End = 0;  // end of the count1 quadruples
  int region1 = 0;
  int region2 = 0;
  int tables[3] = {0, 0, 0};
};

Layout LayOut(const FabricatedChannel& c, int rateTable) {
  Layout layout;
  int end = 0;
  for (int i = 0; i < 576; ++i) {
    if (c.values[i] != 0) end = i + 1;
  }
  int bigEnd = std::min(576, (end + 1) / 2 * 2);
  const int originalEnd = bigEnd;
  // Values of magnitude at most 1 at the end go to the count1 quadruples.
  while (bigEnd >= 4 && originalEnd - bigEnd + 4 <= 576) {
    bool small = true;
    for (int i = bigEnd - 4; i < bigEnd; ++i) small = small && std::abs(c.values[i]) <= 1;
    // Quadruples are taken from the top down, four lines at a time, and stop at the first group
    // with a larger value. The count1 part is therefore a multiple of four lines long.
    if (!small) break;
    bigEnd -= 4;
  }
  layout.bigValues = bigEnd / 2;
  layout.count1End = originalEnd;
  const int* longBands = layer3::kBands[rateTable].longBands;
  if (c.windowSwitching && c.blockType == 2) {
    // Window-switched granules send no region counts, so the first bound is fixed by the block
    // type. The second is 576, which leaves region 2 empty, as the side information then has room
    // for two tables.
    layout.region1 = 36;
    layout.region2 = 576;
  } else if (c.windowSwitching) {
    layout.region1 = longBands[8];
    layout.region2 = 576;
  } else {
    layout.region1 = longBands[std::min(c.region0Count + 1, 22)];
    layout.region2 = longBands[std::min(c.region0Count + c.region1Count + 2, 22)];
  }
  // The bounds are cut to the end of the big values and kept in rising order, so a region beyond
  // the data is empty rather than negative in length.
  const int starts[3] = {0, std::min(layout.region1, bigEnd),
                         std::min(std::max(layout.region2, layout.region1), bigEnd)};
  const int ends[3] = {starts[1], starts[2], bigEnd};
  for (int r = 0; r < 3; ++r) {
    int largest = 0;
    for (int i = starts[r]; i < ends[r]; ++i) largest = std::max(largest, std::abs(c.values[i]));
    layout.tables[r] = c.tableSelect[r] != 0 ? c.tableSelect[r] : PickTable(largest);
    // A region of zeros that has no table forced on it gets table 1, so its pairs are written as
    // real codes instead of being left out as with table 0.
    if (c.tableSelect[r] == 0 && largest == 0) layout.tables[r] = 1;
  }
  return layout;
}

// Writes the scale factors and Huffman data of one granule and channel.
bool PutMainData(BitWriter& out, const StreamSpec& stream, const FabricatedFrame& frame, int gr,
                 int ch, const Layout& layout) {
  const FabricatedChannel& c = frame.granules[gr][ch];
  const bool shortBlock = c.windowSwitching && c.blockType == 2;
  if (stream.version == 1) {
    const int slen1 = layer3::kSlen[0][c.scalefacCompress];
    const int slen2 = layer3::kSlen[1][c.scalefacCompress];
    if (shortBlock) {
      // An MPEG-1 mixed block sends eight long bands and then continues with the short bands from
      // 3. A pure short block starts at short band 0.
      if (c.mixedBlock) {
        for (int b = 0; b < 8; ++b) out.Put(static_cast<std::uint32_t>(c.longFactors[b]), slen1);
        for (int b = 3; b < 6; ++b)
          for (int w = 0; w < 3; ++w)
            out.Put(static_cast<std::uint32_t>(c.shortFactors[b][w]), slen1);
      } else {
        for (int b = 0; b < 6; ++b)
          for (int w = 0; w < 3; ++w)
            out.Put(static_cast<std::uint32_t>(c.shortFactors[b][w]), slen1);
      }
      for (int b = 6; b < 12; ++b)
        for (int w = 0; w < 3; ++w)
          out.Put(static_cast<std::uint32_t>(c.shortFactors[b][w]), slen2);
    } else {
      const int groups[5] = {0, 6, 11, 16, 21};
      for (int g = 0; g < 4; ++g) {
        // Granule 1 omits a group whose scfsi bit is set. The side information must carry the same
        // bit, or a decoder would read the following bits as these factors.
        if (gr == 1 && frame.scfsi[ch][g] != 0) continue;
        for (int b = groups[g]; b < groups[g + 1]; ++b) {
          out.Put(static_cast<std::uint32_t>(c.longFactors[b]), g < 2 ? slen1 : slen2);
        }
      }
    }
  } else {
    const bool intensityChannel = ch == 1 && stream.mode == 1 && (frame.modeExtension & 1) != 0;
    // The row must match the form LsfCompress chooses, because a decoder derives the group sizes
    // from scalefac_compress. In both places the intensity channel takes precedence over the
    // preflag row.
    const int row = intensityChannel ? 3 : (c.lsfPreflagRow ? 2 : 0);
    const int block = shortBlock ? (c.mixedBlock ? 2 : 1) : 0;
    std::vector<int> factors;
    if (block == 0) {
      for (int b = 0; b < 21; ++b) factors.push_back(c.longFactors[b]);
    } else {
      if (block == 2) {
        // An MPEG-2 mixed block has six long bands here, against eight in MPEG-1.
        for (int b = 0; b < 6; ++b) factors.push_back(c.longFactors[b]);
      }
      for (int b = block == 2 ? 3 : 0; b < 12; ++b)
        for (int w = 0; w < 3; ++w) factors.push_back(c.shortFactors[b][w]);
    }
    std::size_t k = 0;
    for (int i = 0; i < 4; ++i) {
      for (int j = 0; j < layer3::kBandsPerSlen[row][block][i]; ++j) {
        // A group of width 0 sends nothing, but its factors are still counted, so the next group
        // starts at the right one.
        if (c.lsfSlen[i] > 0) out.Put(static_cast<std::uint32_t>(factors[k]), c.lsfSlen[i]);
        ++k;
      }
    }
  }
  int i = 0;
  for (int r = 0; r < 3; ++r) {
    // These bounds repeat those of LayOut. If they differed, pairs would be written with the table
    // chosen for another region.
    const int end =
        r == 0 ? std::min(layout.region1, 2 * layout.bigValues)
               : (r == 1 ? std::min(std::max(layout.region2, layout.region1), 2 * layout.bigValues)
                         : 2 * layout.bigValues);
    for (; i < end; i += 2) {
      if (!PutPair(out, layout.tables[r], c.values[i], c.values[i + 1])) return false;
    }
  }
  for (; i < layout.count1End; i += 4) {
    int vwxy = 0;
    // The first of the four values is the highest bit of the index: 0, 1, 0, -1 gives 0101, or 5.
    // The code shows which values are nonzero, so signs follow for those alone, here 0 and 1.
    for (int q = 0; q < 4; ++q) vwxy = vwxy << 1 | (c.values[i + q] != 0 ? 1 : 0);
    std::uint32_t code;
    int length;
    HuffmanTables::QuadCode(c.count1Table, vwxy, code, length);
    out.Put(code, length);
    for (int q = 0; q < 4; ++q) {
      if (c.values[i + q] != 0) out.Put(c.values[i + q] < 0 ? 1u : 0u, 1);
    }
  }
  return true;
}

// Packs the widths into the 9-bit field, whose value range tells a decoder which form is used.
// Widths 3, 2, 2, 1 give (17 << 4) + (2 << 2) + 1 = 281, and the preflag form with 3 and 2 gives
// 500 + 9 + 2 = 511.
int LsfCompress(const FabricatedChannel& c, bool intensityChannel) {
  const int* s = c.lsfSlen;
  if (intensityChannel) return ((s[0] * 36 + s[1] * 6 + s[2]) << 1) | (c.intensityScale & 1);
  if (c.lsfPreflagRow) return 500 + s[0] * 3 + s[1];
  return ((s[0] * 5 + s[1]) << 4) + (s[2] << 2) + s[3];
}

}  // namespace

std::vector<std::uint8_t> FabricateFrame(const StreamSpec& stream, const FabricatedFrame& frame) {
  const bool mpeg1 = stream.version == 1;
  const int channels = stream.mode == 3 ? 1 : 2;
  const int granules = mpeg1 ? 2 : 1;
  const int rateTable = mpeg1 ? 3 : 0;  // 44.1 kHz or 22.05 kHz
  // The integer division drops the fraction, as the format does for a frame without padding: 1044
  // bytes for MPEG-1 and 522 for MPEG-2.
  const int frameSize = mpeg1 ? 144 * 320000 / 44100 : 72 * 160000 / 22050;
  const int sideInfoBytes = mpeg1 ? (channels == 1 ? 17 : 32) : (channels == 1 ? 9 : 17);

  // Main data first, to know each part2_3_length.
  BitWriter main;
  int part23[2][2] = {};
  Layout layouts[2][2];
  for (int gr = 0; gr < granules; ++gr) {
    for (int ch = 0; ch < channels; ++ch) {
      layouts[gr][ch] = LayOut(frame.granules[gr][ch], rateTable);
      const int start = main.Position();
      if (!PutMainData(main, stream, frame, gr, ch, layouts[gr][ch])) return {};
      part23[gr][ch] = main.Position() - start;
      // part2_3_length is a 12-bit field, so 4095 bits is the most a granule and channel may take.
      if (part23[gr][ch] >= 4096) return {};
    }
  }
  // No data is carried over to other frames, so it must all fit behind the side information. For
  // MPEG-1 stereo that is 1044 - 4 - 32 = 1008 bytes.
  if (static_cast<int>(main.Bytes().size()) > frameSize - 4 - sideInfoBytes) return {};

  BitWriter side;
  side.Put(static_cast<std::uint32_t>(frame.mainDataBegin), mpeg1 ? 9 : 8);
  side.Put(0, mpeg1 ? (channels == 1 ? 5 : 3) : (channels == 1 ? 1 : 2));
  if (mpeg1) {
    for (int ch = 0; ch < channels; ++ch)
      for (int g = 0; g < 4; ++g) side.Put(static_cast<std::uint32_t>(frame.scfsi[ch][g]), 1);
  }
  for (int gr = 0; gr < granules; ++gr) {
    for (int ch = 0; ch < channels; ++ch) {
      const FabricatedChannel& c = frame.granules[gr][ch];
      const Layout& layout = layouts[gr][ch];
      // The extra length and the big_values override change just the side information. The main
      // data has already been written from the true layout, which is how a test makes the two
      // disagree.
      side.Put(static_cast<std::uint32_t>(part23[gr][ch] + c.part23Extra), 12);
      side.Put(static_cast<std::uint32_t>(c.bigValuesOverride >= 0 ? c.bigValuesOverride
                                                                   : layout.bigValues),
               9);
      side.Put(static_cast<std::uint32_t>(c.globalGain), 8);
      if (mpeg1) {
        side.Put(static_cast<std::uint32_t>(c.scalefacCompress), 4);
      } else {
        const bool intensityChannel = ch == 1 && stream.mode == 1 && (frame.modeExtension & 1) != 0;
        side.Put(static_cast<std::uint32_t>(LsfCompress(c, intensityChannel)), 9);
      }
      side.Put(c.windowSwitching || c.switchingWithBlockTypeZero ? 1u : 0u, 1);
      if (c.windowSwitching || c.switchingWithBlockTypeZero) {
        side.Put(c.switchingWithBlockTypeZero ? 0u : static_cast<std::uint32_t>(c.blockType), 2);
        side.Put(c.mixedBlock ? 1u : 0u, 1);
        side.Put(static_cast<std::uint32_t>(layout.tables[0]), 5);
        side.Put(static_cast<std::uint32_t>(layout.tables[1]), 5);
        for (int w = 0; w < 3; ++w) side.Put(static_cast<std::uint32_t>(c.subblockGain[w]), 3);
      } else {
        for (int r = 0; r < 3; ++r) side.Put(static_cast<std::uint32_t>(layout.tables[r]), 5);
        side.Put(static_cast<std::uint32_t>(c.region0Count), 4);
        side.Put(static_cast<std::uint32_t>(c.region1Count), 3);
      }
      // MPEG-2 has no preflag bit here. It signals preflag through the range of scalefac_compress
      // instead.
      if (mpeg1) side.Put(c.preflag ? 1u : 0u, 1);
      side.Put(static_cast<std::uint32_t>(c.scalefacScale), 1);
      side.Put(static_cast<std::uint32_t>(c.count1Table), 1);
    }
  }
  // A check on the field widths above. MPEG-1 stereo has 9 + 3 + 8 bits and four blocks of 59,
  // which is 256 bits or 32 bytes.
  if (static_cast<int>(side.Bytes().size()) != sideInfoBytes) return {};

  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(frameSize), 0);
  bytes[0] = 0xff;
  bytes[1] = mpeg1 ? 0xfb : 0xf3;
  bytes[2] = 0xe0;  // 320 kbit/s (MPEG-1) or 160 kbit/s (MPEG-2), first sample rate, no padding
  // The mode fills the top two bits and its extension the next two, so joint stereo with extension
  // 2 gives 0x60. Other modes send 0 as their extension.
  bytes[3] = static_cast<std::uint8_t>(stream.mode << 6 |
                                       (stream.mode == 1 ? frame.modeExtension : 0) << 4);
  std::copy(side.Bytes().begin(), side.Bytes().end(), bytes.begin() + 4);
  // The bytes after the main data keep their zero fill, so the frame has its full length and the
  // next one can be appended directly.
  std::copy(main.Bytes().begin(), main.Bytes().end(), bytes.begin() + 4 + sideInfoBytes);
  return bytes;
}

}  // namespace corvane::audio::mp3::test
