#pragma once
// The texts the host shows for the plug-in's parameters and reads back from typed ones, and the
// live bounds of the source song's BPM that the "SOURCE_SONG_BPM" texts go through. Texts are the
// same under every locale (a host may set a decimal comma).

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "corvane/core/noncopyable.h"
#include "corvane/data/data_constraint.h"

namespace corvane::quillfin {

using ValueToText = std::function<std::string(float)>;
using TextToValue = std::function<float(const std::string&)>;

// The number at the start of the text (after blanks), 0 when there is none.
float LeadingNumber(const std::string& text);

// " " for every value; 0 for every text.
ValueToText BlankText();
TextToValue BlankValue();
// A whole value in plain decimals ("12", "-3"); the leading number.
ValueToText IntegerText();
TextToValue NumberValue();
// The value with two decimals ("0.00").
ValueToText TwoDecimalsText();
// on when the value is at least 0.5 (above 0.5 with aboveHalf), else off; exactly the on text
// reads as 1, anything else 0.
ValueToText ChoiceText(const char* on, const char* off, bool aboveHalf = false);
TextToValue ChoiceValue(const char* on);
// A speed as the percent it lies above normal: 1.25 is "25", 0.25 "-75"; (n + 100) / 100.
ValueToText PercentOffsetText();
TextToValue PercentOffsetValue();
// Seconds below 1 as milliseconds ("500.00 ms"), else seconds ("2.00 s"); with offAtZero, 0 is
// "Off".
ValueToText TimeText(bool offAtZero);
// The i-th mode's display name of the list (the value truncated), "Unknown" outside it; a name's
// position in the list (exact match), 0 for any other text.
ValueToText AutoSetModeText(std::vector<std::string> names);
TextToValue AutoSetModeValue(std::vector<std::string> names);

// A 0..1 position denormalised through a model constraint, rounded to three decimals (a float
// position lands a hair below a whole number) and truncated to a whole number; a typed number
// normalised through the same constraint.
ValueToText ModelCurveText(data::DataConstraint<double> constraint);
TextToValue ModelCurveValue(data::DataConstraint<double> constraint);
std::string ModelCurveTextOf(const data::DataConstraint<double>& constraint, float position);

// The bounds and curve of the source song's "BPM" constraint, kept in atomics that the message
// thread writes (at song load and removal and when the engine replaces the constraint) and that
// the host's text calls read on any thread, without ever touching the model. Without a song
// they are the fixed 1 ... 999, linear.
class SourceSongBpmBounds : private corvane::noncopyable {
 public:
  static constexpr double kFixedMinimum = 1.0;
  static constexpr double kFixedMaximum = 999.0;

  SourceSongBpmBounds();

  // Message thread: the song's constraint, or none for the fixed one.
  void Set(const data::DataConstraint<double>* constraint);
  // Any thread: a consistent copy of the current constraint.
  data::DataConstraint<double> Get() const;

 private:
  // Even while stable; a reader retries when it saw a write in progress or in between.
  std::atomic<std::uint64_t> version_{0};
  std::atomic<double> minimum_;
  std::atomic<double> maximum_;
  std::atomic<std::int32_t> curve_;
  std::atomic<double> exponent_{0.0};
};

// The "SOURCE_SONG_BPM" texts through the song's live constraint.
ValueToText BpmText(std::shared_ptr<const SourceSongBpmBounds> bounds);
TextToValue BpmValue(std::shared_ptr<const SourceSongBpmBounds> bounds);

}  // namespace corvane::quillfin
