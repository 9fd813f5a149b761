/*
 * Pins down, with hand-computed numbers, how seconds, ticks, bars and beats convert into one
 * another under changes of tempo and time signature, and what is logged for bad values. The plain
 * conversions come first, then maps changed through their public methods, then grid quantizing,
 * and last maps built from raw marker lists with invalid contents. A LogCapture sees messages from
 * its construction on, so the place where it is declared decides what a test compares through
 * Logged. Much of the arithmetic rests on one figure: at 120 BPM with quarter-note beats, one
 * second is 1920 ticks.
 */
#include "corvane/musical_theory/tempo_map.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <locale>
#include <optional>
#include <string>
#include <vector>

#include "corvane/musical_theory/tick_conversion.h"
#include "support/log_capture.h"

namespace corvane::musical_theory {
namespace {

using test::LogCapture;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Every captured line as "E text" or "W text" (I for info), text with its channel tag.
std::vector<std::string> Logged(const LogCapture& capture) {
  std::vector<std::string> lines;
  for (const auto& line : capture.Lines()) {
    // Severities other than error and warning all fall through to "I ".
    const char* level = line.severity == google::GLOG_ERROR     ? "E "
                        : line.severity == google::GLOG_WARNING ? "W "
                                                                : "I ";
    lines.push_back(level + line.text);
  }
  return lines;
}

// E and W put the level and channel tag before a text, which gives the same form as Logged, so
// expected and captured lines compare as whole strings.
std::string E(const std::string& text) { return "E [MusicalTheory] " + text; }
std::string W(const std::string& text) { return "W [MusicalTheory] " + text; }

// The same text is expected when the last time signature marker is refused, although it speaks of
// a tempo marker.
const std::string kLastMarker =
    "Marker cannot be removed from tempo map. Tempo map requires a minimum of 1 tempo marker to "
    "function.";

// A bar is numerator * 3840 / denominator ticks: 7/8 gives 7 * 480 = 3360 and 255/128 gives 255 *
// 30 = 7650. A zero on either side is invalid, and so are the denominators 3, 6, 12 and 255, which
// are not powers of two. Invalid signatures keep their numbers but have a bar length of 0.
TEST(TimeSignature, ValidityAndBarLengths) {
  struct Case {
    unsigned numerator, denominator;
    bool valid;
    std::uint64_t bar;
  };
  const Case cases[] = {{4, 4, true, 3840}, {3, 4, true, 2880}, {6, 8, true, 2880},
                        {7, 8, true, 3360}, {1, 1, true, 3840}, {255, 128, true, 7650},
                        {4, 3, false, 0},   {0, 4, false, 0},   {4, 0, false, 0},
                        {4, 6, false, 0},   {4, 12, false, 0},  {4, 255, false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.numerator) + "/" + std::to_string(c.denominator));
    LogCapture capture;
    const TimeSignature signature(static_cast<std::uint8_t>(c.numerator),
                                  static_cast<std::uint8_t>(c.denominator));
    EXPECT_EQ(signature.numerator, c.numerator);
    EXPECT_EQ(signature.denominator, c.denominator);
    EXPECT_EQ(signature.IsValid(), c.valid);
    EXPECT_EQ(signature.GetBarLengthInTicks(), c.bar);
    if (c.valid) {
      EXPECT_TRUE(capture.Lines().empty());
    } else {
      // The first message comes from the constructor and the second from asking for the bar
      // length. IsValid adds none, so it can be used as a silent check.
      EXPECT_EQ(Logged(capture),
                (std::vector<std::string>{
                    E("Invalid time signature was created: " + std::to_string(c.numerator) + " " +
                      std::to_string(c.denominator)),
                    E("Bar length will be queried for a valid time signature.")}));
    }
  }
  EXPECT_EQ(DefaultTimeSignature, TimeSignature(4, 4));
  EXPECT_EQ(TimeSignature(), DefaultTimeSignature);
}

// Beat note values are fractions of a whole note of 3840 ticks, so 0.25 is 960. At 120 BPM one
// second holds two such beats, hence 1920 ticks. Negative seconds give negative ticks.
TEST(TickConversion, ConstantTempo) {
  LogCapture capture;
  EXPECT_EQ(BeatToTicks(0.25), 960u);
  EXPECT_EQ(BeatToTicks(0.125), 480u);
  EXPECT_EQ(BeatToTicks(1.0), 3840u);
  EXPECT_EQ(BeatToTicks(0.0001), 0u);  // 0.384 ticks, cut toward zero
  EXPECT_DOUBLE_EQ(TickLengthInSeconds(120, 0.25), 0.5 / 960);
  EXPECT_EQ(SecondsToTicks(1.0, 120, 0.25), 1920);
  EXPECT_EQ(TicksToSeconds(1920, 120, 0.25), 1.0);
  EXPECT_EQ(SecondsToTicks(-1.0, 120, 0.25), -1920);
  EXPECT_TRUE(capture.Lines().empty());
}

// At 0.0625 BPM a quarter-note tick lasts exactly one second, so seconds are ticks.
TEST(TickConversion, RoundsDownExceptJustBelowAWholeTick) {
  // One beat lasts 60 / 0.0625 = 960 s and holds 960 ticks. The cases below rest on this being
  // exact, so the test stops here if it is not.
  ASSERT_EQ(TickLengthInSeconds(0.0625, 0.25), 1.0);
  struct Case {
    double ticks;
    std::int64_t expected;
  };
  // Rounding goes toward minus infinity, so -2.3 gives -3 and -0.5 gives -1. A value 5e-7 below a
  // whole tick still counts as that tick, while one 2e-6 below does not. This snap also keeps
  // -2.0000005 at -2, where a plain floor would give -3.
  for (const Case& c :
       {Case{1.9999995, 2}, Case{1.999998, 1}, Case{0.96, 0}, Case{-2.3, -3}, Case{-2.0000005, -2},
        Case{-1.9999995, -2}, Case{3.5, 3}, Case{7.0, 7}, Case{-0.5, -1}}) {
    EXPECT_EQ(SecondsToTicks(c.ticks, 0.0625, 0.25), c.expected) << c.ticks;
  }
}

TEST(TickConversion, BadTempoOrBeatIsLoggedAndGivesZero) {
  // NaN is in the list because every ordered comparison with it is false: a guard written as
  // "value <= 0" would let it through, while "not value > 0" stops it.
  for (double bad : {0.0, -120.0, kNaN}) {
    SCOPED_TRACE(bad);
    LogCapture capture;
    EXPECT_EQ(BeatToTicks(bad), 0u);
    EXPECT_EQ(TickLengthInSeconds(bad, 0.25), 0.0);
    EXPECT_EQ(TickLengthInSeconds(120, bad), 0.0);
    EXPECT_EQ(SecondsToTicks(1.0, bad, 0.25), 0);
    EXPECT_EQ(SecondsToTicks(1.0, 120, bad), 0);
    EXPECT_EQ(TicksToSeconds(960, bad, 0.25), 0.0);
    EXPECT_EQ(TicksToSeconds(960, 120, bad), 0.0);
    // Seven calls, seven lines: each function reports under its own name, once, and does not add a
    // second message from a conversion beneath it.
    EXPECT_EQ(Logged(capture),
              (std::vector<std::string>{E("BeatToTicks: Beat note value must be positive."),
                                        E("TickLengthInSeconds: Tempo must be positive."),
                                        E("TickLengthInSeconds: Beat note value must be positive."),
                                        E("SecondsToTicks: Tempo must be positive."),
                                        E("SecondsToTicks: Beat note value must be positive."),
                                        E("TicksToSeconds: Tempo will be positive."),
                                        E("TicksToSeconds: Beat note value will be positive.")}));
  }
}

TEST(TickConversion, UnrepresentableBeatIsLoggedAndStillConverts) {
  LogCapture capture;
  // A beat of 0.001 is 3.84 ticks, not a whole number. The exact fraction is still used for the
  // length, 0.5 s / 3.84, where a beat cut to 3 ticks would give a different time.
  const double length = TickLengthInSeconds(120, 0.001);
  EXPECT_DOUBLE_EQ(length, 60.0 / 120 / 3.84);
  EXPECT_EQ(Logged(capture),
            std::vector<std::string>{
                E("TickLengthInSeconds: Tick rate cannot represent beat value of 0.001000 note.")});
  EXPECT_EQ(SecondsToTicks(1.0, 120, 0.001), 7);  // 7.68 ticks
}

// Casting a double to an integer type that cannot hold it is undefined in C++, so the limits have
// to be applied before the cast. Values too large or too small end at the limit of the type, and
// NaN becomes 0.
TEST(TickConversion, ValuesBeyondTheTickRangeStayDefined) {
  EXPECT_EQ(SecondsToTicks(kNaN, 120, 0.25), 0);
  EXPECT_EQ(SecondsToTicks(kInf, 120, 0.25), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(SecondsToTicks(-kInf, 120, 0.25), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(SecondsToTicks(1e300, 120, 0.25), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(BeatToTicks(1e300), std::numeric_limits<std::uint64_t>::max());
}

TEST(TempoMap, ConstructorsCheckTheirValues) {
  {
    LogCapture capture;
    TempoMap map(120, 0.25, DefaultTimeSignature);
    EXPECT_TRUE(capture.Lines().empty());
    // The fields of a tempo marker are seconds, ticks, BPM, beat note value and kind, in that
    // order.
    EXPECT_EQ(map.GetTempoMarkers(), (std::vector<TempoMarker>{{0.0, 0, 120, 0.25, 0}}));
    EXPECT_EQ(map.GetTimeSignatureMarkers(),
              (std::vector<TimeSignatureMarker>{{0.0, 0, DefaultTimeSignature}}));
  }
  {
    LogCapture capture;
    TempoMap map(0, -1, TimeSignature(4, 3));
    // The signature's own message leads because the argument is built before the map's constructor
    // runs. The map then reports tempo, beat and signature separately and does not stop at the
    // first bad value.
    EXPECT_EQ(
        Logged(capture),
        (std::vector<std::string>{
            E("Invalid time signature was created: 4 3"), E("Tempo must be greater than 0.0."),
            E("Beat note value must be greater than 0.0."), E("Time signature must be valid.")}));
    EXPECT_EQ(map.GetTempoMarkers().size(), 1u);  // built all the same
    EXPECT_EQ(map.GetInitialTempo(), 0.0);
  }
  {
    LogCapture capture;
    // Empty lists are accepted with a message each, so queries have to cope with a map that has no
    // markers.
    TempoMap map(std::vector<TempoMarker>{}, std::vector<TimeSignatureMarker>{});
    EXPECT_EQ(Logged(capture),
              (std::vector<std::string>{E("Must have at least one tempo marker."),
                                        E("Must have at least one time signature marker.")}));
  }
}

// Tick 0 belongs to 0 seconds, not to the first marker. The first tempo also governs the time
// before its marker, so a start at 2 s puts that marker at 2 * 1920 = 3840.
TEST(TempoMap, StartTimeKeepsTickZeroAtZeroSeconds) {
  TempoMap map(120, 0.25, DefaultTimeSignature, 2.0);
  EXPECT_EQ(map.GetTempoMarkers(), (std::vector<TempoMarker>{{2.0, 3840, 120, 0.25, 0}}));
  EXPECT_EQ(map.GetTimeSignatureMarkers()[0].ticks, 3840);
  EXPECT_EQ(map.GetTimeSignatureMarkers()[0].seconds, 2.0);
  EXPECT_EQ(map.SecondsToTicks(0.0), 0);
  EXPECT_EQ(map.SecondsToTicks(1.0), 1920);
  EXPECT_EQ(map.SecondsToTicks(2.0), 3840);
  EXPECT_EQ(map.TicksToSeconds(1920), 1.0);
  EXPECT_EQ(map.GetTempoAt(0.5), 120);
}

TEST(TempoMap, EmptyMarkerListsAreLoggedWhereverTheyAreNeeded) {
  TempoMap map(std::vector<TempoMarker>{}, std::vector<TimeSignatureMarker>{});
  // Declared after the map so that the two messages of the constructor are not among those
  // compared below.
  LogCapture capture;
  EXPECT_EQ(map.GetTempoAt(1.0), 0.0);
  EXPECT_EQ(map.GetInitialTempo(), 0.0);
  EXPECT_EQ(map.SecondsToTicks(1.0), 0);
  EXPECT_EQ(map.TicksToSeconds(960), 0.0);
  EXPECT_EQ(map.GetBarStart(960), 0);
  EXPECT_EQ(map.GetBarNumber(960), 0);
  EXPECT_TRUE(map.GetBeatTimeStamps(0, 10).empty());
  std::vector<double> times;
  times.reserve(4);
  std::uint64_t beatInBar = 7;
  std::size_t count = 9;
  // True means that nothing was cut off, which also holds for an empty result. The count is set to
  // 0, while beatInBar keeps its old 7 because there is no first beat to describe.
  EXPECT_TRUE(map.GetBeatTimeStampsInRange(0, 10, times, beatInBar, count));
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(beatInBar, 7u);
  // The two searches answer with an empty optional and log nothing, so the eight messages below
  // belong to the eight queries before them.
  EXPECT_FALSE(map.FindTempoMarker(0, SearchMode::IN_FORCE));
  EXPECT_FALSE(map.FindTempoMarkerByTicks(0));
  const std::string noBeats =
      "Cannot convert tempo map with no tempo or meter data into beat time stamps.";
  EXPECT_EQ(Logged(capture),
            (std::vector<std::string>{E("Tempo markers must exist to derive tempo data from."),
                                      E("At least single tempo marker must exist to define tempo."),
                                      E("Ticks cannot be defined without any tempo data."),
                                      E("Ticks cannot be defined without any tempo data."),
                                      E("Tempo map contains no meter or tempo data."),
                                      E("Tempo map contains no meter or tempo data."), W(noBeats),
                                      W(noBeats)}));
  // Without tempo markers the grid counts from tick 0.
  EXPECT_EQ(QuantizeTicks(250, 480, map, 10000), 480);
  map.Offset(1.0);  // nothing to derive ticks from: no message, no crash
  // The first tempo marker of such a map anchors the ticks.
  capture.Clear();
  // With no earlier tempo to count from, the new marker's own tempo is taken back to 0 seconds: 2
  // * 1920 = 3840.
  ASSERT_TRUE(map.AddTempoMarker(2.0, 120, 0.25));
  EXPECT_EQ(map.GetTempoMarkers()[0].ticks, 3840);
  EXPECT_TRUE(capture.Lines().empty());
}

// The last field of a tempo marker is its kind, and 1 is not a kind that yields a tempo. From 2 s
// on, the tempo and the ticks are therefore 0, while the way back from ticks still uses the 90:
// 1440 ticks at 1440 per second add one second.
TEST(TempoMap, MarkersOfAnotherKindGiveNoTempo) {
  TempoMap map({{0.0, 0, 120, 0.25, 0}, {2.0, 3840, 90, 0.25, 1}},
               {{0.0, 0, DefaultTimeSignature}});
  EXPECT_EQ(map.GetTempoAt(1.0), 120);
  EXPECT_EQ(map.GetTempoAt(3.0), 0.0);
  EXPECT_EQ(map.SecondsToTicks(3.0), 0);
  EXPECT_DOUBLE_EQ(map.TicksToSeconds(3840 + 1440), 3.0);  // the kind is not consulted
}

TEST(TempoMap, AddTempoMarker) {
  TempoMap map(120, 0.25, DefaultTimeSignature);
  {
    LogCapture capture;
    // A refused tempo leaves the marker list as it was, with one message per attempt.
    for (double bad : {0.0, -1.0, kNaN}) EXPECT_FALSE(map.AddTempoMarker(1.0, bad, 0.25));
    EXPECT_EQ(Logged(capture), std::vector<std::string>(3, E("Tempo must be positive.")));
    EXPECT_EQ(map.GetTempoMarkers().size(), 1u);
  }
  ASSERT_TRUE(map.AddTempoMarker(2.0, 90, 0.25));
  ASSERT_TRUE(map.AddTempoMarker(4.0, 60, 0.25));
  // Each tick builds on the marker before it: 2 s at 120 BPM give 3840, then 2 s at 90 BPM, or
  // 1440 ticks per second, add 2880.
  EXPECT_EQ(map.GetTempoMarkers()[1].ticks, 3840);
  EXPECT_EQ(map.GetTempoMarkers()[2].ticks, 3840 + 2880);
  // Replacing a marker that is not the first keeps its tick and moves the later ones.
  ASSERT_TRUE(map.AddTempoMarker(2.0, 150, 0.125));
  // The new tempo has eighth-note beats of 480 ticks, so 150 BPM makes 1200 ticks per second. The
  // marker at 4 s therefore moves to 3840 + 2 * 1200.
  EXPECT_EQ(map.GetTempoMarkers()[1], (TempoMarker{2.0, 3840, 150, 0.125, 0}));
  EXPECT_EQ(map.GetTempoMarkers()[2].ticks, 3840 + 2400);
  // A marker before 0 seconds: ticks are recomputed so that tick 0 stays at 0 seconds.
  ASSERT_TRUE(map.AddTempoMarker(-1.0, 60, 0.25));
  // The marker at -1 s now leads the list, and its tempo covers the second up to 0: 60 BPM is 960
  // ticks per second, hence -960.
  EXPECT_EQ(map.GetTempoMarkers()[0], (TempoMarker{-1.0, -960, 60, 0.25, 0}));
  EXPECT_EQ(map.GetTempoMarkers()[1].ticks, 0);
  EXPECT_EQ(map.SecondsToTicks(0.0), 0);
  EXPECT_EQ(map.TicksToSeconds(-960), -1.0);
  EXPECT_EQ(map.GetTempoAt(-0.5), 60);
  EXPECT_EQ(map.GetTempoAt(-5), 60);  // before all markers: the first
}

// The tempo of a first marker also covers the time from 0 up to it, so replacing it changes its
// own tick: 2 s at 960 ticks per second give 1920, where 120 BPM gave 3840. A later marker would
// keep its tick.
TEST(TempoMap, ReplacingTheOnlyMarkerRecomputesItsTick) {
  TempoMap map(120, 0.25, DefaultTimeSignature, 2.0);
  ASSERT_TRUE(map.AddTempoMarker(2.0, 60, 0.25));
  EXPECT_EQ(map.GetTempoMarkers()[0].ticks, 1920);
}

TEST(TempoMap, RemoveTempoMarkerMessages) {
  TempoMap map(120, 0.25, DefaultTimeSignature);
  LogCapture capture;
  EXPECT_FALSE(map.RemoveTempoMarker(1.5, false));
  // Shows the number format of the message: six significant digits, with an exponent once the
  // value needs more.
  EXPECT_FALSE(map.RemoveTempoMarker(1234567.0, false));
  EXPECT_FALSE(map.RemoveTempoMarker(0.0, true));
  EXPECT_EQ(Logged(capture),
            (std::vector<std::string>{
                W("Marker to remove could not be found at given position: 1.5 seconds"),
                W("Marker to remove could not be found at given position: 1.23457e+06 seconds"),
                W(kLastMarker)}));
  // Neither a position without a marker nor the refused removal of the last marker may change the
  // map.
  EXPECT_EQ(map, TempoMap(120, 0.25, DefaultTimeSignature));
}

// A host may set a comma-decimal locale; the numbers in messages keep their points.
TEST(TempoMap, MessagesIgnoreTheProcessLocale) {
  // Swaps the decimal and grouping characters and groups by three digits, so a message that
  // followed the global locale would visibly differ from the expected text.
  struct Comma : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    std::string do_grouping() const override { return "\3"; }
  };
  // The locale takes ownership of the facet, so it is not deleted here. The call returns the
  // locale in force before, which is kept for restoring.
  const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new Comma));
  TempoMap map(120, 0.25, DefaultTimeSignature);
  LogCapture capture;
  EXPECT_FALSE(map.RemoveTempoMarker(1.5, false));
  TickLengthInSeconds(120, 0.001);
  // The global locale belongs to the whole process, so it goes back before the comparison and
  // before other tests run.
  std::locale::global(previous);
  EXPECT_EQ(
      Logged(capture),
      (std::vector<std::string>{
          W("Marker to remove could not be found at given position: 1.5 seconds"),
          E("TickLengthInSeconds: Tick rate cannot represent beat value of 0.001000 note.")}));
}

TEST(TempoMap, RemovingWithMergeKeepsTheNextMarkersTick) {
  // Three markers at 0, 2 and 4 s. The parameter is the beat of the first one only, so a merge has
  // to join tempos that may count in different notes.
  const auto build = [](double beat) {
    TempoMap map(120, beat, DefaultTimeSignature);
    map.AddTempoMarker(2.0, 90, 0.25);
    map.AddTempoMarker(4.0, 150, 0.25);
    return map;
  };
  {
    TempoMap map = build(0.25);
    ASSERT_EQ(map.GetTempoMarkers()[2].ticks, 6720);
    ASSERT_TRUE(map.RemoveTempoMarker(2.0, true));
    // The first tempo now has to cover 6720 ticks in 4 s. That is 1680 per second, or 1.75
    // quarter-note beats, which makes 105 BPM and leaves the marker at 4 s on its tick.
    EXPECT_DOUBLE_EQ(map.GetTempoMarkers()[0].bpm, 105.0);
    EXPECT_EQ(map.GetTempoMarkers()[1].ticks, 6720);
  }
  {
    // With eighth-note beats the merged tempo is 150, not the 37.5 that the quarter-note-only
    // form would give.
    TempoMap map = build(0.125);
    ASSERT_EQ(map.GetTempoMarkers()[2].ticks, 1920 + 2880);
    ASSERT_TRUE(map.RemoveTempoMarker(2.0, true));
    // Here 4800 ticks in 4 s are 1200 per second. The surviving marker counts beats of 480 ticks,
    // so 2.5 beats per second make 150 BPM.
    EXPECT_DOUBLE_EQ(map.GetTempoMarkers()[0].bpm, 150.0);
    EXPECT_EQ(map.GetTempoMarkers()[1].ticks, 4800);
  }
  {
    TempoMap map = build(0.25);
    ASSERT_TRUE(map.RemoveTempoMarker(2.0, false));
    EXPECT_EQ(map.GetTempoMarkers()[0].bpm, 120.0);
    // Without merging, 120 BPM simply runs on to 4 s, and the next marker moves from 6720 to 4 *
    // 1920 = 7680.
    EXPECT_EQ(map.GetTempoMarkers()[1].ticks, 7680);
  }
  {
    // Merging needs a previous and a next marker; otherwise it is a plain removal.
    TempoMap map = build(0.25);
    // The marker at 4 s has no next one and the marker at 0 s has no previous one. What remains is
    // 90 BPM alone, whose tempo reaches back to 0 seconds: 2 * 1440 = 2880.
    ASSERT_TRUE(map.RemoveTempoMarker(4.0, true));
    ASSERT_TRUE(map.RemoveTempoMarker(0.0, true));
    EXPECT_EQ(map.GetTempoMarkers(), (std::vector<TempoMarker>{{2.0, 2880, 90, 0.25, 0}}));
  }
}

// Ticks are counted from 0 seconds, and the last marker before it sets the tempo there. With 60
// BPM from -2 s the first marker is at -1920 - 3840. Once that marker is gone, 120 BPM runs the
// whole 4 s up to 0, so the earlier tick changes to -7680, and the time signature marker follows.
TEST(TempoMap, RemovingTheLastMarkerBeforeZeroReanchorsTheTicks) {
  TempoMap map(120, 0.25, DefaultTimeSignature, -4.0);
  ASSERT_TRUE(map.AddTempoMarker(-2.0, 60, 0.25));
  ASSERT_EQ(map.GetTempoMarkers()[0].ticks, -1920 - 3840);
  ASSERT_TRUE(map.RemoveTempoMarker(-2.0, false));
  EXPECT_EQ(map.GetTempoMarkers()[0].ticks, -7680);
  EXPECT_EQ(map.SecondsToTicks(-1.0), -1920);
  EXPECT_EQ(map.GetTimeSignatureMarkers()[0].ticks, -7680);
}

TEST(TempoMap, TimeSignatureMarkers) {
  TempoMap map(120, 0.25, DefaultTimeSignature);
  LogCapture capture;
  EXPECT_FALSE(map.AddTimeSignatureMarker(1.0, TimeSignature(4, 0)));
  // A second signature at a taken time is refused with a warning, whereas AddTempoMarker replaces
  // the marker that is there. To change a signature in place, remove the old one, which only works
  // while another remains.
  EXPECT_FALSE(map.AddTimeSignatureMarker(0.0, TimeSignature(3, 4)));
  EXPECT_FALSE(map.RemoveTimeSignatureMarker(0.25));
  EXPECT_FALSE(map.RemoveTimeSignatureMarker(0.0));
  EXPECT_EQ(Logged(capture),
            (std::vector<std::string>{
                E("Invalid time signature was created: 4 0"), E("Time signature must be valid."),
                W("Time signature markers will have unique time stamps."),
                W("Marker to remove could not be found at given position: 0.25 seconds"),
                W(kLastMarker)}));
  ASSERT_TRUE(map.AddTimeSignatureMarker(3.0, TimeSignature(3, 4)));
  ASSERT_TRUE(map.AddTimeSignatureMarker(-1.0, TimeSignature(6, 8)));
  // Markers are kept in order of time whatever the order of adding, and their ticks are derived
  // from the tempo map.
  EXPECT_EQ(map.GetTimeSignatureMarkers(),
            (std::vector<TimeSignatureMarker>{{-1.0, -1920, TimeSignature(6, 8)},
                                              {0.0, 0, DefaultTimeSignature},
                                              {3.0, 5760, TimeSignature(3, 4)}}));
  // Their ticks follow later tempo changes.
  ASSERT_TRUE(map.AddTempoMarker(2.0, 60, 0.25));
  // The marker at 3 s lies one second into the new tempo: 3840 ticks up to 2 s plus 960. Removing
  // the tempo marker again brings back 5760, so these ticks must be recomputed on tempo changes in
  // both directions.
  EXPECT_EQ(map.GetTimeSignatureMarkers()[2].ticks, 3840 + 960);
  ASSERT_TRUE(map.RemoveTempoMarker(2.0, false));
  EXPECT_EQ(map.GetTimeSignatureMarkers()[2].ticks, 5760);
  ASSERT_TRUE(map.RemoveTimeSignatureMarker(-1.0));
  ASSERT_TRUE(map.RemoveTimeSignatureMarker(3.0));
  EXPECT_EQ(map.GetTimeSignatureMarkers().size(), 1u);
}

TEST(TempoMap, OffsetMovesEveryMarkerAndTicksFollow) {
  TempoMap map(120, 0.25, DefaultTimeSignature);
  map.AddTempoMarker(2.0, 60, 0.25);
  map.AddTimeSignatureMarker(4.0, TimeSignature(3, 4));
  // Only seconds are shifted; ticks are derived afresh with tick 0 still at 0 seconds. The tempo
  // markers now lie at 1 and 3 s, and since the first tempo also fills the new gap at the start,
  // they get 1920 and 5760.
  map.Offset(1.0);
  EXPECT_EQ(map.GetTempoMarkers()[0].seconds, 1.0);
  EXPECT_EQ(map.GetTempoMarkers()[0].ticks, 1920);
  EXPECT_EQ(map.GetTempoMarkers()[1].ticks, 5760);
  EXPECT_EQ(map.GetTimeSignatureMarkers()[0].ticks, 1920);
  // The signature marker is now at 5 s, two seconds after the change to 60 BPM, which adds 2 * 960
  // ticks.
  EXPECT_EQ(map.GetTimeSignatureMarkers()[1].ticks, 5760 + 1920);
  EXPECT_EQ(map.SecondsToTicks(0.0), 0);
  EXPECT_EQ(map.SecondsToTicks(0.5), 960);
}

// 4/4 from tick 0, then 3/4 from tick 5760: one and a half bars later.
TempoMap FourFourThenThreeFour() {
  TempoMap map(120, 0.25, DefaultTimeSignature);
  map.AddTimeSignatureMarker(3.0, TimeSignature(3, 4));
  return map;
}

TEST(TempoMap, BarsAcrossAChangeOfTimeSignature) {
  const TempoMap map = FourFourThenThreeFour();
  ASSERT_EQ(map.GetTimeSignatureMarkers()[1].ticks, 5760);
  struct Case {
    std::int64_t ticks, barStart, barNumber;
  };
  // A signature marker always opens a new bar, so the second 4/4 bar is cut short at 5760 and bar
  // 3 starts there. Ten 3/4 bars later comes bar 13. Before tick 0 the first signature is counted
  // backwards, and there is no bar 0: tick -1 lies in bar -1, which starts at -3840.
  for (const Case& c :
       {Case{0, 0, 1}, Case{3839, 0, 1}, Case{3840, 3840, 2}, Case{5759, 3840, 2},
        Case{5760, 5760, 3}, Case{5760 + 2879, 5760, 3}, Case{5760 + 2880, 5760 + 2880, 4},
        Case{5760 + 10 * 2880, 5760 + 10 * 2880, 13}, Case{-1, -3840, -1}, Case{-3840, -3840, -1},
        Case{-3841, -7680, -2}}) {
    SCOPED_TRACE(c.ticks);
    EXPECT_EQ(map.GetBarStart(c.ticks), c.barStart);
    EXPECT_EQ(map.GetBarNumber(c.ticks), c.barNumber);
  }
}

TEST(TempoMap, BeatsIncludeBothEndsAndArePhasedOnBars) {
  const TempoMap map = FourFourThenThreeFour();
  EXPECT_EQ(map.GetBeatTimeStamps(1.0, 2.0), (std::vector<double>{1.0, 1.5, 2.0}));
  EXPECT_EQ(map.GetBeatTimeStamps(1.01, 1.99), (std::vector<double>{1.5}));
  EXPECT_TRUE(map.GetBeatTimeStamps(1.01, 1.49).empty());
  std::uint64_t beatInBar = 99;
  // Beats are counted from the start of their own bar and begin at 0. The 3/4 section starts at 3
  // s with beats half a second apart, so 4.0 s is beat 2 and 4.5 s is beat 0 of the next bar. The
  // value describes the first beat returned, not the start of the range.
  EXPECT_EQ(map.GetBeatTimeStamps(4.2, 5.0, &beatInBar), (std::vector<double>{4.5, 5.0}));
  EXPECT_EQ(beatInBar, 0u);  // 4.5 s starts the second 3/4 bar
  EXPECT_EQ(map.GetBeatTimeStamps(3.9, 4.0, &beatInBar), (std::vector<double>{4.0}));
  EXPECT_EQ(beatInBar, 2u);
}

TEST(TempoMap, BeatsInRangeStopAtTheCapacity) {
  const TempoMap map(120, 0.25, DefaultTimeSignature);
  std::vector<double> times;
  // The capacity, not the size, is the limit when the vector starts out empty, so a caller has to
  // reserve beforehand.
  times.reserve(2);
  std::uint64_t beatInBar = 99;
  std::size_t count = 99;
  // The range holds beats at 1.0, 1.5, 2.0 and 2.5 s. The first two are delivered and false tells
  // the caller that more were left out.
  EXPECT_FALSE(map.GetBeatTimeStampsInRange(1.0, 2.5, times, beatInBar, count));  // 4 beats
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(times, (std::vector<double>{1.0, 1.5}));
  EXPECT_EQ(beatInBar, 2u);
  // Exactly as many beats as the capacity: the whole range fitted.
  EXPECT_TRUE(map.GetBeatTimeStampsInRange(0.6, 1.5, times, beatInBar, count));
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(beatInBar, 2u);
  // Elements are overwritten from the first on; those past the count keep their values.
  std::vector<double> old(5, -1.0);
  // The vector already has five elements and keeps that size, so the count, not times.size(), says
  // how many entries are valid.
  EXPECT_TRUE(map.GetBeatTimeStampsInRange(0.0, 0.5, old, beatInBar, count));
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(old, (std::vector<double>{0.0, 0.5, -1.0, -1.0, -1.0}));
  EXPECT_EQ(beatInBar, 0u);
  // No capacity: false as soon as a beat lies in the range, true for an empty range.
  std::vector<double> none;
  EXPECT_FALSE(map.GetBeatTimeStampsInRange(0.0, 0.5, none, beatInBar, count));
  EXPECT_TRUE(map.GetBeatTimeStampsInRange(0.1, 0.4, none, beatInBar, count));
  EXPECT_EQ(count, 0u);
}

TEST(TempoMap, SearchModesAndTheirTies) {
  TempoMap map(120, 0.25, DefaultTimeSignature);
  map.AddTempoMarker(2.0, 90, 0.25);
  map.AddTempoMarker(4.0, 60, 0.25);  // ticks 0, 3840, 6720
  struct Case {
    double seconds;
    SearchMode mode;
    std::optional<double> found;
  };
  const std::optional<double> none;
  // BEFORE and AFTER are strict, so a marker at the very position is skipped. NEAREST gives a tie
  // to the later marker: 1.0 s lies midway between 0 and 2 and finds 2. IN_FORCE takes the last
  // marker at or before the position, or the first one for earlier positions. Values outside the
  // enumeration find nothing.
  const Case cases[] = {
      {2.0, SearchMode::BEFORE, 0.0},
      {2.5, SearchMode::BEFORE, 2.0},
      {0.0, SearchMode::BEFORE, none},
      {-1, SearchMode::BEFORE, none},
      {9.0, SearchMode::BEFORE, 4.0},
      {1.0, SearchMode::NEAREST, 2.0},
      {0.99, SearchMode::NEAREST, 0.0},
      {3.0, SearchMode::NEAREST, 4.0},
      {-5, SearchMode::NEAREST, 0.0},
      {50, SearchMode::NEAREST, 4.0},
      {2.0, SearchMode::EXACT, 2.0},
      {2.1, SearchMode::EXACT, none},
      {2.0, SearchMode::AFTER, 4.0},
      {-1, SearchMode::AFTER, 0.0},
      {4.0, SearchMode::AFTER, none},
      {-1, SearchMode::IN_FORCE, 0.0},
      {2.0, SearchMode::IN_FORCE, 2.0},
      {3.9, SearchMode::IN_FORCE, 2.0},
      {9, SearchMode::IN_FORCE, 4.0},
      {2.0, static_cast<SearchMode>(5), none},
      {2.0, static_cast<SearchMode>(-1), none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.seconds) + " mode " + std::to_string(static_cast<int>(c.mode)));
    const std::optional<TempoMarker> bySeconds = map.FindTempoMarker(c.seconds, c.mode);
    ASSERT_EQ(bySeconds.has_value(), c.found.has_value());
    if (bySeconds) {
      EXPECT_EQ(bySeconds->seconds, *c.found);
    }
    // The same search by ticks, at the tick of the same time.
    const std::int64_t ticks = static_cast<std::int64_t>(std::floor(c.seconds * 1920));
    if (c.seconds >= -1 && c.seconds <= 2.0) {
      const std::optional<TempoMarker> byTicks = map.FindTempoMarkerByTicks(ticks, c.mode);
      ASSERT_EQ(byTicks.has_value(), c.found.has_value());
      if (byTicks) {
        EXPECT_EQ(byTicks->seconds, *c.found);
      }
    }
  }
  // Ticks 3840 and 6720 are 2880 apart, so 3840 + 1440 is the exact middle and goes to the later
  // marker, as with seconds. One tick less goes to the earlier one.
  EXPECT_EQ(map.FindTempoMarkerByTicks(3840 + 1440, SearchMode::NEAREST)->ticks, 6720);  // a tie
  EXPECT_EQ(map.FindTempoMarkerByTicks(3840 + 1439, SearchMode::NEAREST)->ticks, 3840);
  EXPECT_EQ(map.FindTempoMarkerByTicks(6719)->ticks, 3840);  // in force by default
  EXPECT_EQ(map.FindTempoMarkerByTicks(6720, SearchMode::BEFORE)->ticks, 3840);
}

