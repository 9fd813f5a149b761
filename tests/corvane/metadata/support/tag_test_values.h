/*
 * Builds one fixed metadata record by hand, together with the two byte sequences it needs for its
 * waveform overview and its cover picture. Both sequences come from plain arithmetic, so repeated
 * calls give equal content and a test can compare a value it read back with a freshly built one.
 * The picture bytes sit behind a new shared pointer on each call, so two records match by content
 * and not by pointer.
 */
#pragma once
// A track record that sets every field the FLAC, Ogg Vorbis and MP4 tags store, with values that
// survive their text and byte forms exactly, for write-and-read-back tests.

#include <memory>

#include "corvane/metadata/metadata_values.h"

namespace corvane::metadata::test {

inline Bytes OverviewBytes() {
  Bytes bytes(Overview::kByteCount);
  // The values run 3, 10, 17 and so on and wrap at 256 (i = 37 gives 262, stored as 6); they
  // repeat only after 256 bytes, so a shifted or cut block shows.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return bytes;
}

inline Bytes PictureBytes(std::uint8_t seed) {
  // The zero at index 4 would end the data early in code that handled it as a C string.
  Bytes bytes = {0x89, 'P', 'N', 'G', 0x00, 0x0A, 0x1A, 0x0A};
  for (int i = 0; i < 100; ++i) bytes.push_back(static_cast<std::uint8_t>(seed + i));
  return bytes;
}

inline MetadataValues StoredRecord() {
  MetadataValues v;
  v.album = "Album \xC3\xA9t\xC3\xA9";  // UTF-8 beyond Latin-1 survives as text
  v.artist = "Artist";
  v.bpm = 128.5;
  v.comments = "A comment";
  v.composer = "Composer";
  v.genre = "House";
  v.grouping = "Group";
  v.key = "Am";
  v.label = "Label";
  v.disc = "2";
  v.remixer = "Remixer";
  v.title = "Title \xE2\x99\xAB";
  v.track = "7";
  v.year = "2019";
  // Eight different bytes, so a swapped byte order cannot go unnoticed.
  v.analysisFlags = std::uint64_t{0x0102030405060708};
  v.playCount = 42u;
  v.autoGain = -3.5;
  v.autoGainAdjust = 0.25;
  v.bpmLock = true;
  v.colour = Color(0x10, 0x20, 0x30);
  Marker cue;
  cue.start = 1500;
  cue.enabled = true;
  cue.colour = Color(0xFF, 0x00, 0x00);
  cue.label = "Drop";
  v.cues[0] = Cue{cue, false};
  Marker loop;
  loop.start = 1000;
  loop.end = 5000;
  loop.enabled = true;
  loop.colour = Color(0x12, 0x34, 0x56);
  v.loops[1] = loop;
  Beatgrid beatgrid;
  // 0.5, 8.5 and 120 are exact in binary, so equality holds after a round trip.
  beatgrid.markers = {{0.5f, 16}};
  beatgrid.terminalPosition = 8.5f;
  beatgrid.terminalBpm = 120.0f;
  v.beatgrid = beatgrid;
  const Bytes overview = OverviewBytes();
  v.overview = Overview(overview.data(), overview.size());
  AlbumArt art;
  art.mimeType = "image/png";
  art.description = "Cover";
  art.data = std::make_shared<const Bytes>(PictureBytes(1));
  v.albumArt = art;
  return v;
}

}  // namespace corvane::metadata::test
