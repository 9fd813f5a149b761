#pragma once
// An exponential ADSR envelope computed per frame in double precision. Each segment approaches a
// target beyond its end level by its ratio: large ratios are nearly linear, small ones
// exponential; every segment reaches its end level in its time.

namespace corvane::audio {

class AdsrEnvelope {
 public:
  enum Stage : int { IDLE = 0, ATTACK = 1, DECAY = 2, SUSTAIN = 3, RELEASE = 4, FINISHED = 5 };

  // Ratios are held at least this large.
  static constexpr double kSmallestRatio = 1e-9;

  // The per-frame coefficient of a segment of t seconds with target ratio r; 0 before a rate is
  // known, one frame for times not above 0.
  double CalculateCoefficient(double seconds, double ratio) const;

  void SetSampleRate(double rate);
  void SetAttack(double seconds);
  void SetDecay(double seconds);
  void SetSustain(double level);
  void SetRelease(double seconds, double ratio);
  // Limits the three ratios to at least kSmallestRatio and recomputes every coefficient and base.
  void Recalculate();

  // The level for the next frame; moves through the stages.
  double Next();

  int stage = IDLE;
  // Straight from the attack into the release (a one-shot with a release).
  bool releaseAfterAttack = false;
  double level = 0.0;

  double GetAttackTime() const { return attackTime_; }
  double GetDecayTime() const { return decayTime_; }
  double GetReleaseTime() const { return releaseTime_; }
  double GetSustain() const { return sustain_; }
  double GetReleaseRatio() const { return releaseRatio_; }
  double GetReleaseCoefficient() const { return releaseCoefficient_; }

 private:
  void UpdateAttack();
  void UpdateDecay();
  void UpdateRelease();

  double sampleRate_ = 0.0;
  double attackTime_ = 0.0;
  double decayTime_ = 0.0;
  double releaseTime_ = 0.0;
  double sustain_ = 1.0;
  double attackRatio_ = 100.0;
  double decayRatio_ = 0.0001;
  double releaseRatio_ = 0.0001;
  double attackCoefficient_ = 0.0;
  double decayCoefficient_ = 0.0;
  double releaseCoefficient_ = 0.0;
  double attackBase_ = 0.0;
  double decayBase_ = 0.0;
  double releaseBase_ = 0.0;
};

}  // namespace corvane::audio