TEST(QuantizeTicks, BothGridsFromTheNearestMarker) {
  TempoMap map(120, 0.25, DefaultTimeSignature);
  EXPECT_EQ(QuantizeTicks(250, 480, map, 10000), 480);
  EXPECT_EQ(QuantizeTicks(239, 480, map, 10000), 0);
  EXPECT_EQ(QuantizeTicks(240, 480, map, 10000), 480);  // halves go away from the grid origin
  EXPECT_EQ(QuantizeTicks(119, 240, map, 10000), 0);
  EXPECT_EQ(QuantizeTicks(120, 240, map, 10000), 240);
  EXPECT_EQ(QuantizeTicks(-50, 240, map, 10000), 0);
  // Past the length: clamped first, then kept inside.
  EXPECT_EQ(QuantizeTicks(20000, 480, map, 10000), 9600);
  // The length itself is allowed as a result: 10080 is 42 * 240 and equals the end.
  EXPECT_EQ(QuantizeTicks(20000, 240, map, 10080), 10080);

  // A marker at tick 1000 moves the grid by 1000 % 480 = 40 where it is the nearest marker.
  ASSERT_TRUE(map.AddTempoMarker(1000.0 / 1920.0, 120, 0.25));
  ASSERT_EQ(map.GetTempoMarkers()[1].ticks, 1000);
  EXPECT_EQ(QuantizeTicks(499, 480, map, 10000), 480);   // nearest marker 0: grid 0, 480, ...
  // Measured from the shifted origin, 500 - 40 = 460 rounds to one step of 480, hence 520.
  EXPECT_EQ(QuantizeTicks(500, 480, map, 10000), 520);   // tie: marker 1000 counts, grid 40, 520
  // For a grid of 240 the shift is 1000 % 240, again 40. From there, 860 / 240 is about 3.58 and
  // rounds to 4 steps, which lands on the marker itself.
  EXPECT_EQ(QuantizeTicks(900, 240, map, 10000), 1000);  // grid 40, 280, ..., 760, 1000
  // From origin 40 the nearest line would be 40 + 21 * 480 = 10120, past the length, so the line
  // before it is taken.
  EXPECT_EQ(QuantizeTicks(10000, 480, map, 10000), 9640);
}

