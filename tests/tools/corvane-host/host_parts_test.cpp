// corvane-host's own parts, without a plug-in: the MIDI file reader, the transport, the note
// schedule, the buses from output pins, the JSON numbers and the command line.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "corvane-host/bus_layout.h"
#include "corvane-host/json_writer.h"
#include "corvane-host/key_names.h"
#include "corvane-host/midi_file.h"
#include "corvane-host/note_schedule.h"
#include "corvane-host/options.h"
#include "corvane-host/pad_slices.h"
#include "corvane-host/transport.h"
#include "corvane/data/serialization/data_group_serialization_json.h"
#include "corvane/model/slice.h"
#include "corvane/model/slice_pad.h"
#include "corvane/model/slice_palette.h"
#include "corvane/musical_theory/key.h"
#include "support/comma_locale.h"

namespace corvane::host {
namespace {

// ---- MIDI files, written byte by byte ----

std::string Be(std::uint32_t value, int bytes) {
  // Writes the low bytes of value, highest first, as MIDI files store numbers: Be(480, 2) gives
  // 0x01 0xe0. Bits above the asked width are dropped without notice, so the caller picks a width
  // that fits.
  std::string out;
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
  return out;
}

// The chunk length is fixed at 6, and tracks is only what the header claims: tests pass a count
// that differs from the chunks that follow to provoke errors. A division with its top bit set,
// such as 0xe728, means SMPTE time instead of ticks per quarter note.
std::string Header(int format, int tracks, int division) {
  return "MThd" + Be(6, 4) + Be(format, 2) + Be(tracks, 2) + Be(division, 2);
}

// The length is taken from body, so a body that stops in the middle of an event still makes a
// well-formed chunk, and the reader has to notice the cut at the chunk's end. A chunk whose length
// is too large comes from cutting the finished string instead.
std::string Track(const std::string& body) { return "MTrk" + Be(body.size(), 4) + body; }

// Builds the string value by value because MIDI data is full of zero bytes, at which a string made
// from a plain literal would end. Values above 127 keep their bit pattern in the cast to char.
std::string Bytes(std::initializer_list<int> values) {
  std::string out;
  for (const int v : values) out.push_back(static_cast<char>(v));
  return out;
}

// Delta time 0, then the end-of-track meta event 0xff 0x2f of length 0: four bytes in all, which
// the cut positions in the refusal test count on.
const std::string kEnd = Bytes({0x00, 0xff, 0x2f, 0x00});

// The data fields are int so that data2 can be -1, which marks a message of two bytes, such as a
// program change.
struct Expected {
  std::uint64_t tick;
  int status, data1, data2;
};

void ExpectEvents(const MidiFile& file, const std::vector<Expected>& expected) {
  // A wrong count leaves this helper before the loop could index past either list. It only leaves
  // the helper: the calling test is marked failed but goes on.
  ASSERT_EQ(file.events.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(file.events[i].tick, expected[i].tick);
    EXPECT_EQ(file.events[i].bytes[0], expected[i].status);
    EXPECT_EQ(file.events[i].bytes[1], expected[i].data1);
    if (expected[i].data2 >= 0) {
      EXPECT_EQ(file.events[i].size, 3);
      EXPECT_EQ(file.events[i].bytes[2], expected[i].data2);
    } else {
      EXPECT_EQ(file.events[i].size, 2);
    }
  }
}

TEST(MidiFile, FormatZeroWithRunningStatusMetaAndSystemExclusive) {
  // A tempo (ignored), a sysex (not played), notes with running status, a note-on of velocity 0,
  // a program change of one data byte and a delta time of two bytes (0x81 0x00 = 128).
  const std::string body = Bytes({0x00, 0xff, 0x51, 0x03, 0x07, 0xa1, 0x20}) +
                           Bytes({0x00, 0xf0, 0x02, 0x7e, 0xf7}) + Bytes({0x00, 0x90, 36, 100}) +
                           Bytes({0x81, 0x00, 38, 90}) + Bytes({0x60, 36, 0}) +
                           Bytes({0x00, 0xc2, 5}) + kEnd;
  MidiFile file;
  std::string error;
  ASSERT_TRUE(ReadMidiFile(Header(0, 1, 96) + Track(body), file, error)) << error;
  EXPECT_EQ(file.ticksPerQuarter, 96u);
  // Ticks add up over the deltas: 0, then 128, then 128 + 0x60 = 224, and the program change adds
  // 0. The tempo and the sysex leave no event. The note-on of velocity 0 keeps its status 0x90 and
  // isn't turned into a note-off.
  ExpectEvents(file,
               {{0, 0x90, 36, 100}, {128, 0x90, 38, 90}, {224, 0x90, 36, 0}, {224, 0xc2, 5, -1}});
}

// All three events at tick 32 keep a fixed order: the first track's note-off, then the second
// track's note-on and note-off as they stand in their track. An order by tick alone could put a
// note-off ahead of its own note-on.
TEST(MidiFile, FormatOneMergesTracksInTimeThenTrackOrder) {
  const std::string first = Bytes({0x10, 0x90, 40, 1}) + Bytes({0x10, 0x80, 40, 0}) + kEnd;
  const std::string second = Bytes({0x20, 0x91, 50, 2}) + Bytes({0x00, 0x81, 50, 0}) + kEnd;
  // An unknown chunk between the tracks is read past.
  const std::string alien = "XYZW" + Be(3, 4) + "abc";
  MidiFile file;
  std::string error;
  // The header counts two tracks although three chunks follow it, so the unknown chunk must not be
  // counted as a track.
  ASSERT_TRUE(ReadMidiFile(Header(1, 2, 480) + Track(first) + alien + Track(second), file, error))
      << error;
  ExpectEvents(file, {{16, 0x90, 40, 1}, {32, 0x80, 40, 0}, {32, 0x91, 50, 2}, {32, 0x81, 50, 0}});
}

TEST(MidiFile, RefusesWhatItCannotPlaceByBeats) {
  const std::string note = Track(Bytes({0x00, 0x90, 36, 100}) + kEnd);
  // 30 bytes: 14 of header chunk, 8 of track chunk header, 8 of body. The cuts below fall inside
  // each part: 10 bytes end within the header's fields, 18 right after "MTrk", and 25 leave three
  // of the eight body bytes that the chunk length promises.
  const std::string good = Header(0, 1, 96) + note;
  struct Case {
    const char* what;
    std::string bytes;
    const char* error;
  };
  // The error texts are compared whole, so rewording a message in the reader means changing it
  // here too. Apart from the empty and the non-MIDI input, each case spoils one thing in an
  // otherwise readable file, so that no other check answers first.
  const Case cases[] = {
      {"empty", "", "truncated MIDI file"},
      {"not MIDI", "RIFF....WAVEfmt ", "not a MIDI file"},
      {"header cut", good.substr(0, 10), "truncated MIDI file"},
      {"track header cut", good.substr(0, 18), "truncated MIDI file"},
      {"track body cut", good.substr(0, good.size() - 5), "truncated MIDI file"},
      {"track missing", Header(1, 2, 96) + note, "truncated MIDI file"},
      {"event cut in its chunk", Header(0, 1, 96) + Track(Bytes({0x00, 0x90, 36})),
       "truncated MIDI file"},
      {"meta length past the chunk", Header(0, 1, 96) + Track(Bytes({0x00, 0xff, 0x01, 0x10, 'a'})),
       "truncated MIDI file"},
      {"format 2", Header(2, 1, 96) + note, "MIDI file format 2 is not supported (only 0 and 1)"},
      {"format 0 of two tracks", Header(0, 2, 96) + note + note,
       "a MIDI file of format 0 must have one track"},
      {"SMPTE", Header(0, 1, 0xe728) + note,
       "SMPTE time division is not supported (only ticks per quarter note)"},
      {"zero division", Header(0, 1, 0) + note, "a MIDI file of 0 ticks per quarter note"},
      {"short header", "MThd" + Be(4, 4) + Be(0, 2) + Be(1, 2) + note,
       "a MIDI header shorter than six bytes"},
      {"five-byte delta",
       Header(0, 1, 96) + Track(Bytes({0x81, 0x81, 0x81, 0x81, 0x01, 0x90, 1, 1})),
       "a delta time longer than four bytes"},
      {"data without status", Header(0, 1, 96) + Track(Bytes({0x00, 36, 100})),
       "a data byte without a running status"},
      {"status as data", Header(0, 1, 96) + Track(Bytes({0x00, 0x90, 0x90, 1})),
       "a status byte where a data byte belongs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MidiFile file;
    std::string error;
    EXPECT_FALSE(ReadMidiFile(c.bytes, file, error));
    EXPECT_EQ(error, c.error);
    // A refused file leaves no events behind, not even those read before the fault: in "track
    // missing" a complete track comes before the error.
    EXPECT_TRUE(file.events.empty());
  }
}

// The chunk length alone may end a track; the end-of-track event isn't required, and the last note
// before the end is kept.
TEST(MidiFile, TrackWithoutEndEventEndsWithItsChunk) {
  MidiFile file;
  std::string error;
  ASSERT_TRUE(ReadMidiFile(Header(0, 1, 96) + Track(Bytes({0x05, 0x90, 36, 100})), file, error));
  ExpectEvents(file, {{5, 0x90, 36, 100}});
}

// ---- note schedule ----

TEST(NoteSchedule, MidiFileTicksBecomeFramesAtTheRenderTempo) {
  MidiFile file;
  file.ticksPerQuarter = 480;
  // At 480 ticks per quarter note, 1440 ticks are 3 beats, which at 90 BPM are 2 s or frame 96000.
  // The last event, at beat 40, falls near 26.7 s, beyond the 10 s rendered, and is dropped.
  file.events = {{0, {0x90, 36, 1}, 3},
                 {720, {0x80, 36, 0}, 3},
                 {1440, {0x90, 37, 1}, 3},
                 {480 * 40, {0x90, 38, 1}, 3}};
  // 1.5 beats at 90 BPM are 1 s; the last note lies past the render.
  const std::vector<ScheduledEvent> events = ScheduleMidiFile(file, 90.0, 48000.0, 10 * 48000);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].frame, 0);
  EXPECT_EQ(events[1].frame, 48000);
  EXPECT_EQ(events[2].frame, 96000);
  EXPECT_EQ(events[1].bytes[0], 0x80);
}

TEST(NoteSchedule, PadsOnePerBeatHalfABeatLongInTurn) {
  // 120 BPM at 44100 Hz: a beat is 22050 frames; 2.25 beats are rendered.
  const std::vector<ScheduledEvent> events = SchedulePads({0, 5}, 120.0, 44100.0, 49612);
  const std::vector<std::pair<std::int64_t, std::vector<int>>> expected = {
      {0, {0x90, 36, 100}},
      {11025, {0x80, 36, 0}},
      {22050, {0x90, 41, 100}},
      {33075, {0x80, 41, 0}},
      {44100, {0x90, 36, 100}}};
  ASSERT_EQ(events.size(), expected.size());
  for (std::size_t i = 0; i < events.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(events[i].frame, expected[i].first);
    EXPECT_EQ(std::vector<int>(events[i].bytes, events[i].bytes + 3), expected[i].second);
  }
  // With no pads there is nothing to take turns, and the schedule is empty.
  EXPECT_TRUE(SchedulePads({}, 120.0, 44100.0, 44100).empty());
}

// ---- transport ----

TEST(Transport, ParsesItemsAndRefusesMalformedOnes) {
  std::vector<TransportChange> changes;
  // An item is seconds:bpm:playing, where playing is 0 or 1. The items are given out of time order
  // here and come back sorted by time, so callers needn't sort them.
  ASSERT_TRUE(ParseTransport("2.5:140:0,0:90.5:1,2.5:60:1", changes));
  ASSERT_EQ(changes.size(), 3u);
  EXPECT_EQ(changes[0].seconds, 0.0);
  EXPECT_EQ(changes[0].bpm, 90.5);
  EXPECT_EQ(changes[1].bpm, 140.0);  // items of one time keep their order
  EXPECT_FALSE(changes[1].playing);
  EXPECT_EQ(changes[2].bpm, 60.0);
  // Beyond missing or extra fields, these cover a trailing comma, a negative time, tempos of 0 and
  // 1000, a play flag other than 0 or 1, and exponent notation, which is refused even where its
  // value (1e2 = 100) would be a fine tempo.
  for (const char* bad : {"", "0:120", "0:120:1,", "-1:120:1", "0:0:1", "0:1000:1", "0:120:2",
                          "0:120:yes", "a:120:1", "0:120:1:1", "0:1e2:1"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParseTransport(bad, changes));
  }
}

TEST(Transport, ChangesTakeEffectAtBlockStartsAndStopsHoldThePosition) {
  // 100 frames a second, blocks of 30: the tempo change at 0.5 s (frame 50) lands on the block
  // at 60, the stop at 1 s on the block at 120, the restart at 1.5 s on the block at 150, which
  // goes on from where the transport stopped.
  TransportClock clock(
      {{0.0, 120.0, true}, {0.5, 60.0, true}, {1.0, 60.0, false}, {1.5, 240.0, true}}, 100.0);
  struct Block {
    double sample, quarter, bpm;
    bool playing, changed;
  };
  // 30 frames are 0.3 s: 0.6 quarter notes at 120 BPM, 0.3 at 60 and 1.2 at 240. The stopped block
  // doesn't move the position, so sample 120 appears twice, yet it counts as rendered time;
  // otherwise the restart at 1.5 s would never come due. The first block counts as changed too.
  const Block expected[] = {
      {0, 0.0, 120, true, true},    {30, 0.6, 120, true, false}, {60, 1.2, 60, true, true},
      {90, 1.5, 60, true, false},   {120, 1.8, 60, false, true}, {120, 1.8, 240, true, true},
      {150, 3.0, 240, true, false},
  };
  for (const Block& b : expected) {
    SCOPED_TRACE(b.sample);
    const TransportState s = clock.Next(30);
    EXPECT_EQ(s.samplePosition, b.sample);
    // Quarter positions such as 0.6 have no exact binary form, so these alone are compared with a
    // tolerance.
    EXPECT_NEAR(s.quarterPosition, b.quarter, 1e-12);
    EXPECT_EQ(s.bpm, b.bpm);
    EXPECT_EQ(s.playing, b.playing);
    EXPECT_EQ(s.changed, b.changed);
  }
}

TEST(Transport, PositionDoesNotDriftWithTheBlockSize) {
  TransportClock ones({{0.0, 133.0, true}}, 44100.0);
  TransportClock blocks({{0.0, 133.0, true}}, 44100.0);
  TransportState one, block;
  // Both clocks are advanced by 132300 frames, one in single frames and one in 300 blocks. Next
  // returns the position at the start of its block, so the calls after the loops both report frame
  // 132300.
  for (int i = 0; i < 44100 * 3; ++i) one = ones.Next(1);
  for (int i = 0; i < 44100 * 3 / 441; ++i) block = blocks.Next(441);
  // Exact equality is intended: a position summed up block by block would gather rounding errors
  // from 132300 steps in one clock and 300 in the other.
  EXPECT_EQ(ones.Next(1).quarterPosition, blocks.Next(441).quarterPosition);
  // Bars are four quarter notes long, so a position between 4 and 8 lies in the bar that starts at
  // 4.
  EXPECT_EQ(blocks.Next(441).barStartQuarter, 4.0);  // 6.65 quarter notes in
}

// ---- buses ----

TEST(BusLayout, PinsOfOneNameMakeOneBus) {
  const auto stereo = [](const char* label) { return OutputPin{true, label, 1}; };
  // The " L" and " R" endings are cut only from pins flagged stereo, so the mono "x L" keeps its
  // whole name. Pins without properties are paired in order and named by the bus's number counted
  // from 1: five buses come before them, hence "6" with two channels and "7" with the one left
  // over.
  const std::vector<Bus> buses =
      GroupPins({stereo("main L"), stereo("main R"), stereo("1 L"), stereo("1 R"),
                 stereo("Drum Bus L"), stereo("Drum Bus R"), OutputPin{true, "solo", 0},
                 OutputPin{true, "x L", 0}, OutputPin{}, OutputPin{}, OutputPin{}});
  const std::vector<std::pair<std::string, int>> expected = {
      {"main", 2}, {"1", 2}, {"Drum Bus", 2}, {"solo", 1}, {"x L", 1}, {"6", 2}, {"7", 1}};
  ASSERT_EQ(buses.size(), expected.size());
  int channel = 0;
  for (std::size_t i = 0; i < buses.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(buses[i].name, expected[i].first);
    EXPECT_EQ(buses[i].channels, expected[i].second);
    // Buses cover the output channels in pin order without gaps, so each starts where the one
    // before it ended.
    EXPECT_EQ(buses[i].firstChannel, channel);
    channel += buses[i].channels;
  }
  // Three stereo pins of one name are a full bus and a second one.
  const std::vector<Bus> three = GroupPins({stereo("a L"), stereo("a R"), stereo("a L")});
  ASSERT_EQ(three.size(), 2u);
  EXPECT_EQ(three[1].channels, 1);
}

// Each slash becomes an underscore, which leaves a single path component however many dots it
// holds. A name of ".." or an empty one can't serve as a file name and gives way to the bus's
// number, its index plus 1: index 3 gives bus4.
TEST(BusLayout, FileNamesStayInTheOutputFolder) {
  EXPECT_EQ(BusFileName({"main", 0, 2}, 0), "main.wav");
  EXPECT_EQ(BusFileName({"../../etc/x", 0, 2}, 0), ".._.._etc_x.wav");
  EXPECT_EQ(BusFileName({"..", 0, 2}, 3), "bus4.wav");
  EXPECT_EQ(BusFileName({"", 0, 2}, 0), "bus1.wav");
}

// ---- JSON ----

class JsonNumbers : public test::CommaLocale {};

TEST_F(JsonNumbers, ShortestRoundTripInAnyLocale) {
  JsonWriter out;
  // Numbers get the fewest digits that read back to the same double, so 0.1 stays 0.1 and 44100
  // has no fraction. JSON has no NaN, so it is written as null.
  out.BeginObject().Key("a").Number(0.1).Key("b").Number(44100).Key("c").Number(1.0 / 3.0);
  out.Key("d").Number(1e-7).Key("e").Number(std::nan("")).Key("f").Integer(-5);
  out.Key("g\"\n").String("tab\tnul\x01").EndObject();
  EXPECT_EQ(out.Text(),
            "{\"a\": 0.1, \"b\": 44100, \"c\": 0.3333333333333333, \"d\": 1e-07, \"e\": null, "
            "\"f\": -5, \"g\\\"\\n\": \"tab\\tnul\\u0001\"}");
  rapidjson::Document parsed;
  // The value of n is 2^64 - 1, which a double can't hold exactly, so copying a parsed value must
  // keep integers as integers.
  parsed.Parse(R"({"x":[1.5,true,null,{"y":"z"}],"n":18446744073709551615})");
  JsonWriter again;
  again.Value(parsed);
  EXPECT_EQ(again.Text(),
            "{\"x\": [1.5, true, null, {\"y\": \"z\"}], \"n\": 18446744073709551615}");
}

// ---- pads from the palette's text ----

TEST(PadSlices, ReadFromTheModelsOwnGroupText) {
  quillfin::model::SlicePalette palette;
  std::vector<quillfin::model::SlicePad*> pads;
  for (unsigned i = 0; i < quillfin::model::SlicePalette::kPadCount; ++i)
    pads.push_back(palette.AddChildGroup(std::make_unique<quillfin::model::SlicePad>()));
  // Pad 4 has its start after its end and must come back as it is, neither swapped nor dropped.
  // Pads without a slice give no entry, so three results are expected, with pad 31 as the last.
  const struct {
    unsigned pad;
    double start, end;
    unsigned output;
  } slices[] = {{1, 0.5, 1.25, 0}, {4, 3.0, 2.0, 3}, {31, 10.0, 10.5, 16}};
  for (const auto& s : slices) {
    auto* slice = pads[s.pad]->AddChildGroup(std::make_unique<quillfin::model::Slice>());
    slice->startPosition.Set(s.start);
    slice->endPosition.Set(s.end);
    slice->outputChannel.Set(s.output);
  }
  // The text comes from the model's own serializer instead of a literal, so a change to the group
  // names or layout there shows up here as a failing read.
  const std::string text =
      data::DataGroupSerializationJSON(nullptr, false, false).Serialize(palette);
  const std::vector<PadSlice> read = ReadPadSlices(text);
  ASSERT_EQ(read.size(), 3u) << text;
  for (std::size_t i = 0; i < read.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(read[i].pad, static_cast<int>(slices[i].pad));
    EXPECT_EQ(read[i].start, slices[i].start);
    EXPECT_EQ(read[i].end, slices[i].end);
    EXPECT_EQ(read[i].output, slices[i].output);
  }
  // Text that isn't JSON, isn't an object or holds no usable palette gives an empty list, the same
  // result as a palette without slices.
  for (const char* bad : {"", "[]", "{\"slicePalette\": 3}", "{\"other\": {}}"}) {
    SCOPED_TRACE(bad);
    EXPECT_TRUE(ReadPadSlices(bad).empty());
  }
}

// ---- key names ----

TEST(KeyNames, AreThePluginsClassicalNames) {
  // KeyName takes the key as a plain number, so its order must match the numeric values of the
  // model's Key enum, 0 to 23. Numbers outside that range give an empty name.
  for (int key = 0; key < 24; ++key) {
    SCOPED_TRACE(key);
    EXPECT_EQ(KeyName(key), musical_theory::ToString(static_cast<musical_theory::Key>(key),
                                                     musical_theory::KeyNotation::CLASSICAL));
  }
  EXPECT_EQ(KeyName(-1), "");
  EXPECT_EQ(KeyName(24), "");
}

// ---- command line ----

struct Line {
  std::vector<std::string> words;
  int status;  // -1: parsed
};

// Runs ParseRender as the program would, with the program name and "render" put in front of words.
// Gives -1 when the line parsed and otherwise the exit status.
int Parse(const std::vector<std::string>& words, RenderOptions& options) {
  std::vector<std::string> all = {"corvane-host", "render"};
  all.insert(all.end(), words.begin(), words.end());
  std::vector<char*> argv;
  // The pointers lead into the strings of all, so they are taken only once it is complete: adding
  // a word later could move the strings and leave argv dangling.
  for (std::string& w : all) argv.push_back(w.data());
  int status = -1;
  // What ParseRender prints is captured and thrown away, so that usage and error texts don't
  // clutter the test's output.
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  const bool parsed = ParseRender(static_cast<int>(argv.size()), argv.data(), "/x/CorvaneTrove.so",
                                  options, status);
  testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();
  return parsed ? -1 : status;
}

TEST(Options, RenderDefaults) {
  RenderOptions o;
  ASSERT_EQ(Parse({}, o), -1);
  EXPECT_EQ(o.plugin, "/x/CorvaneTrove.so");
  EXPECT_EQ(o.hostName, "corvane-host");
  EXPECT_EQ(o.rate, 44100);
  EXPECT_EQ(o.block, 512);
  EXPECT_EQ(o.bpm, 120.0);
  EXPECT_EQ(o.seconds, 8.0);
  EXPECT_EQ(o.out, "render");
  EXPECT_TRUE(o.UsesDemoSong());
  EXPECT_TRUE(o.UsesDefaultCommand());
  // 8 s at 44100 Hz.
  EXPECT_EQ(o.TotalFrames(), 352800);
  // Without --transport there is still one entry, a playing start at the --bpm tempo.
  ASSERT_EQ(o.transport.size(), 1u);
  EXPECT_EQ(o.transport[0].bpm, 120.0);
  EXPECT_TRUE(o.transport[0].playing);
  EXPECT_STREQ(
      kDefaultCommand,
      R"({"name":"AutoSetSlices","endpoint":"application.project.sourceSong.slicePalette","parameters":{}})");
}

TEST(Options, GivenValues) {
  RenderOptions o;
  ASSERT_EQ(Parse({"--bpm", "90", "--state", "s.json", "--command", R"({"name":"A"})", "--command",
                   R"({"name":"B"})", "--song", "song.wav", "--transport", "1:60:0", "--seconds",
                   "0.5", "--rate", "48000", "--realtime", "--rt-check"},
                  o),
            -1);
  // A repeated --command adds to the list, and the order of the line is kept.
  EXPECT_EQ(o.commands, (std::vector<std::string>{R"({"name":"A"})", R"({"name":"B"})"}));
  EXPECT_FALSE(o.UsesDemoSong());
  EXPECT_FALSE(o.UsesDefaultCommand());
  EXPECT_EQ(o.song->front(), '/');  // made absolute
  EXPECT_EQ(o.TotalFrames(), 24000);
  ASSERT_EQ(o.transport.size(), 2u);  // the start at --bpm, then the given change
  EXPECT_EQ(o.transport[0].bpm, 90.0);
  EXPECT_EQ(o.transport[1].seconds, 1.0);
  EXPECT_FALSE(o.transport[1].playing);
  EXPECT_TRUE(o.realtime && o.rtCheck);
  // A state alone keeps its own song and its own slices.
  ASSERT_EQ(Parse({"--state", "s.json"}, o), -1);
  EXPECT_FALSE(o.UsesDemoSong());
  EXPECT_FALSE(o.UsesDefaultCommand());
}

TEST(Options, BadLinesAreBadInput) {
  // A command must be a JSON object, so an array, a string and a cut-off text are all refused. The
  // pair of 3600 s at 768000 Hz comes to 2764800000 frames, more than a signed 32-bit count can
  // hold.
  const std::vector<std::vector<std::string>> lines = {
      {"--bogus"},
      {"--rate"},
      {"--rate", "0"},
      {"--rate", "44100.5"},
      {"--block", "0"},
      {"--bpm", "0"},
      {"--bpm", "1e3"},
      {"--seconds", "-1"},
      {"--command", "[1]"},
      {"--command", "{"},
      {"--command", "\"x\""},
      {"--transport", "0:120"},
      {"--song", ""},
      {"positional"},
      {"--seconds", "3600", "--rate", "768000"},
      {"--host-name", std::string(64, 'h')},
  };
  for (const auto& words : lines) {
    SCOPED_TRACE(words[0]);
    RenderOptions o;
    EXPECT_EQ(Parse(words, o), kExitBadInput);
  }
  RenderOptions o;
  // Help also makes ParseRender return false, but with the status of a finished run: false means
  // that the program should exit, not that the line was wrong.
  EXPECT_EQ(Parse({"--help"}, o), kExitDone);
}

}  // namespace
}  // namespace corvane::host
