/*
 * Makes the functions that turn parameter values into host texts and typed texts back into values.
 * Each factory returns a lambda holding what it needs, so the host can call it long after the
 * definitions were built. Number formatting and parsing in streams go through the classic locale.
 * The BPM functions read shared bounds anew on every call, which is how their texts follow a
 * change of song; those bounds are guarded by a version counter instead of a lock.
 */
#include "corvane/quillfin/parameter_texts.h"

#include <cmath>
#include <iomanip>
#include <locale>
#include <sstream>
#include <utility>

#include "corvane/data/number_conversion.h"

namespace corvane::quillfin {
namespace {

std::ostringstream ClassicStream() {
  std::ostringstream stream;
  stream.imbue(std::locale::classic());
  return stream;
}

std::string WithTwoDecimals(double value) {
  std::ostringstream stream = ClassicStream();
  stream << std::fixed << std::setprecision(2) << value;
  return stream.str();
}

std::string Whole(double value) {
  std::ostringstream stream = ClassicStream();
  // The stream's default format drops a zero fraction, so 12.0 gives "12". It keeps six
  // significant digits, so values must stay below a million to print as plain digits.
  stream << value;
  return stream.str();
}

}  // namespace

float LeadingNumber(const std::string& text) {
  std::istringstream stream(text);
  stream.imbue(std::locale::classic());
  double value = 0.0;
  // Anything after the number is ignored, so "12.5 ms" reads as 12.5, while "Off" fails to parse
  // and gives 0.
  if (!(stream >> value)) return 0.0f;
  return static_cast<float>(value);
}

ValueToText BlankText() {
  return [](float) { return std::string(" "); };
}
TextToValue BlankValue() {
  return [](const std::string&) { return 0.0f; };
}

ValueToText IntegerText() {
  return [](float value) { return Whole(value); };
}
TextToValue NumberValue() { return LeadingNumber; }

ValueToText TwoDecimalsText() {
  return [](float value) { return WithTwoDecimals(value); };
}

ValueToText ChoiceText(const char* on, const char* off, bool aboveHalf) {
  // Only the pointers are captured, so both texts must outlive the function, as string literals
  // do. The two comparisons differ at exactly 0.5: on by default, off with aboveHalf.
  return [on, off, aboveHalf](float value) {
    return std::string((aboveHalf ? value > 0.5f : value >= 0.5f) ? on : off);
  };
}
TextToValue ChoiceValue(const char* on) {
  return [on](const std::string& text) { return text == on ? 1.0f : 0.0f; };
}

ValueToText PercentOffsetText() {
  return [](float value) {
    // Rounding comes before the subtraction, on the percentage: 1.254 becomes 125.4, then 125, and
    // shows as "25".
    return Whole(static_cast<double>(std::lround(static_cast<double>(value) * 100.0) - 100));
  };
}
TextToValue PercentOffsetValue() {
  // A text without a number counts as 0 percent and so gives 1, the normal speed.
  return [](const std::string& text) { return (LeadingNumber(text) + 100.0f) / 100.0f; };
}

ValueToText TimeText(bool offAtZero) {
  return [offAtZero](float value) {
    if (offAtZero && value == 0.0f) return std::string("Off");
    // The unit follows the magnitude, so -0.25 shows as "-250.00 ms", and exactly 1 is already
    // "1.00 s".
    if (std::fabs(value) < 1.0f) return WithTwoDecimals(value * 1000.0) + " ms";
    return WithTwoDecimals(value) + " s";
  };
}

ValueToText AutoSetModeText(std::vector<std::string> names) {
  return [names = std::move(names)](float value) {
    const int index = data::TruncateToInt(value);
    if (index < 0 || index >= static_cast<int>(names.size())) return std::string("Unknown");
    return names[static_cast<std::size_t>(index)];
  };
}
TextToValue AutoSetModeValue(std::vector<std::string> names) {
  return [names = std::move(names)](const std::string& text) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == text) return static_cast<float>(i);
    }
    return 0.0f;
  };
}

std::string ModelCurveTextOf(const data::DataConstraint<double>& constraint, float position) {
  const double value = constraint.Denormalise(position);
  // Rounding to thousandths only repairs float error and does not round to the nearest whole:
  // 127.99999 becomes 128 and shows "128", while 127.6 still shows "127".
  const double rounded = std::round(value * 1000.0) / 1000.0;
  return std::to_string(data::TruncateToInt(rounded));
}

ValueToText ModelCurveText(data::DataConstraint<double> constraint) {
  return [constraint](float position) { return ModelCurveTextOf(constraint, position); };
}
TextToValue ModelCurveValue(data::DataConstraint<double> constraint) {
  return [constraint](const std::string& text) {
    return static_cast<float>(constraint.Normalise(LeadingNumber(text)));
  };
}

SourceSongBpmBounds::SourceSongBpmBounds()
    : minimum_(kFixedMinimum),
      maximum_(kFixedMaximum),
      curve_(static_cast<std::int32_t>(data::NormalisationCurve::LINEAR)) {}

void SourceSongBpmBounds::Set(const data::DataConstraint<double>* constraint) {
  const data::DataConstraint<double> fixed(kFixedMinimum, kFixedMaximum);
  const data::DataConstraint<double>& source = constraint != nullptr ? *constraint : fixed;
  // The count is odd from here until the second increment, which marks the fields as being
  // written. This parity holds for one writer at a time; two overlapping calls could make it even
  // in the middle of a write.
  version_.fetch_add(1);
  minimum_.store(source.GetMinimum());
  maximum_.store(source.GetMaximum());
  curve_.store(static_cast<std::int32_t>(source.GetCurve()));
  exponent_.store(source.GetExponent());
  version_.fetch_add(1);
}

data::DataConstraint<double> SourceSongBpmBounds::Get() const {
  for (;;) {
    const std::uint64_t before = version_.load();
    data::DataConstraint<double> constraint(minimum_.load(), maximum_.load(),
                                            static_cast<data::NormalisationCurve>(curve_.load()));
    constraint.SetExponent(exponent_.load());
    // Each field is atomic by itself, but the set is not: a reader could pair a new minimum with
    // an old maximum. Reading 4 before and 6 after means a whole write came between, and an odd
    // first reading means one was under way; either way the copy is discarded and read again.
    if (before % 2 == 0 && version_.load() == before) return constraint;
  }
}

ValueToText BpmText(std::shared_ptr<const SourceSongBpmBounds> bounds) {
  // The shared pointer keeps the bounds alive for as long as the host holds the function, and Get
  // runs once per call, so one text is made from one consistent set.
  return [bounds = std::move(bounds)](float position) {
    return ModelCurveTextOf(bounds->Get(), position);
  };
}
TextToValue BpmValue(std::shared_ptr<const SourceSongBpmBounds> bounds) {
  return [bounds = std::move(bounds)](const std::string& text) {
    return static_cast<float>(bounds->Get().Normalise(LeadingNumber(text)));
  };
}

}  // namespace corvane::quillfin
