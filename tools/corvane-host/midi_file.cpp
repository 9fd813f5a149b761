/*
 * Checks a MIDI file's header, then walks its chunks and turns each track into channel messages
 * with absolute ticks. A bounds-checked reader does all the byte access, and each track gets its
 * own reader that stops at the end of its chunk. The tracks' events are gathered in one list and
 * sorted into playing order at the end. The first error ends the reading with a reason, and the
 * result then stays empty.
 */
#include "corvane-host/midi_file.h"

#include <algorithm>
#include <cstddef>

namespace corvane::host {
namespace {

// Reads big-endian numbers and variable-length quantities from a byte range; every read says
// whether the bytes were there.
class Reader {
 public:
  Reader(const std::string& bytes, std::size_t begin, std::size_t end)
      : bytes_(bytes), at_(begin), end_(end) {}

  bool AtEnd() const { return at_ >= end_; }
  std::size_t Position() const { return at_; }
  // Relies on the position never passing the end, which the reading methods keep true; otherwise
  // the subtraction would wrap around.
  std::size_t Left() const { return end_ - at_; }

  bool Byte(std::uint8_t& value) {
    if (at_ >= end_) return false;
    value = static_cast<std::uint8_t>(bytes_[at_++]);
    return true;
  }
  bool Number(int bytes, std::uint32_t& value) {
    value = 0;
    for (int i = 0; i < bytes; ++i) {
      std::uint8_t b = 0;
      if (!Byte(b)) return false;
      // The most significant byte comes first: 0x01 0xe0 gives 480. Four bytes are the most that
      // fit.
      value = (value << 8) | b;
    }
    return true;
  }
  // At most four bytes, as the file format allows.
  bool Quantity(std::uint32_t& value, bool& malformed) {
    value = 0;
    for (int i = 0; i < 4; ++i) {
      std::uint8_t b = 0;
      if (!Byte(b)) return false;
      // Each byte carries seven bits, and its top bit says that more follow: 0x81 0x48 gives 1 *
      // 128 + 72 = 200.
      value = (value << 7) | (b & 0x7f);
      if ((b & 0x80) == 0) return true;
    }
    // Tells a quantity that is too long from one cut off by the end of the bytes, where the flag
    // stays as it was.
    malformed = true;
    return false;
  }
  bool Skip(std::uint64_t count) {
    // Compared before moving, so a huge count can neither overflow the position nor pass the end.
    if (count > Left()) return false;
    at_ += static_cast<std::size_t>(count);
    return true;
  }
  bool Tag(const char* tag) {
    // On a mismatch the position stays put, so the caller can still skip the four bytes as an
    // unknown tag.
    if (Left() < 4 || bytes_.compare(at_, 4, tag) != 0) return false;
    at_ += 4;
    return true;
  }