// The first grid point not below zero is 40. With a length of 20 no answer lies inside, and
// returning 0 or 20 would be off the grid, so callers must handle an empty result. A length of 40
// just admits it.
TEST(QuantizeTicks, NoGridPointInsideTheLengthGivesNone) {
  // One marker at tick 1000: the grid 40 + k * 480 has no point in 0..20.
  TempoMap map(120, 0.25, DefaultTimeSignature, 1000.0 / 1920.0);
  ASSERT_EQ(map.GetTempoMarkers()[0].ticks, 1000);
  EXPECT_EQ(QuantizeTicks(10, 480, map, 20), std::nullopt);
  EXPECT_EQ(QuantizeTicks(10, 480, map, 40), 40);
}

// A grid of zero would mean dividing by zero, so it is refused before any arithmetic, with one
// message per call.
TEST(QuantizeTicks, GridNotAboveZeroGivesNone) {
  TempoMap map(120, 0.25, DefaultTimeSignature);
  LogCapture capture;
  EXPECT_EQ(QuantizeTicks(250, 0, map, 10000), std::nullopt);
  EXPECT_EQ(QuantizeTicks(250, -480, map, 10000), std::nullopt);
  EXPECT_EQ(Logged(capture),
            std::vector<std::string>(2, E("QuantizeTicks: Grid must be positive.")));
}

