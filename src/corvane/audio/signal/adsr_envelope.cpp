/*
 * Runs the recursion level = coefficient * level + base, with the pair of constants picked by the
 * current stage. The setters turn times into those pairs; Next applies one step per call and
 * changes stage when the level crosses the end of the segment. Nothing here leaves IDLE or
 * SUSTAIN, so the owner must write the public stage to start or release the envelope.
 */
#include "corvane/audio/signal/adsr_envelope.h"

#include <algorithm>
#include <cmath>

namespace corvane::audio {

double AdsrEnvelope::CalculateCoefficient(double seconds, double ratio) const {
  if (sampleRate_ == 0.0) return 0.0;
  if (seconds <= 0.0) seconds = 1.0 / sampleRate_;
  ratio = std::max(ratio, kSmallestRatio);
  // Over the segment the distance to the target shrinks from 1 + ratio to ratio, so the
  // coefficient is that quotient spread over its frames as a root. With 10 frames and a ratio of 1
  // it is 0.5^(1/10), about 0.933.
  return std::exp(-std::log((1.0 + ratio) / ratio) / (sampleRate_ * seconds));
}

// Only stores the rate: the coefficients still belong to the old one until Recalculate runs.
void AdsrEnvelope::SetSampleRate(double rate) { sampleRate_ = rate; }

void AdsrEnvelope::SetAttack(double seconds) {
  attackTime_ = seconds;
  UpdateAttack();
}

void AdsrEnvelope::SetDecay(double seconds) {
  decayTime_ = seconds;
  UpdateDecay();
}

void AdsrEnvelope::SetSustain(double level) {
  sustain_ = level;
  decayBase_ = (sustain_ - decayRatio_) * (1.0 - decayCoefficient_);
}

void AdsrEnvelope::SetRelease(double seconds, double ratio) {
  releaseTime_ = seconds;
  releaseRatio_ = ratio;
  UpdateRelease();
}

void AdsrEnvelope::Recalculate() {
  attackRatio_ = std::max(attackRatio_, kSmallestRatio);
  decayRatio_ = std::max(decayRatio_, kSmallestRatio);
  releaseRatio_ = std::max(releaseRatio_, kSmallestRatio);
  UpdateAttack();
  UpdateDecay();
  UpdateRelease();
}

void AdsrEnvelope::UpdateAttack() {
  attackCoefficient_ = CalculateCoefficient(attackTime_, attackRatio_);
  attackBase_ = (1.0 - attackCoefficient_) * (1.0 + attackRatio_);
}

void AdsrEnvelope::UpdateDecay() {
  decayCoefficient_ = CalculateCoefficient(decayTime_, decayRatio_);
  decayBase_ = (sustain_ - decayRatio_) * (1.0 - decayCoefficient_);
}

void AdsrEnvelope::UpdateRelease() {
  releaseCoefficient_ = CalculateCoefficient(releaseTime_, releaseRatio_);
  releaseBase_ = (1.0 - releaseCoefficient_) * (-releaseRatio_);
}

double AdsrEnvelope::Next() {
  switch (stage) {
    case ATTACK:
      level = attackCoefficient_ * level + attackBase_;
      if (level >= 1.0) {
        level = 1.0;
        stage = releaseAfterAttack ? RELEASE : DECAY;
      }
      break;
    case DECAY:
      level = decayCoefficient_ * level + decayBase_;
      if (level <= sustain_) {
        level = sustain_;
        stage = SUSTAIN;
      }
      break;
    case RELEASE:
      level = releaseCoefficient_ * level + releaseBase_;
      if (level <= 0.0) {
        level = 0.0;
        stage = FINISHED;
      }
      break;
    default:  // idle holds its level, sustain the sustain level, finished 0
      break;
  }
  return level;
}

}  // namespace corvane::audio