 private:
  const std::string& bytes_;
  std::size_t at_;
  std::size_t end_;
};

constexpr const char* kTruncated = "truncated MIDI file";

struct TrackEvent {
  MidiFileEvent event;
  std::size_t track;
  std::size_t order;
};

// One "MTrk" chunk's body, [begin, end) of bytes.
bool ReadTrack(const std::string& bytes, std::size_t begin, std::size_t end, std::size_t track,
               std::vector<TrackEvent>& out, std::string& error) {
  Reader r(bytes, begin, end);
  std::uint64_t tick = 0;
  std::uint8_t status = 0;  // running status; 0 for none
  while (!r.AtEnd()) {
    std::uint32_t delta = 0;
    bool malformed = false;
    if (!r.Quantity(delta, malformed)) {
      error = malformed ? "a delta time longer than four bytes" : kTruncated;
      return false;
    }
    // Delta times count from the previous event of any kind, so those of events that are not
    // played are added too.
    tick += delta;
    std::uint8_t first = 0;
    if (!r.Byte(first)) {
      error = kTruncated;
      return false;
    }
    // This and the system exclusive case must come before the test for status bytes, which refuses
    // everything from 0xf0 up.
    if (first == 0xff) {  // meta event
      std::uint8_t type = 0;
      std::uint32_t length = 0;
      if (!r.Byte(type) || !r.Quantity(length, malformed) || !r.Skip(length)) {
        error = malformed ? "a meta event length longer than four bytes" : kTruncated;
        return false;
      }
      // Whatever is left in the chunk is ignored; the caller goes on from the chunk's end.
      if (type == 0x2f) return true;  // end of track
      continue;
    }
    if (first == 0xf0 || first == 0xf7) {  // system exclusive: not played
      std::uint32_t length = 0;
      if (!r.Quantity(length, malformed) || !r.Skip(length)) {
        error = malformed ? "a system exclusive length longer than four bytes" : kTruncated;
        return false;
      }
      // A data byte after this needs a new status byte first.
      status = 0;
      continue;
    }
    MidiFileEvent event;
    event.tick = tick;
    std::uint8_t data = 0;
    if (first & 0x80) {
      if (first >= 0xf0) {
        error = "a system message inside a track";
        return false;
      }
      status = first;
      if (!r.Byte(data)) {
        error = kTruncated;
        return false;
      }
    } else {
      if (status == 0) {
        error = "a data byte without a running status";
        return false;
      }
      // Under running status the byte already read is the first data byte: after 90 3c 64, an
      // event of just 3e 64 is another 0x90 message.
      data = first;
    }
    const std::uint8_t kind = status & 0xf0;
    event.bytes[0] = status;
    event.bytes[1] = data;
    // Program change and channel pressure carry one data byte, the other channel messages two.
    event.size = (kind == 0xc0 || kind == 0xd0) ? 2 : 3;
    if (event.size == 3 && !r.Byte(event.bytes[2])) {
      error = kTruncated;
      return false;
    }
    // In a two-byte message the third byte is still 0 and cannot trip this test.
    if ((event.bytes[1] | event.bytes[2]) & 0x80) {
      error = "a status byte where a data byte belongs";
      return false;
    }
    // The list is shared by all tracks, so its size keeps growing and gives file order within a
    // track.
    out.push_back({event, track, out.size()});
  }
  // A track without its end event still ends with its chunk.
  return true;
}

}  // namespace

bool ReadMidiFile(const std::string& bytes, MidiFile& file, std::string& error) {
  file = MidiFile();
  Reader r(bytes, 0, bytes.size());
  std::uint32_t headerLength = 0, format = 0, tracks = 0, division = 0;
  if (!r.Tag("MThd")) {
    // A file that stops inside the tag, even an empty one, counts as cut off rather than as
    // another kind of file.
    error = bytes.size() < 4 && bytes == std::string("MThd").substr(0, bytes.size())
                ? kTruncated
                : "not a MIDI file";
    return false;
  }
  // A longer header is accepted and its extra bytes are skipped.
  if (!r.Number(4, headerLength) || headerLength < 6 || !r.Number(2, format) ||
      !r.Number(2, tracks) || !r.Number(2, division) || !r.Skip(headerLength - 6)) {
    error =
        headerLength != 0 && headerLength < 6 ? "a MIDI header shorter than six bytes" : kTruncated;
    return false;
  }
  if (format > 1) {
    error = "MIDI file format " + std::to_string(format) + " is not supported (only 0 and 1)";
    return false;
  }
  if (format == 0 && tracks != 1) {
    error = "a MIDI file of format 0 must have one track";
    return false;
  }
  if (division & 0x8000) {
    error = "SMPTE time division is not supported (only ticks per quarter note)";
    return false;
  }
  // Ticks are later divided by this number to get beats.
  if (division == 0) {
    error = "a MIDI file of 0 ticks per quarter note";
    return false;
  }
  std::vector<TrackEvent> events;
  std::size_t track = 0;
  // Only track chunks count towards the header's number, and bytes after the last of them are not
  // looked at.
  while (track < tracks) {
    if (r.AtEnd()) {
      error = kTruncated;
      return false;
    }
    const bool isTrack = r.Tag("MTrk");
    if (!isTrack && !r.Skip(4)) {
      error = kTruncated;
      return false;
    }
    std::uint32_t length = 0;
    // Once this holds, the skip below cannot fail and the track's range lies inside the bytes.
    if (!r.Number(4, length) || length > r.Left()) {
      error = kTruncated;
      return false;
    }
    const std::size_t begin = r.Position();
    r.Skip(length);
    if (!isTrack) continue;  // chunks of other kinds are read past
    if (!ReadTrack(bytes, begin, begin + length, track, events, error)) return false;
    ++track;
  }
  std::stable_sort(events.begin(), events.end(), [](const TrackEvent& a, const TrackEvent& b) {
    if (a.event.tick != b.event.tick) return a.event.tick < b.event.tick;
    return a.track != b.track ? a.track < b.track : a.order < b.order;
  });
  file.format = static_cast<std::uint16_t>(format);
  file.ticksPerQuarter = division;
  file.events.reserve(events.size());
  for (const TrackEvent& e : events) file.events.push_back(e.event);
  return true;
}

}  // namespace corvane::host