// Stored maps come from files and tags: whatever they hold, no query divides by zero, overflows or
// loops forever.
TEST(StoredTempoMap, InvalidTimeSignatureMeasuresBarsAsFourFour) {
  LogCapture capture;
  const TempoMap map({{0.0, 0, 120, 0.25, 0}},
                     {{0.0, 0, TimeSignature(0, 4)}, {3.0, 5760, TimeSignature(4, 0)}});
  // Neither signature has a usable bar length, so bars of 3840 ticks stand in: 5000 lies in the
  // bar from 3840. The marker at 5760 still opens a new bar, the third, after one and a half.
  EXPECT_EQ(map.GetBarStart(5000), 3840);
  EXPECT_EQ(map.GetBarStart(5760 + 4000), 5760 + 3840);
  EXPECT_EQ(map.GetBarNumber(5760), 3);
  EXPECT_EQ(map.GetBarNumber(-1), -1);
  EXPECT_EQ(map.GetBeatTimeStamps(3.9, 4.6), (std::vector<double>{4.0, 4.5}));
  std::uint64_t beatInBar = 0;
  map.GetBeatTimeStamps(4.4, 4.6, &beatInBar);
  // The bar began at 3 s, so the beat at 4.5 s is the fourth, index 3. In a 3/4 bar it would have
  // been 0.
  EXPECT_EQ(beatInBar, 3u);
}

