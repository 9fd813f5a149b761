/*
 * Moves a track's metadata between a MetadataValues record and a Xiph comment, in one form for
 * FLAC and another for Ogg. Both share the ordinary fields, the comment, the analysis flags and
 * the play count, and differ in their key names and in how they store the larger data: FLAC as
 * encoded objects, Ogg as texts or field bytes. Readers leave a value alone when its field is
 * missing, and writers touch only fields whose values are set. The writers change the comment in
 * memory, and the caller saves it.
 */
#include "corvane/metadata/tags/vorbis_comment_mapping.h"

#include "corvane/core/number_text.h"
#include "corvane/metadata/blobs/autotags.h"
#include "corvane/metadata/blobs/marker_tag.h"
#include "corvane/metadata/tag_names.h"
#include "corvane/metadata/tags/album_art_pictures.h"
#include "corvane/metadata/tags/tag_text.h"
#include "corvane/metadata/tags/xiph_fields.h"

namespace corvane::metadata {
namespace {

using tag_names::VorbisCommentNames;
using TagLib::Ogg::XiphComment;

// Ties a key name to the value it fills, both as member pointers. One table thus serves the FLAC
// and the Ogg names, and a new row is both read and written.
struct TextField {
  const char* VorbisCommentNames::*key;
  Optional<std::string> MetadataValues::*value;
};

// In the order of reading and writing; the BPM comes between the artist and the composer.
constexpr TextField kLeadingTexts[] = {
    {&VorbisCommentNames::album, &MetadataValues::album},
    {&VorbisCommentNames::artist, &MetadataValues::artist},
};
constexpr TextField kTrailingTexts[] = {
    {&VorbisCommentNames::composer, &MetadataValues::composer},
    {&VorbisCommentNames::genre, &MetadataValues::genre},
    {&VorbisCommentNames::grouping, &MetadataValues::grouping},
    {&VorbisCommentNames::key, &MetadataValues::key},
    {&VorbisCommentNames::label, &MetadataValues::label},
    {&VorbisCommentNames::disc, &MetadataValues::disc},
    {&VorbisCommentNames::remixer, &MetadataValues::remixer},
    {&VorbisCommentNames::title, &MetadataValues::title},
    {&VorbisCommentNames::track, &MetadataValues::track},
    {&VorbisCommentNames::year, &MetadataValues::year},
};

// The array's size is deduced, so the same loop serves both tables. A missing field keeps what
// values already holds.
template <std::size_t N>
void ReadTexts(const XiphComment& comment, const VorbisCommentNames& names,
               const TextField (&fields)[N], MetadataValues& values) {
  for (const TextField& field : fields) {
    if (auto text = ReadXiphText(comment, names.*field.key)) values.*field.value = std::move(*text);
  }
}

template <std::size_t N>
void WriteTexts(XiphComment& comment, const VorbisCommentNames& names, const TextField (&fields)[N],
                const MetadataValues& values) {
  for (const TextField& field : fields) {
    const Optional<std::string>& value = values.*field.value;
    if (value.IsSet()) WriteXiphText(comment, names.*field.key, value.Value());
  }
}

// A decimal field: a valid text sets the value, an invalid one unsets it.
void ReadDecimal(const XiphComment& comment, const char* key, Optional<double>& value) {
  const auto text = ReadXiphText(comment, key);
  // A missing field differs from an invalid one: it keeps any number the caller passed in.
  if (!text) return;
  if (const auto number = ParseFiniteDouble(*text)) {
    value = *number;
  } else {
    // A field that is present but invalid overrules an earlier number, so that a stale value isn't
    // taken for the file's own.
    value.Unset();
  }
}

// The ordinary fields both forms share, up to the comment.
void ReadCommonFields(const XiphComment& comment, const VorbisCommentNames& names,
                      MetadataValues& values) {
  ReadTexts(comment, names, kLeadingTexts, values);
  ReadDecimal(comment, names.bpm, values.bpm);
  ReadTexts(comment, names, kTrailingTexts, values);
}

void ReadComment(const XiphComment& comment, MetadataValues& values) {
  const std::string text = ToUtf8(comment.comment());
  // The tag library gives an empty text both for a missing comment and for an empty one, so
  // neither changes the value.
  if (!text.empty()) values.comments = text;
}

void ReadFlagsAndCount(const XiphComment& comment, const VorbisCommentNames& names,
                       MetadataValues& values) {
  if (const auto text = ReadXiphText(comment, names.analysisFlags)) {
    values.analysisFlags = AnalysisFlagsFromText(*text);
  }
  // Follows the rule of the decimal fields: a missing count keeps the value, and one that doesn't
  // parse unsets it.
  if (const auto text = ReadXiphText(comment, names.playCount)) {
    if (const auto count = ParseUInt32(*text)) {
      values.playCount = *count;
    } else {
      values.playCount.Unset();
    }
  }
}

void WriteCommonFields(XiphComment& comment, const VorbisCommentNames& names,
                       const MetadataValues& values) {
  WriteTexts(comment, names, kLeadingTexts, values);
  // The BPM is a number in the record but a text in the tag, so it can't be a row of the text
  // tables.
  if (values.bpm.IsSet()) WriteXiphText(comment, names.bpm, FormatFixed(values.bpm.Value()));
  WriteTexts(comment, names, kTrailingTexts, values);
  // The tag library writes to "DESCRIPTION" when the comment has one, else to "COMMENT".
  if (values.comments.IsSet()) comment.setComment(FromUtf8(values.comments.Value()));
}

void WriteFlagsAndCount(XiphComment& comment, const VorbisCommentNames& names,
                        const MetadataValues& values) {
  if (values.analysisFlags.IsSet()) {
    WriteXiphText(comment, names.analysisFlags, AnalysisFlagsToText(values.analysisFlags.Value()));
  }
  if (values.playCount.IsSet()) {
    WriteXiphText(comment, names.playCount, std::to_string(values.playCount.Value()));
  }
}

// Both writers ask this before storing an overview, so one that is still unfinished never replaces
// the one in the file.
bool IsFinalisedOverview(const MetadataValues& values) {
  return values.overview.IsSet() && values.overview.Value().IsFinalised();
}

// The markers blob of the file with the track's edits laid over it, so that entries this system
// does not know survive.
Bytes UpdatedMarkers2(const Bytes& stored, const MetadataValues& values) {
  MarkerTag tag;
  // Without stored bytes there is nothing to parse, and the edits go onto a new MarkerTag. The
  // stored entries must be loaded before the edits are applied, or the edits would be lost.
  if (!stored.empty()) tag = DeserializeMarkers2(stored.data(), stored.data() + stored.size());
  tag.ApplyMetadataValues(values);
  return SerializeMarkers2(tag);
}

}  // namespace

// Reads the ordinary fields first and the autotags last, since those are read with the BPM found
// so far. A beatgrid or overview that can't be decoded leaves its value as it was.
void ReadFlacComment(const XiphComment& comment, MetadataValues& values) {
  const VorbisCommentNames& names = tag_names::kFlac;
  ReadCommonFields(comment, names, values);
  ReadComment(comment, values);
  if (const auto markers = ReadXiphEncodedObject(comment, names.markers2)) {
    ApplyMarkerTag(values, DeserializeMarkers2(markers->data(), markers->data() + markers->size()));
  }
  if (const auto blob = ReadXiphEncodedObject(comment, names.beatgrid)) {
    if (auto beatgrid = DeserializeBeatgrid(*blob)) values.beatgrid = std::move(*beatgrid);
  }
  if (const auto blob = ReadXiphEncodedObject(comment, names.overview)) {
    if (auto overview = DeserializeOverviewBlob(*blob)) values.overview = std::move(*overview);
  }
  ReadFlagsAndCount(comment, names, values);
  if (const auto blob = ReadXiphEncodedObject(comment, names.autotags)) {
    // The header is skipped below, so a blob that is no longer than the header has nothing left to
    // read.
    if (blob->size() > tag_names::kAutotagsHeader.size()) {
      // A copy, so that the argument isn't the bpm field of the very record that ReadAutotags is
      // called on.
      const Optional<double> bpmSoFar = values.bpm;
      values.ReadAutotags(ByteSpan(*blob).Skip(tag_names::kAutotagsHeader.size()), bpmSoFar);
    }
  }
}

// Unset values leave their fields in the file as they are. Album art isn't handled in this form,
// so a set picture has no effect here.
void WriteFlacComment(XiphComment& comment, const MetadataValues& values) {
  const VorbisCommentNames& names = tag_names::kFlac;
  WriteCommonFields(comment, names, values);
  if (values.beatgrid.IsSet()) {
    WriteXiphEncodedObject(comment, names.beatgrid, tag_names::kBeatgridDescription,
                           SerializeBeatgrid(values.beatgrid.Value()));
  }
  if (IsFinalisedOverview(values)) {
    WriteXiphEncodedObject(comment, names.overview, tag_names::kOverviewDescription,
                           SerializeOverviewBlob(values.overview.Value()));
  }
  WriteFlagsAndCount(comment, names, values);
  // One blob carries these values together, so a change to any of them writes it anew from the
  // whole record. An empty result is not written and leaves the stored blob in place.
  if (values.bpm.IsSet() || values.autoGain.IsSet() || values.autoGainAdjust.IsSet()) {
    const Bytes autotags = SerializeAutotags(values);
    if (!autotags.empty()) {
      WriteXiphEncodedObject(comment, names.autotags, tag_names::kAutotagsDescription, autotags);
    }
  }
  if (HasMarkerData(values)) {
    // The stored markers are read before the field is overwritten, because UpdatedMarkers2 lays
    // the edits over them. A missing or undecodable field counts as empty.
    const auto stored = ReadXiphEncodedObject(comment, names.markers2);
    WriteXiphEncodedObject(comment, names.markers2, tag_names::kMarkers2Description,
                           UpdatedMarkers2(stored ? *stored : Bytes(), values));
  }
}

// Follows the same order for the ordinary fields as the FLAC form, then reads the markers and
// beatgrid from the raw bytes of their fields, and the overview and both gains from texts.
void ReadOggComment(const XiphComment& comment, MetadataValues& values) {
  const VorbisCommentNames& names = tag_names::kOgg;
  ReadCommonFields(comment, names, values);
  // The second key counts only when the year is still unset after the common fields, so the main
  // key wins when both are present. A year the caller passed in also keeps the fallback from being
  // read.
  if (!values.year.IsSet()) {
    if (auto year = ReadXiphText(comment, names.yearFallback)) values.year = std::move(*year);
  }
  ReadComment(comment, values);
  const TagLib::Ogg::FieldListMap& fields = comment.fieldListMap();
  const Bytes markers = ReadXiphFieldBytes(fields, names.markers2);
  // Empty bytes stand for a missing field here, so the track's present markers aren't overlaid
  // with an empty set.
  if (!markers.empty()) {
    ApplyMarkerTag(values, DeserializeMarkers2(markers.data(), markers.data() + markers.size()));
  }
  const Bytes beatgridText = ReadXiphFieldBytes(fields, names.beatgrid);
  if (!beatgridText.empty()) {
    // The view doesn't copy the bytes, so beatgridText has to live until the parsing is done.
    const std::string_view text(reinterpret_cast<const char*>(beatgridText.data()),
                                beatgridText.size());
    if (auto beatgrid = DeserializeBeatgridText(text)) values.beatgrid = std::move(*beatgrid);
  }
  if (const auto text = ReadXiphText(comment, names.overview)) {
    if (auto overview = DeserializeOverviewText(*text)) values.overview = std::move(*overview);
  }
  ReadFlagsAndCount(comment, names, values);
  // An invalid auto gain text changes nothing.
  for (const auto& [key, value] :
       {std::pair{names.autoGain, &MetadataValues::autoGain},
        std::pair{names.autoGainAdjust, &MetadataValues::autoGainAdjust}}) {
    if (const auto text = ReadXiphText(comment, key)) {
      if (const auto number = ParseFiniteDouble(*text)) values.*value = *number;
    }
  }
  // The tag library offers the picture list only on a changeable comment; it changes nothing.
  SetAlbumArtFromPictures(values, const_cast<XiphComment&>(comment).pictureList());
}

// Stores each gain in a text field of its own, where the FLAC form packs them into the autotags
// blob. It also writes the album art.
void WriteOggComment(XiphComment& comment, const MetadataValues& values) {
  const VorbisCommentNames& names = tag_names::kOgg;
  WriteCommonFields(comment, names, values);
  if (values.beatgrid.IsSet()) {
    const std::string text = SerializeBeatgridText(values.beatgrid.Value());
    // A beatgrid that serializes to an empty text is not written, so the stored one stays.
    if (!text.empty()) WriteXiphBytes(comment, names.beatgrid, ByteSpan::FromText(text));
  }
  WriteFlagsAndCount(comment, names, values);
  if (HasMarkerData(values)) {
    // The stored bytes are fetched and merged before WriteXiphBytes replaces the field, so entries
    // already in the file are carried over.
    const Bytes markers =
        UpdatedMarkers2(ReadXiphFieldBytes(comment.fieldListMap(), names.markers2), values);
    WriteXiphBytes(comment, names.markers2, markers);
  }
  if (IsFinalisedOverview(values)) {
    WriteXiphText(comment, names.overview, SerializeOverviewText(values.overview.Value()));
  }
  if (values.autoGain.IsSet()) {
    WriteXiphText(comment, names.autoGain, FormatFixed(values.autoGain.Value()));
  }
  if (values.autoGainAdjust.IsSet()) {
    WriteXiphText(comment, names.autoGainAdjust, FormatFixed(values.autoGainAdjust.Value()));
  }
  // An unset picture leaves the pictures in the comment alone, so saving other edits doesn't cost
  // the track its cover.
  if (values.albumArt.IsSet()) ReplaceFrontCover(comment, values.albumArt.Value());
}

}  // namespace corvane::metadata
