/*
 * Names a key from a bass and a treble pitch-class profile. Match runs Score, which rates every
 * type and tonic by cosine similarity against the two template tables, then Choose, which picks
 * the best pair. The tonic is kept, while ThirdsNameMinor settles the mode from the treble and
 * falls back on the chosen type's mode when the thirds are unclear. The only state is the
 * reference offset, with which KeyOf turns a chroma index into a key counted from A.
 */
#include "corvane/analysis/key/key_profiles.h"

#include <algorithm>
#include <cmath>

namespace corvane::analysis {
namespace {

using Profile = KeyProfiles::Profile;
using Key = musical_theory::Key;

// Raw templates by variant, then type; index 0 is the tonic.
const Profile kRaw[KeyProfiles::kVariants][KeyProfiles::kTypes] = {
    {
        {6.3172f, 2.0028f, 3.5755f, 2.3217f, 4.6656f, 3.9786f, 2.5164f, 5.8205f, 2.5377f, 3.9463f,
         2.3564f, 3.4310f},
        {6.3422f, 2.0108f, 3.6940f, 2.2142f, 4.6309f, 4.1615f, 2.5767f, 5.1531f, 2.4523f, 3.8781f,
         3.4973f, 2.3419f},
        {6.1326f, 2.5167f, 3.7045f, 5.0804f, 2.8674f, 3.6803f, 2.6264f, 5.9676f, 3.5341f, 2.7456f,
         4.2714f, 3.2066f},
    },
    {
        {6.3390f, 2.0107f, 3.5944f, 2.3253f, 4.6834f, 3.9655f, 2.5242f, 5.8282f, 2.5331f, 3.9535f,
         2.3677f, 3.4460f},
        {6.3620f, 2.0042f, 3.6819f, 2.2069f, 4.6437f, 4.1479f, 2.5682f, 5.1641f, 2.4442f, 3.8654f,
         3.4859f, 2.3342f},
        {6.1125f, 2.5085f, 3.6924f, 5.0638f, 2.7219f, 3.6682f, 2.6178f, 5.8337f, 3.5225f, 2.7366f,
         4.2574f, 3.2144f},
    },
};

// Pattern templates by variant, key type, then stage-1 type: the unit-length shape of the stage-1
// curve of that type for a key of that type with its tonic at index 0.
const Profile kPattern[KeyProfiles::kVariants][KeyProfiles::kTypes][KeyProfiles::kTypes] = {
    {
        {
            {0.3320f, 0.2710f, 0.2880f, 0.2883f, 0.2708f, 0.3166f, 0.2585f, 0.3141f, 0.2862f,
             0.2756f, 0.2922f, 0.2610f},
            {0.3287f, 0.2629f, 0.2997f, 0.2857f, 0.2734f, 0.3101f, 0.2592f, 0.3187f, 0.2794f,
             0.2825f, 0.2899f, 0.2643f},
            {0.3142f, 0.2712f, 0.3021f, 0.2627f, 0.2979f, 0.3032f, 0.2710f, 0.3029f, 0.2666f,
             0.3098f, 0.2769f, 0.2790f},
        },
        {
            {0.3347f, 0.2739f, 0.2740f, 0.2991f, 0.2623f, 0.3247f, 0.2603f, 0.3090f, 0.2954f,
             0.2599f, 0.2999f, 0.2573f},
            {0.3340f, 0.2638f, 0.2895f, 0.2964f, 0.2625f, 0.3194f, 0.2589f, 0.3163f, 0.2864f,
             0.2675f, 0.2989f, 0.2576f},
            {0.3256f, 0.2668f, 0.2995f, 0.2677f, 0.2915f, 0.3123f, 0.2601f, 0.3039f, 0.2657f,
             0.3053f, 0.2850f, 0.2718f},
        },
        {
            {0.3090f, 0.2879f, 0.2745f, 0.3022f, 0.2727f, 0.3030f, 0.2766f, 0.2946f, 0.3035f,
             0.2681f, 0.2944f, 0.2735f},
            {0.3092f, 0.2808f, 0.2833f, 0.3017f, 0.2709f, 0.3025f, 0.2754f, 0.2978f, 0.2986f,
             0.2707f, 0.2970f, 0.2723f},
            {0.3123f, 0.2798f, 0.2890f, 0.2830f, 0.2849f, 0.3060f, 0.2714f, 0.2956f, 0.2838f,
             0.2920f, 0.2892f, 0.2743f},
        },
    },
    {
        {
            {0.3421f, 0.2535f, 0.2964f, 0.2831f, 0.2773f, 0.3181f, 0.2435f, 0.3271f, 0.2747f,
             0.2845f, 0.2904f, 0.2561f},
            {0.3372f, 0.2461f, 0.3097f, 0.2778f, 0.2822f, 0.3075f, 0.2493f, 0.3312f, 0.2653f,
             0.2926f, 0.2867f, 0.2615f},
            {0.3142f, 0.2686f, 0.3082f, 0.2524f, 0.3119f, 0.2953f, 0.2675f, 0.3073f, 0.2598f,
             0.3212f, 0.2646f, 0.2816f},
        },
        {
            {0.3292f, 0.2718f, 0.2811f, 0.2989f, 0.2657f, 0.3218f, 0.2530f, 0.3085f, 0.2927f,
             0.2687f, 0.3062f, 0.2539f},
            {0.3306f, 0.2613f, 0.2945f, 0.2927f, 0.2704f, 0.3150f, 0.2539f, 0.3150f, 0.2851f,
             0.2727f, 0.3066f, 0.2537f},
            {0.3172f, 0.2675f, 0.3052f, 0.2660f, 0.2932f, 0.3091f, 0.2608f, 0.3093f, 0.2670f,
             0.3063f, 0.2841f, 0.2700f},
        },
        {
            {0.3151f, 0.2779f, 0.2739f, 0.3168f, 0.2572f, 0.3098f, 0.2669f, 0.3027f, 0.3027f,
             0.2564f, 0.3110f, 0.2627f},
            {0.3171f, 0.2703f, 0.2849f, 0.3120f, 0.2561f, 0.3121f, 0.2647f, 0.3070f, 0.2933f,
             0.2643f, 0.3124f, 0.2590f},
            {0.3237f, 0.2647f, 0.2947f, 0.2854f, 0.2848f, 0.3072f, 0.2585f, 0.3124f, 0.2773f,
             0.2900f, 0.2893f, 0.2688f},
        },
    },
};

// The key by pitch class counted from A: major, then minor.
constexpr Key kKeysFromA[KeyProfiles::kPitches][2] = {
    {Key::A_MAJOR, Key::A_MINOR},
    {Key::B_FLAT_MAJOR, Key::B_FLAT_MINOR},
    {Key::B_MAJOR, Key::B_MINOR},
    {Key::C_MAJOR, Key::C_MINOR},
    {Key::C_SHARP_MAJOR, Key::C_SHARP_MINOR},
    {Key::D_MAJOR, Key::D_MINOR},
    {Key::E_FLAT_MAJOR, Key::E_FLAT_MINOR},
    {Key::E_MAJOR, Key::E_MINOR},
    {Key::F_MAJOR, Key::F_MINOR},
    {Key::F_SHARP_MAJOR, Key::F_SHARP_MINOR},
    {Key::G_MAJOR, Key::G_MINOR},
    {Key::A_FLAT_MAJOR, Key::A_FLAT_MINOR},
};

// Must follow the row order of kRaw and kPattern.
constexpr bool kTypeIsMinor[KeyProfiles::kTypes] = {false, false, true};

}  // namespace

KeyProfiles::KeyProfiles(std::uint32_t referenceOffset) : referenceOffset_(referenceOffset) {}

// The indices are not checked and must lie below kVariants and kTypes. The reference points into a
// constant table and stays valid for the whole run.
const Profile& KeyProfiles::Raw(int variant, int type) { return kRaw[variant][type]; }

const Profile& KeyProfiles::Pattern(int variant, int keyType, int stageType) {
  return kPattern[variant][keyType][stageType];
}

// One pass sums both energies and the cross product. Scaling either profile by a positive factor
// leaves the result alone, rounding aside, so the loudness of a song does not matter.
float KeyProfiles::Similarity(const Profile& a, const Profile& b, int rotation) {
  float aa = 0.0f;
  float bb = 0.0f;
  float ab = 0.0f;
  for (int k = 0; k < kPitches; ++k) {
    // % keeps the sign of its left operand, so 12 is added before the second %: at k = 0 and
    // rotation 3, −3 becomes 9. The template's tonic b[0] thus meets a[rotation].
    const float bk = b[((k - rotation) % kPitches + kPitches) % kPitches];
    aa += a[k] * a[k];
    bb += bk * bk;
    ab += a[k] * bk;
  }
  // Written so that a sum that is not a number counts as no energy too.
  if (!(aa > 0.0f) || !(bb > 0.0f)) return 0.0f;
  return ab / (std::sqrt(aa) * std::sqrt(bb));
}

// Both variants are multiplied into a local result that starts at 1, so a failure at the second
// variant still leaves the caller's scores as they were.
bool KeyProfiles::Score(const std::vector<std::vector<float>>& chroma, Scores& scores) const {
  if (chroma.size() != kVariants) return false;
  Scores result;
  for (Profile& row : result) row.fill(1.0f);
  for (int variant = 0; variant < kVariants; ++variant) {
    // Has to come before the copy below, which reads 12 values unchecked.
    if (chroma[variant].size() != kPitches) return false;
    Profile profile;
    for (int k = 0; k < kPitches; ++k) profile[k] = chroma[variant][k];

    Scores stage1;
    for (int type = 0; type < kTypes; ++type) {
      for (int tonic = 0; tonic < kPitches; ++tonic) {
        // Each row becomes a curve over the tonics, showing how well the raw template fits at
        // every rotation; stage 2 compares these curves, not the profile itself.
        stage1[type][tonic] = Similarity(profile, kRaw[variant][type], tonic);
      }
    }
    // Every similarity of a profile without energy is 0; dividing by it would leave no number
    // to compare, so such a pair names no key.
    const float reference = stage1[0][0];
    if (!(reference > 0.0f)) return false;
    // The cosines of stage 2 ignore this common factor. It reaches each score once per variant,
    // through the stage-1 value at the end, so it changes the size of the scores but not, rounding
    // aside, their order.
    for (Profile& row : stage1) {
      for (float& value : row) value /= reference;
    }

    for (int keyType = 0; keyType < kTypes; ++keyType) {
      for (int tonic = 0; tonic < kPitches; ++tonic) {
        float match = 1.0f;
        for (int type = 0; type < kTypes; ++type) {
          match *= Similarity(stage1[type], kPattern[variant][keyType][type], tonic);
        }
        // Cubing widens the gap between good and fair shapes: three cosines of 0.99 give 0.970 and
        // a cube of 0.914, three of 0.95 give 0.857 and 0.630. The candidate's own stage-1 value
        // then adds the direct template fit.
        result[keyType][tonic] =
            result[keyType][tonic] * (match * match * match) * stage1[keyType][tonic];
      }
    }
  }
  scores = result;
  return true;
}

KeyProfiles::Choice KeyProfiles::Choose(const Scores& scores) {
  int bestType = 0;
  int bestTonic = 0;
  float bestValue = 0.0f;
  for (int type = 0; type < kTypes; ++type) {
    int tonic = 0;
    for (int k = 1; k < kPitches; ++k) {
      if (scores[type][k] > scores[type][tonic]) tonic = k;
    }
    // Type 0 is taken unconditionally to seed bestValue. With bests of 0.8, 0.9 and 0.9 the last
    // type wins, so a tie between major and minor goes to minor.
    if (type == 0 || scores[type][tonic] >= bestValue) {
      bestType = type;
      bestTonic = tonic;
      bestValue = scores[type][tonic];
    }
  }
  return {bestType, bestTonic};
}

Key KeyProfiles::KeyOf(int tonic, bool minor) const {
  // With an offset of 3, tonic 0 gives 3, which is C; tonic 9 gives 12, which wraps to 0, A.
  const std::uint32_t fromA = (static_cast<std::uint32_t>(tonic) + referenceOffset_) % kPitches;
  return kKeysFromA[fromA][minor ? 1 : 0];
}

// Unlike Match, this needs no treble profile: the chosen type alone sets the mode.
Key KeyProfiles::Decide(const Scores& scores) const {
  const Choice choice = Choose(scores);
  return KeyOf(choice.tonic, kTypeIsMinor[choice.type]);
}

bool KeyProfiles::ThirdsNameMinor(const Profile& treble, int tonic, bool otherwise) {
  // Intervals wrap around the octave: tonic 10 has its thirds at 1 and 2 and its sixths at 6 and
  // 7.
  const float minorThird = treble[(tonic + 3) % kPitches];
  const float majorThird = treble[(tonic + 4) % kPitches];
  // Also covers a treble in which both thirds are 0.
  if (minorThird == majorThird) return otherwise;
  const bool minor = minorThird > majorThird;
  const float minorSixth = treble[(tonic + 8) % kPitches];
  const float majorSixth = treble[(tonic + 9) % kPitches];
  // The comparisons are strict, so equal sixths do not disagree and the louder third stands.
  const bool sixthsDisagree = minor ? majorSixth > minorSixth : minorSixth > majorSixth;
  const float louder = std::max(minorThird, majorThird);
  const float softer = std::min(minorThird, majorThird);
  // With a minor third of 3, a major third of 2 and the major sixth louder, 3 < 40 × 2 hands the
  // mode to `otherwise`. With a major third of 0.05 the limit is 2, so minor stands; a softer
  // third of 0 can't meet the condition at all.
  if (sixthsDisagree && louder < kThirdsAlone * softer) return otherwise;
  return minor;
}

Key KeyProfiles::Match(const std::vector<std::vector<float>>& chroma) const {
  Scores scores;
  // A true return also proves that there are two profiles of 12 values, which the copy into the
  // fixed-size treble relies on.
  if (!Score(chroma, scores)) return Key::INVALID;
  const Choice choice = Choose(scores);
  Profile treble;
  std::copy(chroma[1].begin(), chroma[1].end(), treble.begin());
  return KeyOf(choice.tonic, ThirdsNameMinor(treble, choice.tonic, kTypeIsMinor[choice.type]));
}

}  // namespace corvane::analysis