TEST(StoredTempoMap, TempoNotAboveZeroOrNotFiniteEndsTheBeats) {
  for (double bad : {0.0, -120.0, kNaN, kInf}) {
    SCOPED_TRACE(bad);
    LogCapture capture;
    // The bad tempo governs everything from 2 s on.
    const TempoMap map({{0.0, 0, 120, 0.25, 0}, {2.0, 3840, bad, 0.25, 0}},
                       {{0.0, 0, DefaultTimeSignature}});
    // The beat at 2 s is still listed because the marker's own position is known. A following beat
    // would need a usable tempo to get a time, so the list ends there instead of looping.
    EXPECT_EQ(map.GetBeatTimeStamps(0.0, 100.0), (std::vector<double>{0.0, 0.5, 1.0, 1.5, 2.0}));
    EXPECT_TRUE(map.GetBeatTimeStamps(50.0, 100.0).empty());
    std::vector<double> times;
    times.reserve(16);
    std::uint64_t beatInBar = 0;
    std::size_t count = 0;
    EXPECT_TRUE(map.GetBeatTimeStampsInRange(1.0, 100.0, times, beatInBar, count));
    EXPECT_EQ(count, 3u);
    // For the finite and NaN cases no ticks are added after the marker, so 5 s stays at its 3840.
    // No value is asserted for infinity.
    if (!std::isinf(bad)) {
      EXPECT_EQ(map.SecondsToTicks(5.0), 3840);
    }
    // And a map made with such a tempo from the start.
    const TempoMap made(bad, 0.25, DefaultTimeSignature);
    // At most the beat at the marker itself can appear, since no time can be found for a second
    // one.
    EXPECT_LE(made.GetBeatTimeStamps(0.0, 100.0).size(), 1u);
    EXPECT_TRUE(made.GetBeatTimeStampsInRange(0.0, 100.0, times, beatInBar, count));
  }
}

