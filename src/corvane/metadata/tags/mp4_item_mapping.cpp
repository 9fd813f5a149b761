/*
 * Translates between an MP4 item list and a MetadataValues record. Plain text fields run through
 * one table in both directions, while numbers, play count and cover art have their own handling.
 * Binary objects are stored as encoded text, which ReadEncodedObject unpacks and
 * WriteEncodedObject builds. As in the ID3v2 mapping, markers are read back before they are
 * written, and the BPM is read before the autotags.
 */
#include "corvane/metadata/tags/mp4_item_mapping.h"

#include <optional>

#include "corvane/core/number_text.h"
#include "corvane/log/log.h"
#include "corvane/metadata/blobs/autotags.h"
#include "corvane/metadata/blobs/base64.h"
#include "corvane/metadata/blobs/encoded_geob.h"
#include "corvane/metadata/blobs/marker_tag.h"
#include "corvane/metadata/blobs/markers_v1.h"
#include "corvane/metadata/tag_names.h"
#include "corvane/metadata/tags/tag_text.h"

namespace corvane::metadata {
namespace {

using tag_names::kMp4;
using TagLib::MP4::Item;

// "tmpo", "trkn" and "disk" hold 16-bit numbers that the tag library reads back signed; a value
// outside this range would come back as another number.
constexpr int kMaxStoredNumber = 32767;

// Ties an item name to a record field through a pointer to member, so one loop can serve all the
// fields.
struct TextItem {
  const char* name;
  Optional<std::string> MetadataValues::*value;
};

// Shared by ReadMp4Tag and WriteMp4Tag: a new row is both read and written, and the order of rows
// has no effect as long as no name or field appears twice.
constexpr TextItem kTextItems[] = {
    {kMp4.album, &MetadataValues::album},       {kMp4.artist, &MetadataValues::artist},
    {kMp4.comments, &MetadataValues::comments}, {kMp4.composer, &MetadataValues::composer},
    {kMp4.genre, &MetadataValues::genre},       {kMp4.grouping, &MetadataValues::grouping},
    {kMp4.key, &MetadataValues::key},           {kMp4.label, &MetadataValues::label},
    {kMp4.remixer, &MetadataValues::remixer},   {kMp4.title, &MetadataValues::title},
    {kMp4.year, &MetadataValues::year},
};

// Item names are Latin-1: the copyright sign of "©alb" is the byte A9.
TagLib::String ItemName(const char* name) { return TagLib::String(name, TagLib::String::Latin1); }

// Gives nothing both for a missing item and for one the library marks invalid, so callers need a
// single test.
std::optional<Item> ValidItem(const TagLib::MP4::Tag& tag, const char* name) {
  const TagLib::String key = ItemName(name);
  if (!tag.contains(key)) return std::nullopt;
  Item item = tag.item(key);
  if (!item.isValid()) return std::nullopt;
  return item;
}

// A missing item and an empty one both give no bytes.
Bytes ItemLatin1Bytes(const TagLib::MP4::Tag& tag, const char* name) {
  const auto item = ValidItem(tag, name);
  return item ? Latin1Bytes(Joined(item->toStringList())) : Bytes();
}

// A view without a copy; the bytes must outlive it.
std::string_view AsText(const Bytes& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Gives nothing when the item is missing, empty or cannot be parsed, and logs only the last case.
// A parsed object may still have no data, which is why ReadMarkers also tests for empty bytes.
std::optional<Bytes> ReadEncodedObject(const TagLib::MP4::Tag& tag, const char* name) {
  const Bytes text = ItemLatin1Bytes(tag, name);
  if (text.empty()) return std::nullopt;
  auto geob = EncodedGeob::Parse(AsText(text));
  if (!geob) {
    CORVANE_LOG(WARNING, log::Metadata) << "Unable to deserialise Mp4 blob";
    return std::nullopt;
  }
  return std::move(geob->data);
}

void SetText(TagLib::MP4::Tag& tag, const char* name, const TagLib::String& text) {
  tag.setItem(ItemName(name), Item(TagLib::StringList(text)));
}

void WriteEncodedObject(TagLib::MP4::Tag& tag, const char* name, std::string_view description,
                        ByteSpan data) {
  const std::string text = EncodedObjectText(description, data);
  // When no text can be built, the existing item stays instead of being replaced by an empty one.
  if (!text.empty()) SetText(tag, name, Latin1String(ByteSpan::FromText(text)));
}

// Both markers items combined: the version-2 blob with the version-1 blob laid over it for the
// slots that version 1 holds, else the version-1 blob alone.
std::optional<MarkerTag> ReadMarkers(const TagLib::MP4::Tag& tag) {
  const auto v1Bytes = ReadEncodedObject(tag, kMp4.markers1);
  const auto v2Bytes = ReadEncodedObject(tag, kMp4.markers2);
  std::optional<MarkerTag> v1;
  if (v1Bytes && !v1Bytes->empty()) {
    // The false here must agree with the argument WriteMp4Tag gives to WriteV1.
    v1 = DeserializeMarkersV1(v1Bytes->data(), v1Bytes->data() + v1Bytes->size(), false);
  }
  if (v2Bytes && !v2Bytes->empty()) {
    MarkerTag v2 = DeserializeMarkers2(v2Bytes->data(), v2Bytes->data() + v2Bytes->size());
    if (v1) MergeMarkersV1(v2, *v1);
    return v2;
  }
  return v1;
}

// A "disk" or "trkn" text such as "2" or "2/3": the number, and the total when the text has one.
struct NumberOfTotal {
  int number = 0;
  std::optional<int> total;
};

// A bad number rejects the whole text, while a bad total only drops the total. "2/3" gives 2 with
// total 3, "2/40000" gives 2 without a total, and "40000" gives nothing, as it exceeds 32767.
std::optional<NumberOfTotal> ParseNumberOfTotal(const std::string& text) {
  if (text.empty()) return std::nullopt;
  const auto number = ParseInt32(text);
  if (!number || *number < 0 || *number > kMaxStoredNumber) return std::nullopt;
  NumberOfTotal result{*number, std::nullopt};
  const auto slash = text.find('/');
  if (slash != std::string::npos) {
    const auto total = ParseInt32(text.substr(slash + 1));
    if (total && *total >= 0 && *total <= kMaxStoredNumber) result.total = *total;
  }
  return result;
}

// Writes the number as a pair whose total is the text's, else the one the item held, else 0: the
// tag library would otherwise render an undefined total.
void WriteNumberOfTotal(TagLib::MP4::Tag& tag, const char* name,
                        const Optional<std::string>& text) {
  // An unset or unusable text leaves the item alone. With 5 of 12 stored, "7" gives 7 of 12 and
  // "7/10" gives 7 of 10; without a stored item, "7" gives 7 of 0.
  if (!text.IsSet()) return;
  const auto parsed = ParseNumberOfTotal(text.Value());
  if (!parsed) return;
  int total = 0;
  if (parsed->total) {
    total = *parsed->total;
  } else if (const auto item = ValidItem(tag, name)) {
    total = item->toIntPair().second;
  }
  tag.setItem(ItemName(name), Item(parsed->number, total));
}

}  // namespace

void ReadMp4Tag(const TagLib::MP4::Tag& tag, MetadataValues& values) {
  for (const TextItem& field : kTextItems) {
    if (const auto item = ValidItem(tag, field.name)) {
      std::string text = ToUtf8(Joined(item->toStringList()));
      // Unlike the ID3v2 text frames, an empty text does not set the field.
      if (!text.empty()) values.*field.value = std::move(text);
    }
  }
  if (const auto item = ValidItem(tag, kMp4.bpm)) values.bpm = static_cast<double>(item->toInt());
  // The record receives the number alone: an item holding 2 of 3 is read as "2".
  // WriteNumberOfTotal takes the total from the item again when the text has none.
  if (const auto item = ValidItem(tag, kMp4.disc)) {
    values.disc = std::to_string(item->toIntPair().first);
  }
  if (const auto item = ValidItem(tag, kMp4.track)) {
    values.track = std::to_string(item->toIntPair().first);
  }

  const Bytes playCountText = ItemLatin1Bytes(tag, kMp4.playCount);
  if (!playCountText.empty()) {
    const Bytes decoded = Base64Decode(AsText(playCountText));
    if (!decoded.empty()) {
      // The count's text ends at its zero byte.
      const std::string text(AsText(decoded).substr(0, AsText(decoded).find('\0')));
      if (const auto count = ParseUInt32(text)) {
        values.playCount = *count;
      } else {
        // Clears a count the record may already have had, since the caller's record is filled in
        // place.
        values.playCount.Unset();
      }
    }
  }

  if (const auto markers = ReadMarkers(tag)) ApplyMarkerTag(values, *markers);
  if (const auto blob = ReadEncodedObject(tag, kMp4.beatgrid)) {
    if (auto beatgrid = DeserializeBeatgrid(*blob)) values.beatgrid = std::move(*beatgrid);
  }
  if (const auto blob = ReadEncodedObject(tag, kMp4.overview)) {
    if (auto overview = DeserializeOverviewBlob(*blob)) values.overview = std::move(*overview);
  }
  if (const auto item = ValidItem(tag, kMp4.analysisFlags)) {
    const std::string text = ToUtf8(Joined(item->toStringList()));
    if (!text.empty()) values.analysisFlags = AnalysisFlagsFromText(text);
  }
  if (const auto blob = ReadEncodedObject(tag, kMp4.autotags)) {
    // Something must follow the header, which is skipped before parsing.
    if (blob->size() > tag_names::kAutotagsHeader.size()) {
      // Copied before the call, because ReadAutotags works on the record that holds it. The value
      // comes from the BPM item above, so this block has to stay after it.
      const Optional<double> bpmSoFar = values.bpm;
      values.ReadAutotags(ByteSpan(*blob).Skip(tag_names::kAutotagsHeader.size()), bpmSoFar);
    }
  }
  if (const auto item = ValidItem(tag, kMp4.albumArt)) {
    const TagLib::MP4::CoverArtList pictures = item->toCoverArtList();
    // The first picture is taken and any others are ignored. Its bytes are copied, so the record
    // does not depend on the tag.
    if (!pictures.isEmpty()) {
      const TagLib::ByteVector data = pictures.front().data();
      AlbumArt art;
      art.data = std::make_shared<const Bytes>(data.begin(), data.end());
      values.albumArt = std::move(art);
    }
  }
}

void WriteMp4Tag(TagLib::MP4::Tag& tag, const MetadataValues& values) {
  for (const TextItem& field : kTextItems) {
    const Optional<std::string>& value = values.*field.value;
    if (value.IsSet()) SetText(tag, field.name, FromUtf8(value.Value()));
  }
  if (values.bpm.IsSet()) {
    // The whole-number part, cut toward zero, as "%f" and the integer rule give it.
    const auto bpm = ParseInt64(FormatFixed(values.bpm.Value()), 0, kMaxStoredNumber);
    // A tempo of 127.9 is stored as 127. One outside 0 to 32767, such as -5 or 40000, gives no
    // number and leaves the old item.
    if (bpm) tag.setItem(ItemName(kMp4.bpm), Item(static_cast<int>(*bpm)));
  }
  WriteNumberOfTotal(tag, kMp4.disc, values.disc);
  WriteNumberOfTotal(tag, kMp4.track, values.track);
  if (values.playCount.IsSet()) {
    Bytes text;
    // The zero byte is encoded with the digits: a count of 12 becomes the bytes 31 32 00, which is
    // "MTIA" in Base64. ReadMp4Tag cuts the text at that byte.
    WriteTerminatedString(std::to_string(values.playCount.Value()), text);
    SetText(tag, kMp4.playCount, Latin1String(ByteSpan::FromText(Base64Text(text))));
  }
  if (values.beatgrid.IsSet()) {
    WriteEncodedObject(tag, kMp4.beatgrid, tag_names::kBeatgridDescription,
                       SerializeBeatgrid(values.beatgrid.Value()));
  }
  if (values.analysisFlags.IsSet()) {
    SetText(tag, kMp4.analysisFlags,
            Latin1String(ByteSpan::FromText(AnalysisFlagsToText(values.analysisFlags.Value()))));
  }
  if (HasMarkerData(values)) {
    // Begins with the markers already in the tag, or with an empty set, so that the record is
    // applied to them instead of replacing them. Both items are then written from this one object,
    // which keeps the version-1 item from bringing old data back at the next read.
    MarkerTag markers = ReadMarkers(tag).value_or(MarkerTag());
    markers.ApplyMetadataValues(values);
    Bytes v1;
    markers.WriteV1(v1, false);
    WriteEncodedObject(tag, kMp4.markers1, tag_names::kMarkers1Description, v1);
    WriteEncodedObject(tag, kMp4.markers2, tag_names::kMarkers2Description,
                       SerializeMarkers2(markers));
  }
  // An unfinished overview leaves the stored one in place. The FF bytes that the ID3v2 mapping
  // replaces are kept here.
  if (values.overview.IsSet() && values.overview.Value().IsFinalised()) {
    WriteEncodedObject(tag, kMp4.overview, tag_names::kOverviewDescription,
                       SerializeOverviewBlob(values.overview.Value()));
  }
  // One item carries all three values, so any of them being set rewrites it from the record; an
  // empty result keeps the old item.
  if (values.bpm.IsSet() || values.autoGain.IsSet() || values.autoGainAdjust.IsSet()) {
    const Bytes autotags = SerializeAutotags(values);
    if (!autotags.empty()) {
      WriteEncodedObject(tag, kMp4.autotags, tag_names::kAutotagsDescription, autotags);
    }
  }
}

}  // namespace corvane::metadata
