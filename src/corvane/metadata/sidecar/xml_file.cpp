/*
 * Reads a track's metadata from an XML sidecar and writes edits into it, with the overview kept in
 * a second file beside it. Read and Write both load through LoadSidecar: a missing file ends a
 * read but starts a new document for a write, and a broken one stops both. A write changes the
 * loaded document in memory for the fields that are set, prints it, parses the print again as a
 * check and then saves it. The overview is saved last, so a failure there returns false although
 * the sidecar already holds the new values.
 */
#include "corvane/metadata/sidecar/xml_file.h"

#include <tinyxml2.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "corvane/core/number_text.h"
#include "corvane/filesystem/files.h"
#include "corvane/filesystem/paths.h"
#include "corvane/log/log.h"
#include "corvane/metadata/blobs/autotags.h"
#include "corvane/metadata/files/file_lock.h"
#include "corvane/metadata/files/safe_file_save.h"
#include "corvane/metadata/files/track_file.h"
#include "corvane/metadata/sidecar/sidecar_markers.h"
#include "corvane/metadata/sidecar/sidecar_text.h"
#include "corvane/metadata/tag_names.h"

namespace corvane::metadata {
namespace {

using tinyxml2::XMLDocument;
using tinyxml2::XMLElement;

// The root's name goes into new files only; reading takes the root element under whatever name it
// has.
constexpr const char* kNewDocument = "<TessikMetadata/>";

// Up to and including the last "/" or "\"; empty when there is none.
std::string FolderPart(const std::string& path) {
  // Both separators count on every platform: "a/b\c.xml" gives "a/b\".
  const std::size_t separator = path.find_last_of("/\\");
  return separator == std::string::npos ? std::string() : path.substr(0, separator + 1);
}

enum class Load { kLoaded, kMissing, kBroken };

// A missing sidecar, or one that holds nothing but white space, starts a new document; one that
// exists but cannot be read or parsed is broken, and is never replaced.
// Something other than a regular file under the sidecar's name (a FIFO, a device) is broken too:
// it is never opened for reading, which could block for ever.
Load LoadSidecar(const std::string& path, XMLDocument& document) {
  std::string bytes;
  switch (ReadWholeFile(path, bytes)) {
    case WholeFile::kRead:
      break;
    case WholeFile::kMissing:
      return Load::kMissing;
    case WholeFile::kNotRegular:
    case WholeFile::kFailed:
      // Parsing an empty text puts the document into an error state, so that the callers' ErrorStr
      // has something to report although no bytes reached the parser.
      document.Parse("");
      return Load::kBroken;
  }
  const tinyxml2::XMLError error = document.Parse(bytes.data(), bytes.size());
  // A text can parse and still have no root, for example one that holds just a comment. That
  // counts as broken, so after kLoaded the callers may dereference RootElement without a test.
  if (error == tinyxml2::XML_SUCCESS && document.RootElement() != nullptr) return Load::kLoaded;
  if (error == tinyxml2::XML_ERROR_EMPTY_DOCUMENT) return Load::kMissing;
  return Load::kBroken;
}

// Null for a missing and for an empty element alike, so an empty element cannot clear a text field
// on reading.
const char* ElementText(const XMLElement& root, const char* name) {
  const XMLElement* element = root.FirstChildElement(name);
  return element ? element->GetText() : nullptr;
}

void ReadText(const XMLElement& root, const char* name, Optional<std::string>& field) {
  if (const char* text = ElementText(root, name)) field = std::string(text);
}

// A missing or empty element leaves the field; one that does not convert unsets it.
template <typename T, typename Parse>
void ReadNumber(const XMLElement& root, const char* name, Optional<T>& field, Parse parse) {
  const char* text = ElementText(root, name);
  if (text == nullptr) return;
  if (const auto value = parse(text)) {
    field = static_cast<T>(*value);
  } else {
    field = Optional<T>();
  }
}

// Takes markers in document order until one has a "BPM", which closes the grid; later ones are
// ignored. A marker at 0.5 with 16 beats, then one at 8.5 with BPM 120, give one entry in markers
// and a terminal at 8.5. A marker without a position, or with neither BPM nor beats, discards the
// whole grid.
std::optional<Beatgrid> ReadBeatgrid(const XMLElement& element) {
  Beatgrid grid;
  for (const XMLElement* marker = element.FirstChildElement("BeatGridMarker"); marker;
       marker = marker->NextSiblingElement("BeatGridMarker")) {
    const auto position = ParseFloatElement(ElementText(*marker, "Position"));
    if (!position) return std::nullopt;
    // Tested before the beats, so a marker that has both closes the grid.
    if (const auto bpm = ParseFloatElement(ElementText(*marker, "BPM"))) {
      grid.terminalPosition = *position;
      grid.terminalBpm = *bpm;
      return grid;
    }
    const auto beats = ParseSignedElement(ElementText(*marker, "BeatsTillNextMarker"));
    if (!beats) return std::nullopt;
    // The count is stored unsigned, and PutBeatgrid casts it back: a text of -1 becomes 4294967295
    // here and is written as -1 again.
    grid.markers.push_back(BeatgridMarker{*position, static_cast<std::uint32_t>(*beats)});
  }
  return std::nullopt;  // no closing marker
}

// The element of a field, emptied for its new content.
XMLElement& EmptiedElement(XMLElement& root, const char* name) {
  XMLElement& element = sidecar::FirstOrNewChild(root, name);
  // Removes the children only; attributes of an existing element stay.
  element.DeleteChildren();
  return element;
}

void PutText(XMLElement& root, const char* name, const std::string& text) {
  XMLElement& element = EmptiedElement(root, name);
  // A field set to an empty string is stored as an element without content.
  if (!text.empty()) element.SetText(text.c_str());
}

void PutField(XMLElement& root, const char* name, const Optional<std::string>& field) {
  // An unset field leaves its element as it stands, so a write may carry a few edits instead of
  // all the values.
  if (field.IsSet()) PutText(root, name, field.Value());
}

void PutFixed(XMLElement& root, const char* name, const Optional<double>& field) {
  if (field.IsSet()) PutText(root, name, FormatFixed(field.Value()));
}

void PutBeatgrid(XMLElement& root, const Beatgrid& grid) {
  XMLElement& element = EmptiedElement(root, "BeatGrid");
  // The element is already empty at this point, so writing an invalid grid erases the stored one:
  // ReadBeatgrid then finds no closing marker and returns none.
  if (!grid.IsValid()) return;
  auto addChild = [](XMLElement& parent, const char* name, const std::string& text) {
    parent.InsertNewChildElement(name)->SetText(text.c_str());
  };
  for (const BeatgridMarker& marker : grid.markers) {
    XMLElement* child = element.InsertNewChildElement("BeatGridMarker");
    addChild(*child, "Position", FormatFixed(marker.position));
    addChild(*child, "BeatsTillNextMarker",
             std::to_string(static_cast<std::int32_t>(marker.beatsTillNextMarker)));
  }
  // Has to come last, because ReadBeatgrid stops at the first marker with a "BPM".
  XMLElement* terminal = element.InsertNewChildElement("BeatGridMarker");
  addChild(*terminal, "Position", FormatFixed(grid.terminalPosition));
  addChild(*terminal, "BPM", FormatFixed(grid.terminalBpm));
}

// The "0x" prefix makes ParseUnsignedElement read the digits in base 16; pure red comes out as
// 0xff0000.
std::string ColourText(const Color& colour) {
  return "0x" + HexText(ColourToNumber(colour), 1, HexLetters::kLower);
}

}  // namespace

// Lays the sidecar over what values already holds: a text field without an element keeps its
// earlier value. When false is returned, values has not been touched.
bool XmlFile::Read(MetadataValues& values) {
  const std::string& path = GetPath();
  XMLDocument document;
  switch (LoadSidecar(path, document)) {
    case Load::kLoaded:
      break;
    case Load::kMissing:
      return false;
    case Load::kBroken:
      CORVANE_LOG(WARNING, log::Metadata)
          << "Failed to read the metadata file '" << path << "': " << document.ErrorStr();
      return false;
  }
  XMLElement& root = *document.RootElement();

  ReadText(root, "Album", values.album);
  ReadText(root, "Artist", values.artist);
  ReadText(root, "Comments", values.comments);
  ReadText(root, "Composer", values.composer);
  ReadText(root, "Genre", values.genre);
  ReadText(root, "Grouping", values.grouping);
  ReadText(root, "Key", values.key);
  ReadText(root, "Label", values.label);
  ReadText(root, "Name", values.title);
  ReadText(root, "Remixer", values.remixer);
  ReadText(root, "Track", values.track);
  ReadText(root, "Year", values.year);

  ReadNumber(root, "AutoGain", values.autoGain, ParseDoubleElement);
  ReadNumber(root, "AutoGainAdj", values.autoGainAdjust, ParseDoubleElement);
  ReadNumber(root, "BPM", values.bpm, ParseDoubleElement);
  ReadNumber(root, "PlayCount", values.playCount, ParseUnsignedElement);
  // This field and "GaindB" do not go through ReadNumber: a text that does not convert leaves them
  // as they were instead of unsetting them.
  if (const auto lock = ParseSignedElement(ElementText(root, "BpmLock")))
    values.bpmLock = *lock != 0;
  if (const auto gain = ParseFloatElement(ElementText(root, "GaindB"))) {
    values.gainDb = static_cast<double>(*gain);
  }
  // A sidecar without "LabelColour" keeps the colour in "Label", when that holds a number.
  auto colour = ParseUnsignedElement(ElementText(root, "LabelColour"));
  // Also used when "LabelColour" is there but does not convert. A "Label" of 255 then serves
  // twice, as the label text and as the colour blue.
  if (!colour) colour = ParseUnsignedElement(ElementText(root, "Label"));
  if (colour) values.colour = ColourFromNumber(*colour);

  const sidecar::SidecarEntries entries = sidecar::ReadCuesAndLoops(root);
  // The sidecar's cues replace the whole map and are not merged with it, while a sidecar without
  // readable cues leaves the map alone. Loops and flips follow the same rule.
  if (!entries.cues.empty()) {
    values.cues.clear();
    for (const auto& [index, cue] : entries.cues) values.cues[index] = cue;
  }
  if (!entries.loops.empty()) {
    values.loops.clear();
    for (const auto& [index, loop] : entries.loops) values.loops[index] = loop;
  }
  const auto flips = sidecar::ReadFlips(root);
  if (!flips.empty()) {
    values.flips.clear();
    for (const auto& [index, flip] : flips) values.flips[index] = flip;
  }

  if (const XMLElement* grid = root.FirstChildElement("BeatGrid")) {
    // A grid that ReadBeatgrid refuses leaves the earlier value in place.
    if (auto beatgrid = ReadBeatgrid(*grid)) values.beatgrid = *beatgrid;
  }
  if (const char* flags = ElementText(root, "AnalysisFlags")) {
    values.analysisFlags = AnalysisFlagsFromText(flags);
  }
  if (const XMLElement* art = root.FirstChildElement("AlbumArt")) {
    // With several "Art" children, the last one that has a file name wins.
    for (const XMLElement* child = art->FirstChildElement("Art"); child;
         child = child->NextSiblingElement("Art")) {
      if (const char* name = child->Attribute("filename"))
        values.albumArtFileName = std::string(name);
    }
  }
  // Assigned without a condition: when the overview file is missing or refused, the field is unset
  // whatever it held before.
  values.overview = ReadOverviewFile(GetOverviewPath(path));
  return true;
}

bool XmlFile::Write(const MetadataValues& values) {
  // MetadataSerializerWithReadFallback holds the lock for its primary's path while it calls Write.
  // With an XmlFile as that primary, the same thread takes the lock twice, so SidecarLock has to
  // allow this.
  const std::string& path = GetPath();
  // The sidecar is loaded, changed and saved whole: a second writer in this process (another
  // instance editing the track) must wait, or the later save drops the earlier one's fields.
  SidecarLock lock(path);
  XMLDocument document;
  switch (LoadSidecar(path, document)) {
    case Load::kLoaded:
      break;
    case Load::kMissing:
      // Parse clears the document first, including the error left by a file of white space, and
      // leaves a root element for the code below.
      document.Parse(kNewDocument);
      break;
    case Load::kBroken:
      CORVANE_LOG(WARNING, log::Metadata)
          << "Metadata file '" << path << "' exists but cannot be read (" << document.ErrorStr()
          << "); it is left as it is and not overwritten";
      return false;
  }
  XMLElement& root = *document.RootElement();

  PutField(root, "Album", values.album);
  if (values.analysisFlags.IsSet()) {
    PutText(root, "AnalysisFlags", AnalysisFlagsToText(values.analysisFlags.Value()));
  }
  PutField(root, "Artist", values.artist);
  PutFixed(root, "AutoGain", values.autoGain);
  PutFixed(root, "AutoGainAdj", values.autoGainAdjust);
  if (values.beatgrid.IsSet()) PutBeatgrid(root, values.beatgrid.Value());
  PutFixed(root, "BPM", values.bpm);
  if (values.bpmLock.IsSet()) PutText(root, "BpmLock", values.bpmLock.Value() ? "1" : "0");
  // Once "LabelColour" is there, Read no longer looks for a colour in "Label", which is then just
  // text.
  if (values.colour.IsSet()) PutText(root, "LabelColour", ColourText(values.colour.Value()));
  PutField(root, "Comments", values.comments);
  PutField(root, "Composer", values.composer);
  // Two empty maps mean that there are no edits, and both lists stay untouched. An entry in either
  // map rewrites both, since a loop may have to move out of "Markers".
  if (!values.cues.empty() || !values.loops.empty()) sidecar::WriteCuesAndLoops(root, values);
  if (!values.flips.empty()) sidecar::WriteFlips(root, values);
  PutField(root, "Genre", values.genre);
  PutField(root, "Grouping", values.grouping);
  PutField(root, "Key", values.key);
  PutField(root, "Label", values.label);
  PutField(root, "Name", values.title);
  PutField(root, "Remixer", values.remixer);
  if (values.gainDb.IsSet()) {
    // Narrowed to float before formatting, matching Read, which parses this element as a float.
    PutText(root, "GaindB", FormatFixed(static_cast<float>(values.gainDb.Value())));
  }
  PutField(root, "Track", values.track);
  PutField(root, "Year", values.year);
  if (values.playCount.IsSet())
    PutText(root, "PlayCount", std::to_string(values.playCount.Value()));
  if (values.albumArtFileName.IsSet()) {
    // Emptying the element drops earlier "Art" children, so this name is the single one left to
    // read.
    EmptiedElement(root, "AlbumArt")
        .InsertNewChildElement("Art")
        ->SetAttribute("filename", values.albumArtFileName.Value().c_str());
  }

  // Up to here only the document in memory has changed; a return before SaveFileSafely leaves the
  // sidecar on disk as it was.
  const std::string folder = FolderPart(path);
  if (!filesystem::CreateDirectories(folder)) {
    CORVANE_LOG(WARNING, log::Metadata)
        << "Metadata directory doesn't exist and failed to be created: " << folder;
    return false;
  }
  tinyxml2::XMLPrinter printer;
  document.Print(&printer);
  // CStrSize counts the terminating null, which must not end up in the file.
  const auto size = static_cast<std::size_t>(printer.CStrSize() - 1);
  // The parser takes some malformed files that it cannot read again once printed: never save one.
  XMLDocument check;
  if (check.Parse(printer.CStr(), size) != tinyxml2::XML_SUCCESS ||
      check.RootElement() == nullptr) {
    CORVANE_LOG(WARNING, log::Metadata)
        << "Metadata file '" << path << "' would not read back after the changes ("
        << check.ErrorStr() << "); it is left as it is";
    return false;
  }
  if (SaveFileSafely(path, printer.CStr(), size) != SaveResult::kSaved) {
    CORVANE_LOG(WARNING, log::Metadata) << "Failed to save metadata to Xml file";
    return false;
  }
  // An unset overview leaves its file alone. A set one that is not finalised makes the whole call
  // return false.
  if (values.overview.IsSet() && !WriteOverviewFile(GetOverviewPath(path), values.overview)) {
    CORVANE_LOG(WARNING, log::Metadata) << "Failed to write overview to ovb file";
    return false;
  }
  return true;
}

std::unique_ptr<MetadataSerializer> XmlFile::Clone() const {
  // The clone is given the path and nothing else.
  return std::make_unique<XmlFile>(GetPath());
}

std::string XmlFile::GetOverviewPath(const std::string& sidecarPath) {
  // For "x\y.z/song.xml" the folder is "x\y.z/" and GetStem sees just "song.xml", so the dot in
  // the folder name plays no part.
  const std::string folder = FolderPart(sidecarPath);
  // The stem of the name alone, so that either separator ends the folder part.
  return folder + filesystem::GetStem(sidecarPath.substr(folder.size())) +
         std::string(tag_names::kOverviewFileSuffix);
}

Optional<Overview> XmlFile::ReadOverviewFile(const std::string& path) {
  std::string bytes;
  // A missing or unreadable file gives an unset overview without a log line; a file with the wrong
  // content is logged below.
  if (ReadWholeFile(path, bytes) != WholeFile::kRead) return Optional<Overview>();
  // The size test comes first, so both header bytes exist when they are compared. The casts are
  // needed where char is signed: a byte above 127 would otherwise be negative and never match.
  if (bytes.size() < 2 || static_cast<std::uint8_t>(bytes[0]) != kOverviewBlobHeader[0] ||
      static_cast<std::uint8_t>(bytes[1]) != kOverviewBlobHeader[1]) {
    CORVANE_LOG(WARNING, log::Metadata)
        << "Overview contains unknown version number, could not be read.";
    return Optional<Overview>();
  }
  // What follows the two header bytes is capped at kByteCount, so a longer file is accepted and
  // its surplus ignored, while a shorter one is refused.
  const std::size_t columns = std::min(bytes.size() - 2, Overview::kByteCount);
  if (columns != Overview::kByteCount) {
    CORVANE_LOG(WARNING, log::Metadata) << "Failed to read the full overview data from file, read "
                                        << columns << " bytes. Aborting overview read";
    return Optional<Overview>();
  }
  return Optional<Overview>(
      Overview(reinterpret_cast<const std::uint8_t*>(bytes.data()) + 2, columns));
}

bool XmlFile::WriteOverviewFile(const std::string& path, const Optional<Overview>& overview) {
  // IsSet is tested first, so Value is not called on an unset overview.
  if (!overview.IsSet() || !overview.Value().IsFinalised()) {
    CORVANE_LOG(WARNING, log::Metadata)
        << "Overview has not been finalised, aborting write of overview.";
    return false;
  }
  const Bytes bytes = SerializeOverviewBlob(overview.Value());
  switch (SaveFileSafely(path, bytes.data(), bytes.size())) {
    case SaveResult::kSaved:
      return true;
    case SaveResult::kCannotCreate:
      CORVANE_LOG(WARNING, log::Metadata) << "Failed to open overview file: " << path;
      return false;
    case SaveResult::kCannotWrite:
      // Not logged here; Write logs every failure of this method itself.
      return false;
  }
  // Ends the function for a result outside the cases above, counted as a failure.
  return false;
}

}  // namespace corvane::metadata