TEST(StoredTempoMap, BeatOfNoTicksEndsTheBeats) {
  // A beat of 0.0001 is positive but only 0.384 ticks, which is cut to 0. Stepping by it would
  // never move on, so it has to end the list just as zero, a negative value and NaN do.
  for (double beat : {0.0, 0.0001, -0.25, kNaN}) {
    SCOPED_TRACE(beat);
    LogCapture capture;
    const TempoMap map({{0.0, 0, 120, 0.25, 0}, {2.0, 3840, 120, beat, 0}},
                       {{0.0, 0, DefaultTimeSignature}});
    EXPECT_EQ(map.GetBeatTimeStamps(1.0, 100.0), (std::vector<double>{1.0, 1.5, 2.0}));
    std::vector<double> times;
    times.reserve(16);
    std::uint64_t beatInBar = 0;
    std::size_t count = 0;
    EXPECT_TRUE(map.GetBeatTimeStampsInRange(3.0, 100.0, times, beatInBar, count));
    EXPECT_EQ(count, 0u);
  }
}

// A beat that ticks cannot represent is reported where a conversion meets it, not once for each
// beat the metronome steps over: here a beat of 1.92 ticks walks a bar of 255 whole notes tick by
// tick, and one line per step would stall the audio thread for seconds.
TEST(StoredTempoMap, UnrepresentableBeatIsNotLoggedForEveryBeat) {
  // The bar is 255 * 3840 = 979200 ticks long, so tick 979000 lies near the end of the very first
  // bar, and finding it means stepping over nearly a million beats.
  const TempoMap map({{0.0, 0, 120, 0.0005, 0}}, {{0.0, 0, TimeSignature(255, 1)}});
  // Done before the capture starts, so any message from this conversion is not counted below.
  const double from = map.TicksToSeconds(979000);
  LogCapture capture;
  std::vector<double> times;
  times.reserve(8);
  std::uint64_t beatInBar = 0;
  std::size_t count = 0;
  EXPECT_TRUE(map.GetBeatTimeStampsInRange(from, from + 0.01, times, beatInBar, count));
  // The beat of 1.92 ticks is cut to 1 tick for stepping, and a tick lasts 0.5 s / 1.92, about
  // 0.26 s. A range of 0.01 s therefore holds the starting beat only.
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(times[0], from);
  EXPECT_EQ(map.GetBeatTimeStamps(from, from + 0.01), std::vector<double>{from});
  const std::string unrepresentable =
      E("TickLengthInSeconds: Tick rate cannot represent beat value of 0.000500 note.");
  // One line for each of the two enumerations, however many beats each one walked over.
  EXPECT_EQ(Logged(capture), std::vector<std::string>(2, unrepresentable));
}

