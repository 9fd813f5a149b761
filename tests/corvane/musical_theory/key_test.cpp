/*
 * Checks the key functions against a table indexed by the key's number, with the minor keys at 0
 * to 11 and the major keys at 12 to 23. One test compares each row with the functions, and another
 * derives numbers, roots and types by arithmetic, so a mistake shared by table and code would
 * still show. The remaining tests cover transposition, unknown notations and numbers outside the
 * table. LogCapture objects are created before the calls they watch, since the tests also fix
 * which messages appear.
 */
#include "corvane/musical_theory/key.h"

#include <gtest/gtest.h>

#include <string>

#include "support/log_capture.h"

namespace corvane::musical_theory {
namespace {

using test::LogCapture;

// Casts without a range check, so tests can also pass numbers that are no key.
Key K(int value) { return static_cast<Key>(value); }

// One key: its name in five notations, its root in semitones above C (0 to 11), its type, and its
// colour as channels from 0 to 255. The row's position in the table is the key's number, so rows
// must not be reordered.
struct Row {
  const char *camelot, *classical, *sharps, *flats, *openKey;
  int root;
  KeyType type;
  int red, green, blue;
};

// The key table as the product documents it.
const Row kTable[24] = {
    {"1A", "Abm", "G#m", "Abm", "6M", 8, KeyType::MINOR, 0, 213, 143},
    {"2A", "Ebm", "D#m", "Ebm", "7M", 3, KeyType::MINOR, 63, 254, 63},
    {"3A", "Bbm", "A#m", "Bbm", "8M", 10, KeyType::MINOR, 152, 254, 0},
    {"4A", "Fm", "Fm", "Fm", "9M", 5, KeyType::MINOR, 254, 214, 0},
    {"5A", "Cm", "Cm", "Cm", "10M", 0, KeyType::MINOR, 249, 140, 40},
    {"6A", "Gm", "Gm", "Gm", "11M", 7, KeyType::MINOR, 254, 100, 45},
    {"7A", "Dm", "Dm", "Dm", "12M", 2, KeyType::MINOR, 249, 72, 72},
    {"8A", "Am", "Am", "Am", "1M", 9, KeyType::MINOR, 254, 63, 234},
    {"9A", "Em", "Em", "Em", "2M", 4, KeyType::MINOR, 172, 100, 254},
    {"10A", "Bm", "Bm", "Bm", "3M", 11, KeyType::MINOR, 62, 138, 253},
    {"11A", "F#m", "F#m", "Gbm", "4M", 6, KeyType::MINOR, 0, 201, 254},
    {"12A", "C#m", "C#m", "Dbm", "5M", 1, KeyType::MINOR, 0, 231, 231},
    {"1B", "B", "B", "B", "6D", 11, KeyType::MAJOR, 0, 138, 92},
    {"2B", "F#", "F#", "Gb", "7D", 6, KeyType::MAJOR, 44, 176, 44},
    {"3B", "C#", "C#", "Db", "8D", 1, KeyType::MAJOR, 106, 176, 0},
    {"4B", "Ab", "G#", "Ab", "9D", 8, KeyType::MAJOR, 176, 150, 0},
    {"5B", "Eb", "D#", "Eb", "10D", 3, KeyType::MAJOR, 173, 98, 28},
    {"6B", "Bb", "A#", "Bb", "11D", 10, KeyType::MAJOR, 176, 70, 32},
    {"7B", "F", "F", "F", "12D", 5, KeyType::MAJOR, 173, 50, 50},
    {"8B", "C", "C", "C", "1D", 0, KeyType::MAJOR, 176, 44, 163},
    {"9B", "G", "G", "G", "2D", 7, KeyType::MAJOR, 119, 69, 176},
    {"10B", "D", "D", "D", "3D", 2, KeyType::MAJOR, 42, 96, 176},
    {"11B", "A", "A", "A", "4D", 9, KeyType::MAJOR, 0, 138, 176},
    {"12B", "E", "E", "E", "5D", 4, KeyType::MAJOR, 0, 156, 156},
};

TEST(Key, EveryRowOfTheTable) {
  // Collects messages during the whole loop; the check at the end demands that valid keys log
  // nothing.
  LogCapture capture;
  for (int k = 0; k < 24; ++k) {
    SCOPED_TRACE(k);
    const Row& row = kTable[k];
    EXPECT_EQ(ToString(K(k), KeyNotation::CAMELOT), row.camelot);
    EXPECT_EQ(ToString(K(k), KeyNotation::CLASSICAL), row.classical);
    EXPECT_EQ(ToString(K(k), KeyNotation::SHARPS), row.sharps);
    EXPECT_EQ(ToString(K(k), KeyNotation::FLATS), row.flats);
    EXPECT_EQ(ToString(K(k), KeyNotation::OPEN_KEY), row.openKey);
    EXPECT_EQ(GetRootNote(K(k)), row.root);
    EXPECT_EQ(GetKeyType(K(k)), row.type);
    const Color c = ToColor(K(k));
    // The table holds channels up to 255 while Color holds fractions of 1, so a 213 in the table
    // is expected as 213 / 255.
    EXPECT_DOUBLE_EQ(c.red, row.red / 255.0);
    EXPECT_DOUBLE_EQ(c.green, row.green / 255.0);
    EXPECT_DOUBLE_EQ(c.blue, row.blue / 255.0);
    EXPECT_EQ(c.alpha, 1.0);
  }
  EXPECT_TRUE(capture.Lines().empty());
}

// The table obeys the circle of fifths: these rules would catch a row that is out of place.
TEST(Key, CamelotOrderFollowsTheCircleOfFifths) {
  for (int k = 0; k < 24; ++k) {
    SCOPED_TRACE(k);
    // The number runs from 1 to 12 within each half of the table: k = 13 gives 2 and, being major,
    // "2B".
    const int number = k % 12 + 1;
    const bool minor = k < 12;
    EXPECT_EQ(ToString(K(k), KeyNotation::CAMELOT), std::to_string(number) + (minor ? "A" : "B"));
    EXPECT_EQ(GetKeyType(K(k)), minor ? KeyType::MINOR : KeyType::MAJOR);
    // Camelot n + 1 is a fifth (7 semitones) up.
    const int next = (k % 12 + 1) % 12 + (minor ? 0 : 12);
    // The step wraps within its own half, so 12A is followed by 1A: root 1 plus 7 is 8. Likewise
    // 12B leads to 1B, where 4 plus 7 is 11.
    EXPECT_EQ(GetRootNote(K(next)), (GetRootNote(K(k)) + 7) % 12);
    EXPECT_EQ(Transpose(K(k), 7), K(next));
    // k + 12 is the relative major, a minor third above.
    if (minor) {
      // Only minor keys are looked at, which keeps k + 12 inside the table. For A minor (k = 7)
      // the root 9 plus 3 wraps to 0, the root of C major.
      EXPECT_EQ(GetRootNote(K(k + 12)), (GetRootNote(K(k)) + 3) % 12);
    }
    // The open key number runs 5 ahead of the Camelot number and wraps after 12: k = 0 gives 6 and
    // k = 7 gives 1.
    const int open = ((k % 12) + 5) % 12 + 1;
    EXPECT_EQ(ToString(K(k), KeyNotation::OPEN_KEY), std::to_string(open) + (minor ? "M" : "D"));
  }
}

TEST(Key, TransposeKeepsTheTypeAndWrapsTheRoot) {
  EXPECT_EQ(Transpose(Key::A_MINOR, 3), Key::C_MINOR);
  // Going down 9 from root 9 lands on 0, the same C as going up 3. One semitone further gives -1,
  // which has to wrap to 11, the root of B.
  EXPECT_EQ(Transpose(Key::A_MINOR, -9), Key::C_MINOR);
  EXPECT_EQ(Transpose(Key::A_MINOR, -10), Key::B_MINOR);
  EXPECT_EQ(Transpose(Key::C_MAJOR, 12), Key::C_MAJOR);
  EXPECT_EQ(Transpose(Key::C_MAJOR, -1), Key::B_MAJOR);
  EXPECT_EQ(Transpose(Key::C_MAJOR, 0), Key::C_MAJOR);
  // The smallest int is written as a difference because 2147483648 does not fit in an int. Its
  // remainder by 12 is -8 in C++, which becomes 4 after adding 12.
  EXPECT_EQ(Transpose(Key::C_MAJOR, -2147483647 - 1), Key::E_MAJOR);  // -2^31 = 4 mod 12
  EXPECT_EQ(Transpose(Key::C_MAJOR, 2147483647), Key::G_MAJOR);       // 2^31 - 1 = 7 mod 12
  for (int k = 0; k < 24; ++k) {
    // The range goes beyond two octaves both ways, so a single correction by 12 would not be
    // enough.
    for (int s = -30; s <= 30; ++s) {
      const Key t = Transpose(K(k), s);
      ASSERT_EQ(GetKeyType(t), GetKeyType(K(k)));
      // The remainder of a negative number is negative in C++, hence the added 12 and the second
      // remainder. Root 0 with s = -30 gives -6, then 6.
      ASSERT_EQ(GetRootNote(t), ((GetRootNote(K(k)) + s) % 12 + 12) % 12);
    }
  }
}

// The classical notation is neither all sharps nor all flats: key 10 is written with a sharp and
// key 15 with a flat.
TEST(Key, NamesInEveryNotationOfTheDocumentedExamples) {
  EXPECT_EQ(ToString(K(10), KeyNotation::CLASSICAL), "F#m");
  EXPECT_EQ(ToString(K(15), KeyNotation::CLASSICAL), "Ab");
  EXPECT_EQ(ToString(K(10), KeyNotation::OPEN_KEY), "4M");
  EXPECT_EQ(ToString(K(15), KeyNotation::OPEN_KEY), "9D");
  EXPECT_EQ(ToString(K(10), KeyNotation::CAMELOT), "11A");
  EXPECT_EQ(ToString(K(15), KeyNotation::CAMELOT), "4B");
  EXPECT_EQ(ToString(K(10), KeyNotation::FLATS), "Gbm");
  EXPECT_EQ(ToString(K(15), KeyNotation::SHARPS), "G#");
}

TEST(Key, UnknownNotationWritesNothingSilently) {
  LogCapture capture;
  // The key itself is valid, so the empty text is due to the notation alone, and no message is
  // expected.
  EXPECT_EQ(ToString(K(0), static_cast<KeyNotation>(5)), "");
  EXPECT_EQ(ToString(K(0), static_cast<KeyNotation>(-1)), "");
  EXPECT_TRUE(capture.Lines().empty());
}

// -1 and every other value outside 0..23 answer as no key, with one message each.
TEST(Key, ValuesOutsideTheTableAnswerAsInvalid) {
  // The values lie just outside both ends of the table and at both limits of int.
  for (int value : {-1, -2, 24, 25, 100, -2147483647 - 1, 2147483647}) {
    SCOPED_TRACE(value);
    // A new capture for each value, so the messages are counted per value.
    LogCapture capture;
    EXPECT_EQ(Transpose(K(value), 1), Key::INVALID);
    EXPECT_EQ(ToString(K(value), KeyNotation::CAMELOT), "");
    EXPECT_EQ(GetKeyType(K(value)), KeyType::INVALID);
    // Fixes the number behind KeyType::INVALID as well as its name. This second call also logs,
    // which is why the type message is expected twice.
    EXPECT_EQ(static_cast<int>(GetKeyType(K(value))), 2);
    // Real roots end at 11, so 12 cannot be mistaken for a note.
    EXPECT_EQ(GetRootNote(K(value)), 12);
    EXPECT_EQ(ToColor(K(value)), Color());
    // The messages are listed in the order of the calls above, so moving a call means moving its
    // line here.
    const std::vector<std::string> expected = {
        "Cannot transpose an invalid key.",
        "ToString: Cannot translate an invalid key",
        "Cannot determine type of an invalid key.",
        "Cannot determine type of an invalid key.",
        "Cannot find a root note for an invalid key.",
        "ToColor: Cannot translate an invalid key",
    };
    EXPECT_EQ(capture.Texts(google::GLOG_ERROR, "MusicalTheory"), expected);
    // The total must match too, so no message of another level or module may appear.
    EXPECT_EQ(capture.Lines().size(), expected.size());
  }
}

}  // namespace
}  // namespace corvane::musical_theory
