/*
 * Merges and compares metadata records. Merge passes plain fields through TakeIfSet and maps
 * through MergeEntries, and combines the analysis flags itself; equality goes down from the record
 * to its markers and flips, whose unread bytes SameBytes compares by content. Merge and the
 * record's operator== both list the fields by hand, so a new field has to be added to each.
 */
#include "corvane/metadata/metadata_values.h"

namespace corvane::metadata {

namespace {

template <typename T>
void TakeIfSet(Optional<T>& field, const Optional<T>& other) {
  // A bpm of 120 stays when the other record's bpm is unset, but a set empty text does replace the
  // old one.
  if (other.IsSet()) field = other;
}

template <typename Map>
void MergeEntries(Map& entries, const Map& other) {
  // Unset entries are copied like set ones, so removals survive the merge: {0: A, 1: B} with {1:
  // unset} becomes {0: A, 1: unset}, not {0: A}.
  for (const auto& [index, entry] : other) entries[index] = entry;
}

}  // namespace

bool SameBytes(const SharedBytes& a, const SharedBytes& b) {
  if (a == b) return true;
  // Exactly one is null here: absent bytes differ even from an empty block.
  if (!a || !b) return false;
  return *a == *b;
}

bool Marker::operator==(const Marker& o) const {
  return start == o.start && end == o.end && enabled == o.enabled && extra == o.extra &&
         locked == o.locked && colour == o.colour && label == o.label &&
         SameBytes(unknownBytes, o.unknownBytes);
}

bool Flip::operator==(const Flip& o) const {
  return label == o.label && loop == o.loop && actions == o.actions &&
         SameBytes(unknownBytes, o.unknownBytes) && enabled == o.enabled;
}

void MetadataValues::Merge(const MetadataValues& other) {
  if (&other == this) return;  // every field would be laid over itself
  TakeIfSet(album, other.album);
  if (other.analysisFlags.IsSet()) {
    // Merging can add flags but not clear them: 0x01 with 0x20 gives 0x21. A set 0 still turns an
    // unset field into a set one.
    analysisFlags = analysisFlags.IsSet() ? analysisFlags.Value() | other.analysisFlags.Value()
                                          : other.analysisFlags.Value();
  }
  TakeIfSet(artist, other.artist);
  TakeIfSet(autoGain, other.autoGain);
  TakeIfSet(autoGainAdjust, other.autoGainAdjust);
  TakeIfSet(beatgrid, other.beatgrid);
  TakeIfSet(bpm, other.bpm);
  TakeIfSet(bpmLock, other.bpmLock);
  TakeIfSet(colour, other.colour);
  TakeIfSet(comments, other.comments);
  TakeIfSet(composer, other.composer);
  MergeEntries(cues, other.cues);
  TakeIfSet(albumArtFileName, other.albumArtFileName);
  MergeEntries(flips, other.flips);
  TakeIfSet(genre, other.genre);
  TakeIfSet(grouping, other.grouping);
  TakeIfSet(key, other.key);
  TakeIfSet(label, other.label);
  TakeIfSet(length, other.length);
  MergeEntries(loops, other.loops);
  TakeIfSet(title, other.title);
  TakeIfSet(overview, other.overview);  // by the overview's copy rule
  TakeIfSet(disc, other.disc);
  TakeIfSet(albumArt, other.albumArt);
  TakeIfSet(playCount, other.playCount);
  TakeIfSet(remixer, other.remixer);
  TakeIfSet(gainDb, other.gainDb);
  TakeIfSet(track, other.track);
  TakeIfSet(year, other.year);
}

bool MetadataValues::operator==(const MetadataValues& o) const {
  // Optional compares its set flag too, so a bpm set to 0 differs from an unset one.
  return album == o.album && analysisFlags == o.analysisFlags && artist == o.artist &&
         autoGain == o.autoGain && autoGainAdjust == o.autoGainAdjust && beatgrid == o.beatgrid &&
         bpm == o.bpm && bpmLock == o.bpmLock && colour == o.colour && comments == o.comments &&
         composer == o.composer && cues == o.cues && albumArtFileName == o.albumArtFileName &&
         flips == o.flips && genre == o.genre && grouping == o.grouping && key == o.key &&
         label == o.label && length == o.length && loops == o.loops && title == o.title &&
         overview == o.overview && disc == o.disc && albumArt == o.albumArt &&
         playCount == o.playCount && remixer == o.remixer && gainDb == o.gainDb &&
         track == o.track && year == o.year;
}

}  // namespace corvane::metadata