TEST(StoredTempoMap, AbsurdTempoAndTicksStayBounded) {
  LogCapture capture;
  // Beats of 6e-14 s: far too many to list, so the enumeration gives up after a bounded number.
  const TempoMap fast({{0.0, 0, 1e15, 0.25, 0}}, {{0.0, 0, DefaultTimeSignature}});
  const std::vector<double> beats = fast.GetBeatTimeStamps(0.0, 1.0);
  // One second would hold more than 10^13 beats. The lower bound shows that the limit still leaves
  // room for dense but real lists, and the upper one that memory use stays bounded.
  EXPECT_GT(beats.size(), 1000u);
  EXPECT_LE(beats.size(), std::size_t{1} << 20);
  // Ticks at the ends of their range, unsorted ticks, NaN times: answers, no overflow.
  const std::int64_t max = std::numeric_limits<std::int64_t>::max();
  const std::int64_t min = std::numeric_limits<std::int64_t>::min();
  // The ticks run from the largest to the smallest value, so a plain difference between two
  // markers does not fit into 64 bits, and signed overflow is undefined. The results below are
  // dropped because no particular answer is promised; the calls only have to return.
  const TempoMap broken(
      {{0.0, max, 120, 0.25, 0}, {1.0, min, 120, 0.25, 0}, {kNaN, 5, 120, 0.25, 0}},
      {{0.0, max, DefaultTimeSignature}, {1.0, min, TimeSignature(255, 1)}});
  (void)broken.SecondsToTicks(0.5);
  (void)broken.SecondsToTicks(kInf);
  (void)broken.TicksToSeconds(max);
  (void)broken.TicksToSeconds(min);
  (void)broken.GetBarStart(max);
  (void)broken.GetBarStart(min);
  (void)broken.GetBarNumber(max);
  (void)broken.GetBarNumber(min);
  (void)broken.GetBeatTimeStamps(0.0, 2.0);
  (void)QuantizeTicks(max, 480, broken, max);
  (void)QuantizeTicks(min, 480, broken, min);
  // A copy, because the changing methods cannot be called on the const map. Recomputing, merging
  // and listing then run on markers that still include the NaN time.
  TempoMap changed = broken;
  changed.RecomputeTicks();
  (void)changed.RemoveTempoMarker(1.0, true);
  (void)changed.GetBeatTimeStamps(-10.0, 10.0);
}

}  // namespace
}  // namespace corvane::musical_theory
