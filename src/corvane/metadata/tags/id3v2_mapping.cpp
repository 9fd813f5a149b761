/*
 * Translates between an in-memory ID3v2 tag and a MetadataValues record. Reading starts from an
 * empty record and goes through text frames, comment, user texts, GEOB objects, picture and gain;
 * the BPM text has to come before the objects, because the autotags object is decoded with that
 * value at hand. Writing edits the tag's frames in place or adds new ones, which the tag then
 * owns. Marker objects are read back from the tag and updated rather than built from the record
 * alone. The gain frames are settled last, since their old content may be needed until then.
 */
#include "corvane/metadata/tags/id3v2_mapping.h"

#include <taglib/attachedpictureframe.h>
#include <taglib/commentsframe.h>
#include <taglib/generalencapsulatedobjectframe.h>
#include <taglib/textidentificationframe.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "corvane/core/number_text.h"
#include "corvane/log/log.h"
#include "corvane/metadata/blobs/autotags.h"
#include "corvane/metadata/blobs/marker_tag.h"
#include "corvane/metadata/blobs/markers_v1.h"
#include "corvane/metadata/tag_names.h"
#include "corvane/metadata/tags/id3v2_gain.h"
#include "corvane/metadata/tags/tag_text.h"

namespace corvane::metadata::id3v2 {
namespace {

using TagLib::ByteVector;
using TagLib::String;
using TagLib::ID3v2::AttachedPictureFrame;
using TagLib::ID3v2::CommentsFrame;
using TagLib::ID3v2::Frame;
using TagLib::ID3v2::FrameList;
using TagLib::ID3v2::GeneralEncapsulatedObjectFrame;
using TagLib::ID3v2::TextIdentificationFrame;
using TagLib::ID3v2::UserTextIdentificationFrame;

constexpr const tag_names::Id3v2FrameNames& kNames = tag_names::kId3v2;

// The maker's objects of one tag by description, the first fitting frame of each.
using GeobMap = std::map<std::string, Bytes>;

// Takes a std::string, which carries its length, because the play count that WriteTag passes down
// ends in a zero byte belonging to the value.
String Latin1(const std::string& bytes) { return Latin1String(ByteSpan::FromText(bytes)); }

// Copies the bytes, so the result stays valid after the frame it came from is changed or deleted.
// The cast is needed because the library's vector holds char.
Bytes ToBytes(const ByteVector& data) {
  const auto* begin = reinterpret_cast<const std::uint8_t*>(data.data());
  return Bytes(begin, begin + data.size());
}

// The length is passed explicitly, so zero bytes inside binary objects do not end the copy.
ByteVector ToByteVector(const Bytes& bytes) {
  return ByteVector(reinterpret_cast<const char*>(bytes.data()),
                    static_cast<unsigned>(bytes.size()));
}

// The tag's frames with an ID, in tag order; empty when there are none.
FrameList FramesOf(const TagLib::ID3v2::Tag& tag, const char* id) {
  const TagLib::ID3v2::FrameListMap& frames = tag.frameListMap();
  // Looks the ID up with find, so that a missing ID is told apart without touching the map. The
  // returned list holds pointers to frames that still belong to the tag.
  const auto list = frames.find(ByteVector(id));
  return list == frames.end() ? FrameList() : list->second;
}

// Frames of one class with an ID, in tag order.
template <typename FrameClass>
std::vector<FrameClass*> FramesOf(const TagLib::ID3v2::Tag& tag, const char* id) {
  // Collects into a vector of its own, so a caller such as KeepFirstMatch can remove frames from
  // the tag without disturbing the list it walked.
  std::vector<FrameClass*> result;
  // This call picks the plain overload above, as the template's class cannot be deduced from the
  // arguments. Frames that the library keeps as another class under the same ID fail the cast and
  // are passed over.
  for (Frame* frame : FramesOf(tag, id)) {
    if (auto* typed = dynamic_cast<FrameClass*>(frame)) result.push_back(typed);
  }
  return result;
}

// ---- reading ----

void ReadTextFrame(const TagLib::ID3v2::Tag& tag, const char* id, Optional<std::string>& field) {
  // Looks at the first frame with the ID and ignores later ones. A missing frame, or a first frame
  // of another class, leaves the field as it was; a text frame with empty text sets the field to
  // an empty string.
  const FrameList frames = FramesOf(tag, id);
  if (frames.isEmpty()) return;
  if (const auto* text = dynamic_cast<const TextIdentificationFrame*>(frames.front())) {
    field = ToUtf8(text->toString());
  }
}

// The first frame with the description decides, even when its content is unusable. An empty result
// stands for both "no such frame" and "no single value", and ReadTag treats the two alike.
std::string ReadUserText(const TagLib::ID3v2::Tag& tag, const char* description) {
  for (const auto* frame : FramesOf<UserTextIdentificationFrame>(tag, kNames.userText)) {
    if (ToUtf8(frame->description()) != description) continue;
    const TagLib::StringList fields = frame->fieldList();
    // The library's field list starts with the description, so a frame with one value has two
    // fields. A frame with no value or with several gives an empty string.
    return fields.size() == 2 ? ToUtf8(fields[1]) : std::string();
  }
  return {};
}

// Considers comments without a description. One in the preferred language wins wherever it stands
// and even when its text is empty; otherwise the first non-empty one in another language is taken.
// With a foreign "Hallo" followed by an empty comment in the preferred language, the field is set
// to the empty string.
void ReadComment(const TagLib::ID3v2::Tag& tag, MetadataValues& values) {
  // The language field of a comment frame is exactly three bytes without a terminator, hence the
  // explicit length.
  const ByteVector english(kNames.commentsLanguage, 3);
  const CommentsFrame* fallback = nullptr;
  for (const auto* frame : FramesOf<CommentsFrame>(tag, kNames.comments)) {
    if (!frame->description().isEmpty()) continue;
    if (frame->language() == english) {
      values.comments = ToUtf8(frame->text());
      return;
    }
    if (!fallback && !frame->text().isEmpty()) fallback = frame;
  }
  if (fallback) values.comments = ToUtf8(fallback->text());
}

// A frame with a known description but another MIME type is skipped before it enters the map, so
// it does not block a later fitting frame of the same description.
GeobMap CollectGeobs(const TagLib::ID3v2::Tag& tag) {
  GeobMap objects;
  for (const auto* frame : FramesOf<GeneralEncapsulatedObjectFrame>(tag, kNames.object)) {
    const std::string description = ToUtf8(frame->description());
    if (objects.count(description) || ToUtf8(frame->mimeType()) != tag_names::kObjectMimeType ||
        !tag_names::IsKnownObjectDescription(description)) {
      continue;
    }
    objects.emplace(description, ToBytes(frame->object()));
  }
  return objects;
}

// The pointer leads into the map and is valid only while the map lives; null means the tag has no
// fitting object of that description.
const Bytes* Find(const GeobMap& objects, std::string_view description) {
  const auto found = objects.find(std::string(description));
  return found == objects.end() ? nullptr : &found->second;
}

// The markers-2 record with the version-1 blob merged into it, or the version-1 record alone.
std::optional<MarkerTag> ReadMarkers(const GeobMap& objects) {
  std::optional<MarkerTag> v1;
  if (const Bytes* blob = Find(objects, tag_names::kMarkers1Description)) {
    // The last argument has to agree with the one WriteMarkers gives to WriteV1. The MP4 mapping
    // uses false on both sides.
    v1 = DeserializeMarkersV1(blob->data(), blob->data() + blob->size(), true);
  }
  if (const Bytes* blob = Find(objects, tag_names::kMarkers2Description)) {
    MarkerTag v2 = DeserializeMarkers2(blob->data(), blob->data() + blob->size());
    if (v1) MergeMarkersV1(v2, *v1);
    return v2;
  }
  return v1;
}

// The objects are independent of one another: a missing one, or a beatgrid or overview that cannot
// be deserialised, leaves its field alone and the rest are still read. ReadTag must have read the
// BPM text frame before this call.
void ReadObjects(const TagLib::ID3v2::Tag& tag, MetadataValues& values) {
  if (FramesOf(tag, kNames.object).isEmpty()) return;
  const GeobMap objects = CollectGeobs(tag);
  if (const std::optional<MarkerTag> markers = ReadMarkers(objects)) {
    ApplyMarkerTag(values, *markers);
  }
  if (const Bytes* blob = Find(objects, tag_names::kBeatgridDescription)) {
    if (std::optional<Beatgrid> beatgrid = DeserializeBeatgrid(*blob)) {
      values.beatgrid = std::move(*beatgrid);
    }
  }
  if (const Bytes* blob = Find(objects, tag_names::kOverviewDescription)) {
    if (std::optional<Overview> overview = DeserializeExactOverviewBlob(*blob)) {
      values.overview = std::move(*overview);
    }
  }
  if (const Bytes* blob = Find(objects, tag_names::kAutotagsDescription)) {
    // Asks for at least one byte after the two header bytes, so that skipping them leaves
    // something to parse.
    if (blob->size() > 2 && (*blob)[0] == tag_names::kAutotagsHeader[0]) {
      // A copy, because ReadAutotags works on the same record that holds the BPM and is told the
      // value from before the call.
      const Optional<double> previousBpm = values.bpm;
      values.ReadAutotags(ByteSpan(*blob).Skip(2), previousBpm);
    }
  }
}

// Chooses one picture: the first front cover, else the first back cover, else the first picture of
// another accepted type. With the types other, back, back, front in the tag the front cover is
// taken; without that last one it is the first of the two back covers.
void ReadAlbumArt(const TagLib::ID3v2::Tag& tag, MetadataValues& values) {
  const AttachedPictureFrame* back = nullptr;
  const AttachedPictureFrame* other = nullptr;
  const AttachedPictureFrame* chosen = nullptr;
  for (const auto* frame : FramesOf<AttachedPictureFrame>(tag, kNames.picture)) {
    const int type = frame->type();
    if (type == tag_names::kFrontCoverPicture) {
      chosen = frame;
      break;
    }
    // Back covers are remembered apart from the other types, so that a back cover outranks them
    // even when it stands later in the tag.
    if (type == tag_names::kBackCoverPicture) {
      if (!back) back = frame;
    } else if (!other && tag_names::IsAlbumArtPictureType(type)) {
      other = frame;
    }
  }
  if (!chosen) chosen = back ? back : other;
  if (!chosen) return;
  AlbumArt art;
  art.description = ToUtf8(chosen->description());
  art.mimeType = ToUtf8(chosen->mimeType());
  // The record gets its own copy of the picture and can therefore outlive the tag.
  art.data = std::make_shared<const Bytes>(ToBytes(chosen->picture()));
  values.albumArt = std::move(art);
}

// ---- writing ----

// The first frame of the class and ID that matches; later matches are removed from the tag.
template <typename FrameClass, typename Matches>
FrameClass* KeepFirstMatch(TagLib::ID3v2::Tag& tag, const char* id, Matches matches) {
  // Of three matching frames A, B and C, A is returned and B and C are deleted. Null means that
  // nothing matched, and the caller then adds a frame itself.
  FrameClass* first = nullptr;
  std::vector<FrameClass*> later;
  for (FrameClass* frame : FramesOf<FrameClass>(tag, id)) {
    if (!matches(*frame)) continue;
    if (first) {
      later.push_back(frame);
    } else {
      first = frame;
    }
  }
  // The second argument makes the tag delete the frame as well as unlink it, so the pointers in
  // this list are dead afterwards. The returned frame is never among them.
  for (FrameClass* frame : later) tag.removeFrame(frame, true);
  return first;
}

// Reuses the first frame with the ID, which is the one ReadTextFrame looks at, and leaves later
// ones alone. Setting the text replaces all values the frame held.
void WriteTextFrame(TagLib::ID3v2::Tag& tag, const char* id, const String& value) {
  const FrameList frames = FramesOf(tag, id);
  auto* text = frames.isEmpty() ? nullptr : dynamic_cast<TextIdentificationFrame*>(frames.front());
  if (text) {
    // The old frame may carry an encoding that cannot hold the new text, so the encoding is set
    // along with it.
    text->setTextEncoding(String::UTF8);
    text->setText(value);
    return;
  }
  auto* frame = new TextIdentificationFrame(ByteVector(id), String::UTF8);
  frame->setText(value);
  // The tag takes ownership of the frame here; it must not be deleted by this code.
  tag.addFrame(frame);
}

// An unset field leaves the frame untouched. A field set to an empty string is not a request to
// leave it: the empty text replaces the old one.
void WriteTextFrame(TagLib::ID3v2::Tag& tag, const char* id, const Optional<std::string>& field) {
  if (field.IsSet()) WriteTextFrame(tag, id, FromUtf8(field.Value()));
}

// Changes the first frame with the description, the same one ReadUserText will find. The
// description and the value both pass through Latin-1 whatever encoding the frame is given, so
// callers should hand in plain ASCII text.
void WriteUserText(TagLib::ID3v2::Tag& tag, const char* description, const std::string& value,
                   String::Type encoding) {
  const String descriptionText = Latin1(description);
  const String valueText = Latin1(value);
  for (auto* frame : FramesOf<UserTextIdentificationFrame>(tag, kNames.userText)) {
    if (ToUtf8(frame->description()) != description) continue;
    frame->setTextEncoding(encoding);
    frame->setDescription(descriptionText);
    // Replaces all values but keeps the description, which leaves the two fields that ReadUserText
    // asks for.
    frame->setText(valueText);
    return;
  }
  tag.addFrame(
      new UserTextIdentificationFrame(descriptionText, TagLib::StringList(valueText), encoding));
}

// Changes the first comment that has the preferred language and no description, the kind
// ReadComment puts first, so the new text is what a later read returns. Comments with a
// description or in another language stay.
void WriteComment(TagLib::ID3v2::Tag& tag, const std::string& text) {
  const ByteVector english(kNames.commentsLanguage, 3);
  for (auto* frame : FramesOf<CommentsFrame>(tag, kNames.comments)) {
    if (frame->language() != english || !frame->description().isEmpty()) continue;
    frame->setTextEncoding(String::UTF8);
    frame->setText(FromUtf8(text));
    return;
  }
  auto* frame = new CommentsFrame(String::UTF8);
  frame->setLanguage(english);
  frame->setDescription(String());
  frame->setText(FromUtf8(text));
  tag.addFrame(frame);
}

// The first frame of the description gets the object; later ones go.
void WriteGeob(TagLib::ID3v2::Tag& tag, std::string_view description, const Bytes& object) {
  const String mimeType(std::string(tag_names::kObjectMimeType), String::Latin1);
  // Matches by description alone, not by MIME type as CollectGeobs does. A frame with a foreign
  // MIME type is thus taken over and given the right type below, after which reading accepts it.
  auto* first = KeepFirstMatch<GeneralEncapsulatedObjectFrame>(
      tag, kNames.object, [description](const GeneralEncapsulatedObjectFrame& frame) {
        return ToUtf8(frame.description()) == description;
      });
  if (!first) {
    first = new GeneralEncapsulatedObjectFrame();
    // Set for a new frame only; an existing frame keeps its file name.
    first->setFileName(String());
    first->setDescription(FromUtf8(std::string(description)));
    tag.addFrame(first);
  }
  first->setTextEncoding(String::Latin1);
  first->setMimeType(mimeType);
  first->setObject(ToByteVector(object));
}

// Starts from the markers the tag already holds and applies the record to them. Starting from an
// empty MarkerTag would drop whatever the record does not supply.
void WriteMarkers(TagLib::ID3v2::Tag& tag, const MetadataValues& values) {
  if (!HasMarkerData(values)) return;
  MarkerTag markers;
  if (!FramesOf(tag, kNames.object).isEmpty()) {
    if (std::optional<MarkerTag> existing = ReadMarkers(CollectGeobs(tag))) {
      markers = std::move(*existing);
    }
  }
  markers.ApplyMetadataValues(values);
  Bytes v1;
  markers.WriteV1(v1, true);
  // Both objects are written from the same MarkerTag. Updating just one would leave old version-1
  // data in the tag, which ReadMarkers would merge into the new version-2 data on the next read.
  WriteGeob(tag, tag_names::kMarkers1Description, v1);
  WriteGeob(tag, tag_names::kMarkers2Description, SerializeMarkers2(markers));
}

// Replaces the front cover and leaves pictures of other types in place. ReadAlbumArt prefers a
// front cover, so the new picture is the one read back. The art's data pointer must not be null;
// WriteTag checks that before the call.
void WriteAlbumArt(TagLib::ID3v2::Tag& tag, const AlbumArt& art) {
  auto* first = KeepFirstMatch<AttachedPictureFrame>(
      tag, kNames.picture, [](const AttachedPictureFrame& frame) {
        return frame.type() == tag_names::kFrontCoverPicture;
      });
  if (!first) {
    first = new AttachedPictureFrame();
    first->setType(AttachedPictureFrame::FrontCover);
    tag.addFrame(first);
  }
  first->setTextEncoding(String::Latin1);
  first->setMimeType(FromUtf8(art.mimeType));
  first->setDescription(FromUtf8(art.description));
  first->setPicture(ToByteVector(*art.data));
}

// The gain to store: the record's, else the one the tag holds. A gain that is not a number is
// refused: the tag library would turn it into an integer without a check.
std::optional<double> GainToWrite(const TagLib::ID3v2::Tag& tag, const MetadataValues& values,
                                  int readVersion) {
  if (values.gainDb.IsSet()) {
    if (!std::isnan(values.gainDb.Value())) return values.gainDb.Value();
    CORVANE_LOG(WARNING, log::Metadata) << "Refused to store a gain that is not a number.";
  }
  // Carries the gain across a change of version. For a tag read as ID3v2.2 and saved as ID3v2.3,
  // the RVA gain is picked up here and ends in an RVAD frame even when the record has no gain. A
  // refused value takes this path too, so the tag's own gain is kept.
  return ReadGain(tag, readVersion);
}

}  // namespace

MetadataValues ReadTag(const TagLib::ID3v2::Tag& tag, int version) {
  MetadataValues values;
  ReadTextFrame(tag, kNames.artist, values.artist);
  ReadTextFrame(tag, kNames.album, values.album);
  ReadTextFrame(tag, kNames.title, values.title);
  ReadTextFrame(tag, kNames.genre, values.genre);
  ReadTextFrame(tag, kNames.grouping, values.grouping);
  ReadTextFrame(tag, kNames.remixer, values.remixer);
  ReadTextFrame(tag, kNames.composer, values.composer);
  ReadTextFrame(tag, kNames.year, values.year);
  ReadTextFrame(tag, kNames.key, values.key);
  ReadTextFrame(tag, kNames.label, values.label);
  // The text goes into a local first, so that a value which is no finite number leaves the
  // record's BPM unset.
  Optional<std::string> bpmText;
  ReadTextFrame(tag, kNames.bpm, bpmText);
  if (bpmText.IsSet()) {
    if (const std::optional<double> bpm = ParseFiniteDouble(bpmText.Value())) values.bpm = *bpm;
  }
  ReadTextFrame(tag, kNames.track, values.track);
  ReadTextFrame(tag, kNames.disc, values.disc);
  // The library's genre turns ID3v1 genre numbers into names.
  if (values.genre.IsSet()) values.genre = ToUtf8(tag.genre());

  ReadComment(tag, values);

  Optional<std::string> lengthText;
  ReadTextFrame(tag, kNames.length, lengthText);
  if (lengthText.IsSet()) {
    // The whole 64-bit range is accepted, negative values included; text that does not parse
    // leaves the length unset.
    if (const auto length = ParseInt64(lengthText.Value(), std::numeric_limits<std::int64_t>::min(),
                                       std::numeric_limits<std::int64_t>::max())) {
      values.length = *length;
    }
  }
  const std::string flags = ReadUserText(tag, kNames.analysisFlagsDescription);
  if (!flags.empty()) values.analysisFlags = AnalysisFlagsFromText(flags);
  const std::string playCount = ReadUserText(tag, kNames.playCountDescription);
  if (!playCount.empty()) {
    if (const auto count = ParseUInt32(playCount)) values.playCount = *count;
  }

  // Has to follow the BPM text frame above, because ReadObjects hands that value to ReadAutotags.
  ReadObjects(tag, values);
  ReadAlbumArt(tag, values);
  if (const std::optional<double> gain = ReadGain(tag, version)) values.gainDb = *gain;
  return values;
}

// Unset fields leave their frames alone, but the gain frames are rewritten on every call. Steps
// that read old content, in WriteMarkers and GainToWrite, run before the step that replaces it.
void WriteTag(TagLib::ID3v2::Tag& tag, const MetadataValues& values, int readVersion,
              int targetVersion) {
  WriteMarkers(tag, values);
  WriteTextFrame(tag, kNames.artist, values.artist);
  WriteTextFrame(tag, kNames.album, values.album);
  WriteTextFrame(tag, kNames.title, values.title);
  WriteTextFrame(tag, kNames.genre, values.genre);
  WriteTextFrame(tag, kNames.grouping, values.grouping);
  WriteTextFrame(tag, kNames.remixer, values.remixer);
  WriteTextFrame(tag, kNames.composer, values.composer);
  WriteTextFrame(tag, kNames.year, values.year);
  WriteTextFrame(tag, kNames.key, values.key);
  WriteTextFrame(tag, kNames.label, values.label);
  if (values.bpm.IsSet())
    WriteTextFrame(tag, kNames.bpm, FromUtf8(FormatFixed(values.bpm.Value())));
  WriteTextFrame(tag, kNames.track, values.track);
  WriteTextFrame(tag, kNames.disc, values.disc);
  if (values.comments.IsSet()) WriteComment(tag, values.comments.Value());
  if (values.length.IsSet()) {
    WriteTextFrame(tag, kNames.length, FromUtf8(std::to_string(values.length.Value())));
  }
  if (values.analysisFlags.IsSet()) {
    WriteUserText(tag, kNames.analysisFlagsDescription,
                  AnalysisFlagsToText(values.analysisFlags.Value()), String::UTF8);
  }
  if (values.playCount.IsSet()) {
    // The zero byte is part of the value, as the maker's applications store it.
    WriteUserText(tag, kNames.playCountDescription,
                  std::to_string(values.playCount.Value()) + std::string(1, '\0'), String::Latin1);
  }
  // Must run before ReplaceGainFrames, which may remove the very frame this reads the gain from.
  const std::optional<double> gain = GainToWrite(tag, values, readVersion);
  // The three values share one object, so any of them being set rewrites it. It is built from the
  // record alone, without merging the tag's old object. An empty result keeps the old object.
  if (values.autoGain.IsSet() || values.autoGainAdjust.IsSet() || values.bpm.IsSet()) {
    const Bytes autotags = SerializeAutotags(values);
    if (!autotags.empty()) WriteGeob(tag, tag_names::kAutotagsDescription, autotags);
  }
  if (values.beatgrid.IsSet()) {
    // A beatgrid that cannot be stored gives no bytes; an empty object would only hide the one
    // the tag holds.
    const Bytes beatgrid = SerializeBeatgrid(values.beatgrid.Value());
    if (!beatgrid.empty()) WriteGeob(tag, tag_names::kBeatgridDescription, beatgrid);
  }
  // An overview that is not finalised is not written, and the tag keeps the one it has.
  if (values.overview.IsSet() && values.overview.Value().IsFinalised()) {
    // Stored without FF bytes, as the maker's applications store it; reading keeps what it finds.
    Bytes overview = SerializeOverviewBlob(values.overview.Value());
    // The length stays the same: the bytes 12 FF 40 become 12 FE 40.
    for (std::uint8_t& byte : overview) {
      if (byte == 0xFF) byte = 0xFE;
    }
    WriteGeob(tag, tag_names::kOverviewDescription, overview);
  }
  // WriteAlbumArt dereferences the data pointer, so art without data stops here.
  if (values.albumArt.IsSet() && values.albumArt.Value().data) {
    WriteAlbumArt(tag, values.albumArt.Value());
  }
  // Called even without a gain, because frames that do not fit the target version have to go in
  // that case as well.
  ReplaceGainFrames(tag, targetVersion, gain);
}

// A tag the library has just created for a file without one also has a header, but its version
// says nothing about the file. The onDisk flag keeps that version from being used.
int ReadVersion(const TagLib::ID3v2::Tag* tag, bool onDisk) {
  return onDisk && tag ? static_cast<int>(tag->header()->majorVersion()) : 3;
}

// Versions 2 and 3 both give 3, and 4 gives 4. The library can save only these two versions, so an
// ID3v2.2 tag is always converted.
int TargetVersion(int readVersion) { return readVersion == 4 ? 4 : 3; }

TagLib::ID3v2::Version ToTagLibVersion(int targetVersion) {
  return targetVersion == 4 ? TagLib::ID3v2::v4 : TagLib::ID3v2::v3;
}

}  // namespace corvane::metadata::id3v2
