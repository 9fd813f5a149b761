/*
 * Turns the marker, loop and flip elements of a sidecar into maps keyed by a 16-bit index, and
 * writes edits back into the same elements. Reading and writing share the two Find functions, so a
 * rewrite starts from what a read would report, plus the element each entry came from. A write
 * applies the edits to those maps, collects the elements that lost their entry for deletion, and
 * puts the surviving entries at the end of their list in map order. Elements the reader skipped
 * never enter the maps, so a write neither changes nor deletes them.
 */
#include "corvane/metadata/sidecar/sidecar_markers.h"

#include <cstring>
#include <optional>
#include <string>

#include "corvane/core/number_text.h"
#include "corvane/log/log.h"
#include "corvane/metadata/blobs/marker_tag.h"
#include "corvane/metadata/sidecar/sidecar_text.h"

namespace corvane::metadata::sidecar {
namespace {

using tinyxml2::XMLElement;

constexpr int kCueType = 1;
// Read as a loop just like type 3, but a rewrite stores 3, so an element of type 2 changes its
// type on the first write of cues or loops.
constexpr int kLoopTypeOld = 2;
constexpr int kLoopType = 3;

// A value read from the document, with the element it came from (none for one added by an edit).
template <typename T>
struct Placed {
  T value;
  XMLElement* element = nullptr;
};

// The ascending key order of the map gives the order in which the elements are rewritten.
template <typename T>
using PlacedMap = std::map<std::uint16_t, Placed<T>>;

// What the document holds, and the elements whose entries a later (cues, loops) or an earlier
// (flips) element of the same index replaced: rewriting drops them with their index.
struct MarkerElements {
  PlacedMap<Cue> cues;
  PlacedMap<Marker> loops;
  std::vector<XMLElement*> superseded;
};
struct FlipElements {
  PlacedMap<Flip> flips;
  std::vector<XMLElement*> superseded;
};

// Null both for a missing child and for one without text; callers treat the two alike.
const char* ChildText(const XMLElement& element, const char* name) {
  const XMLElement* child = element.FirstChildElement(name);
  return child ? child->GetText() : nullptr;
}

// A missing or refused number counts as 0.
std::int32_t ChildNumber(const XMLElement& element, const char* name) {
  return ParseSignedElement(ChildText(element, name)).value_or(0);
}

void SetChildText(XMLElement& element, const char* name, const std::string& text) {
  XMLElement& child = FirstOrNewChild(element, name);
  // Clears the old content first, so nothing of it stays beside the new text. With an empty text
  // the child remains as an empty element, for which ChildText gives null.
  child.DeleteChildren();
  if (!text.empty()) child.SetText(text.c_str());
}

std::vector<XMLElement*> ChildElements(XMLElement* parent, const char* name) {
  std::vector<XMLElement*> children;
  // Lets callers pass the result of FirstChildElement unchecked: a document without the list
  // simply has no entries.
  if (parent == nullptr) return children;
  for (XMLElement* child = parent->FirstChildElement(name); child;
       child = child->NextSiblingElement(name)) {
    children.push_back(child);
  }
  return children;
}

// The type attribute decides what an element is, not the list it stands in: a type 3 element under
// "Markers" is a loop. An element of another type passes both branches and is left out of found.
void ReadMarkerElement(XMLElement& element, MarkerElements& found) {
  int type = 0;
  int index = 0;
  if (element.QueryIntAttribute("type", &type) != tinyxml2::XML_SUCCESS ||
      element.QueryIntAttribute("index", &index) != tinyxml2::XML_SUCCESS) {
    return;
  }
  // The index is cut to 16 bits, so 65537 shares slot 1 and -1 becomes 65535.
  const auto slot = static_cast<std::uint16_t>(index);
  Marker marker;
  marker.start = ChildNumber(element, "Position");
  // The colour is parsed as a signed number and then cast: -65536 becomes 0xFFFF0000, which gives
  // red 255, green 0, blue 0.
  marker.colour = ColourFromNumber(static_cast<std::uint32_t>(ChildNumber(element, "Color")));
  auto supersede = [&](auto& map) {
    auto previous = map.find(slot);
    // Has to run before the new entry is assigned, because the assignment overwrites the map's
    // pointer to the earlier element.
    if (previous != map.end()) found.superseded.push_back(previous->second.element);
  };
  if (type == kCueType) {
    const char* label = ChildText(element, "Label");
    marker.label = label ? label : "";
    supersede(found.cues);
    found.cues[slot] = {Cue{marker, false}, &element};
  } else if (type == kLoopTypeOld || type == kLoopType) {
    marker.end = ChildNumber(element, "LpPos");
    marker.enabled = ChildNumber(element, "LpEnable") != 0;
    marker.locked = ChildNumber(element, "LpLocked") != 0;
    supersede(found.loops);
    found.loops[slot] = {marker, &element};
  }
}

MarkerElements FindMarkerElements(XMLElement& root) {
  MarkerElements found;
  // "Markers" is read before "Loops", so a loop under "Loops" replaces one of the same index found
  // under "Markers".
  for (XMLElement* element : ChildElements(root.FirstChildElement("Markers"), "Marker")) {
    ReadMarkerElement(*element, found);
  }
  for (XMLElement* element : ChildElements(root.FirstChildElement("Loops"), "Loop")) {
    ReadMarkerElement(*element, found);
  }
  return found;
}

std::optional<std::vector<std::uint8_t>> DecodeHex(const char* text) { return ParseHexBytes(text); }

std::string EncodeHex(const std::vector<std::uint8_t>& bytes) {
  return HexBytesText(bytes.data(), bytes.size(), HexLetters::kLower);
}

// An element without a usable index, "on" or "Data" is skipped before it can claim its slot. A
// malformed flip 3 followed by a well-formed flip 3 therefore yields the second one, and the
// malformed element is not marked as superseded.
FlipElements FindFlipElements(XMLElement& root) {
  FlipElements found;
  for (XMLElement* element : ChildElements(root.FirstChildElement("Flips"), "Flip")) {
    int index = 0;
    bool on = false;
    if (element->QueryIntAttribute("index", &index) != tinyxml2::XML_SUCCESS ||
        element->QueryBoolAttribute("on", &on) != tinyxml2::XML_SUCCESS) {
      continue;
    }
    const char* text = ChildText(*element, "Data");
    if (text == nullptr) continue;
    const auto bytes = DecodeHex(text);
    if (!bytes) {
      CORVANE_LOG(WARNING, log::Metadata)
          << "Flip data is malformed. Data is expected to be a string"
          << " of hex-encoded bytes, but an odd number of number characters were read."
          << " Skipping reading of flip at index '" << index << "'.";
      continue;
    }
    const auto slot = static_cast<std::uint16_t>(index);
    if (found.flips.count(slot) != 0) {
      found.superseded.push_back(element);
      continue;
    }
    const std::uint8_t* cursor = bytes->data();
    Flip flip = ReadFlip(cursor, bytes->data() + bytes->size(), false).flip;
    // The "on" attribute decides, whatever state ReadFlip took from the payload.
    flip.enabled = on;
    found.flips[slot] = {flip, element};
  }
  return found;
}

// Set entries replace or add the whole value, removal entries remove it and its element.
template <typename T>
void ApplyEdits(const std::map<std::uint16_t, Optional<T>>& edits, PlacedMap<T>& entries,
                std::vector<XMLElement*>& removed) {
  // An index without an edit keeps its entry; an edit that is present but unset is a removal, and
  // does nothing when the index is unknown.
  for (const auto& [index, edit] : edits) {
    auto entry = entries.find(index);
    if (edit.IsSet()) {
      if (entry == entries.end()) {
        entries[index] = {edit.Value(), nullptr};
      } else {
        // Replaces the value but keeps the element pointer, so PlaceEntry reuses the element.
        entry->second.value = edit.Value();
      }
    } else if (entry != entries.end()) {
      // The pointer must be saved before erase drops the entry that holds it.
      if (entry->second.element) removed.push_back(entry->second.element);
      entries.erase(entry);
    }
  }
}

// DeleteNode destroys the element with its children, so a pointer may be listed once only and must
// not be used afterwards.
void DeleteElements(tinyxml2::XMLDocument& document, const std::vector<XMLElement*>& elements) {
  for (XMLElement* element : elements) document.DeleteNode(element);
}

// The entry's own element (keeping its unknown children) or a new one, moved to the end of list.
XMLElement& PlaceEntry(XMLElement& list, XMLElement* element, const char* name) {
  if (element == nullptr) element = list.GetDocument()->NewElement(name);
  // Matters for a loop read from a "Marker" element, which becomes a "Loop" here.
  element->SetName(name);
  // InsertEndChild unlinks an element that already has a parent, so this moves it. Placing all
  // entries in turn sorts them behind the skipped elements: a list of skipped, 2, 1 becomes
  // skipped, 1, 2.
  list.InsertEndChild(element);
  return *element;
}

// Copies the values without their element pointers, so the result does not depend on the
// document's lifetime.
template <typename T>
std::map<std::uint16_t, T> Values(const PlacedMap<T>& entries) {
  std::map<std::uint16_t, T> values;
  for (const auto& [index, entry] : entries) values[index] = entry.value;
  return values;
}

}  // namespace

XMLElement& FirstOrNewChild(XMLElement& parent, const char* name) {
  XMLElement* child = parent.FirstChildElement(name);
  if (child == nullptr) child = parent.InsertNewChildElement(name);
  return *child;
}

SidecarEntries ReadCuesAndLoops(XMLElement& root) {
  const MarkerElements found = FindMarkerElements(root);
  return SidecarEntries{Values(found.cues), Values(found.loops)};
}

std::map<std::uint16_t, Flip> ReadFlips(XMLElement& root) {
  return Values(FindFlipElements(root).flips);
}

void WriteCuesAndLoops(XMLElement& root, const MetadataValues& values) {
  MarkerElements found = FindMarkerElements(root);
  std::vector<XMLElement*> removed = found.superseded;
  ApplyEdits(values.cues, found.cues, removed);
  ApplyEdits(values.loops, found.loops, removed);
  XMLElement& markers = FirstOrNewChild(root, "Markers");
  XMLElement& loops = FirstOrNewChild(root, "Loops");
  // No surviving entry points to a deleted element: an element is in removed only after its entry
  // was replaced or erased.
  DeleteElements(*root.GetDocument(), removed);

  // Entries without an edit are rewritten too, so an untouched marker that lacked a "Position" now
  // gets one holding 0.
  for (const auto& [index, entry] : found.cues) {
    const Marker& cue = entry.value.marker;
    XMLElement& element = PlaceEntry(markers, entry.element, "Marker");
    element.SetAttribute("type", kCueType);
    element.SetAttribute("index", index);
    SetChildText(element, "Position", std::to_string(cue.start));
    SetChildText(element, "Color", std::to_string(ColourToNumber(cue.colour)));
    SetChildText(element, "LpPos", std::to_string(cue.end));
    SetChildText(element, "Label", cue.label);
  }
  for (const auto& [index, entry] : found.loops) {
    const Marker& loop = entry.value;
    XMLElement& element = PlaceEntry(loops, entry.element, "Loop");
    element.SetAttribute("type", kLoopType);
    element.SetAttribute("index", index);
    SetChildText(element, "Position", std::to_string(loop.start));
    SetChildText(element, "Color", std::to_string(ColourToNumber(loop.colour)));
    SetChildText(element, "LpPos", std::to_string(loop.end));
    SetChildText(element, "LpEnable", loop.enabled ? "1" : "0");
    SetChildText(element, "LpLocked", loop.locked ? "1" : "0");
  }
}

void WriteFlips(XMLElement& root, const MetadataValues& values) {
  FlipElements found = FindFlipElements(root);
  std::vector<XMLElement*> removed = found.superseded;
  ApplyEdits(values.flips, found.flips, removed);
  XMLElement& flips = FirstOrNewChild(root, "Flips");
  for (const auto& [index, entry] : found.flips) {
    const Flip& flip = entry.value;
    // Such a flip gets no element: one found in the document is deleted, one that came from an
    // edit is never created.
    if (flip.label.empty() && flip.actions.empty()) {
      if (entry.element) removed.push_back(entry.element);
      continue;
    }
    std::vector<std::uint8_t> payload;
    WriteFlip(flip, index, false, payload);
    XMLElement& element = PlaceEntry(flips, entry.element, "Flip");
    element.SetAttribute("index", index);
    element.SetAttribute("on", flip.enabled ? "1" : "0");
    SetChildText(element, "Data", EncodeHex(payload));
  }
  // Deletion waits for the end of the loop because the loop itself adds to removed.
  DeleteElements(*root.GetDocument(), removed);
}

}  // namespace corvane::metadata::sidecar
