#pragma once
// Key templates and the two-stage match of a bass and a treble pitch-class profile against them.
//
// Stage 1 compares a profile with raw templates of three types (two major, one minor) at all
// twelve tonics; stage 2 compares the resulting twelve-value curves with the shapes they take when
// the key is of a given type and tonic. Both chroma variants vote multiplicatively, and the best
// type and tonic name the key's tonic. Its mode is then heard in the treble's thirds above that
// tonic, checked against its sixths: the templates, whose roots and fifths outweigh their thirds,
// would call a minor song with a bass on the chord roots its parallel major.

#include <array>
#include <cstdint>
#include <vector>

#include "corvane/musical_theory/key.h"

namespace corvane::analysis {

class KeyProfiles {
 public:
  static constexpr int kTypes = 3;     // 0 and 1 major, 2 minor
  static constexpr int kVariants = 2;  // 0 bass, 1 treble
  static constexpr int kPitches = 12;
  using Profile = std::array<float, kPitches>;
  using Scores = std::array<Profile, kTypes>;  // [type][tonic]

  explicit KeyProfiles(std::uint32_t referenceOffset);

  // The key of a bass and treble chroma pair (12 values each, index 0 = C): the tonic that the
  // scores decide, in the mode that the treble's thirds above it name. INVALID when the pair is
  // malformed or either profile holds no energy: silence is no key.
  musical_theory::Key Match(const std::vector<std::vector<float>>& chroma) const;

  // The scores of every type and tonic; false (and scores untouched) when a profile has no energy.
  bool Score(const std::vector<std::vector<float>>& chroma, Scores& scores) const;

  // The key that the scores alone name: each type's best tonic is its first largest score, and a
  // later type takes over from an earlier one when its best is at least as high. Match keeps its
  // tonic and asks the thirds for the mode.
  musical_theory::Key Decide(const Scores& scores) const;

  // Whether the key on the chroma index `tonic` is minor, from the treble's thirds above it. The
  // louder third names the mode unless the sixths above the tonic (the third of the subdominant
  // chord: minor in minor keys, major in major ones) lean the other way and the louder third is
  // less than kThirdsAlone times the softer; then, and where the thirds are equal, the mode is
  // `otherwise`. A melody leaning on the blue minor third over major chords outweighs their major
  // third, but their subdominant keeps its major sixth; where the softer third is no more than a
  // harmonic's leakage, as under a held minor third over bare fifths, the thirds decide alone.
  // The bass takes no part: at its low frequencies a semitone is narrower than a spectrum's main
  // lobe, and the fourth degree, a semitone above the major third, spills into it (a sine on F2
  // puts 5 % of its peak on E).
  static constexpr float kThirdsAlone = 40.0f;
  static bool ThirdsNameMinor(const Profile& treble, int tonic, bool otherwise);

  // Cosine of the angle between a and b rotated right by `rotation` (b[k − rotation] at k); 0 when
  // either has no energy. Sums in single precision in index order.
  static float Similarity(const Profile& a, const Profile& b, int rotation = 0);

  static const Profile& Raw(int variant, int type);
  static const Profile& Pattern(int variant, int keyType, int stageType);

 private:
  struct Choice {
    int type;
    int tonic;
  };
  static Choice Choose(const Scores& scores);
  musical_theory::Key KeyOf(int tonic, bool minor) const;

  std::uint32_t referenceOffset_;
};

}  // namespace corvane::analysis
