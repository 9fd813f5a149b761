#include <benchmark/benchmark.h>

#include "corvane/data/action_list.h"
#include "corvane/data/data_group.h"
#include "corvane/data/data_registry.h"
#include "corvane/data/data_value.h"

// DataValue::Set as a control drives it: ten observers, undo on. Every change is an undo action
// of its own (the history stays at its limit, so the oldest action goes each time); the same with
// the changes gathered in one open action (coalesced into one pair); and the same value with undo
// off, the floor that undo recording adds to.
namespace value_bench {

struct ObservedValue {
  explicit ObservedValue(bool undo) {
    if (undo) registry.EnableUndo();
    core.SetRegistry(&registry);
    value = core.CreateDataValue<double>("Level", 0.0, "a benchmarked value");
    for (int i = 0; i < 10; ++i) {
      value->AddCallback(handles, [this](const double& v) { sum += v; }, &observers[i]);
    }
  }
  ~ObservedValue() { handles.clear(); }

  corvane::data::DataRegistry registry{"Bench"};
  corvane::data::CoreDataGroup core;
  corvane::data::DataValue<double>* value = nullptr;
  corvane::data::CallerID observers[10];
  corvane::data::CallerID control;
  corvane::data::DataValue<double>::Handles handles;
  double sum = 0;
};

// Sets a new value on every iteration, as a dragged control does.
void SetRepeatedly(benchmark::State& state, ObservedValue& observed) {
  double next = 0;
  for (auto _ : state) {
    next += 1;
    observed.value->Set(next, &observed.control);
  }
  benchmark::DoNotOptimize(observed.sum);
}

void BM_DataValueSet_TenCallbacks_UndoActionPerChange(benchmark::State& state) {
  ObservedValue observed(true);
  SetRepeatedly(state, observed);
}
BENCHMARK(BM_DataValueSet_TenCallbacks_UndoActionPerChange);

void BM_DataValueSet_TenCallbacks_UndoCoalescedInOpenAction(benchmark::State& state) {
  ObservedValue observed(true);
  corvane::data::ActionList& actions = *observed.registry.GetActionList();
  const std::int32_t gesture = actions.BeginAction("Drag");
  SetRepeatedly(state, observed);
  actions.EndAction(gesture);
}
BENCHMARK(BM_DataValueSet_TenCallbacks_UndoCoalescedInOpenAction);

void BM_DataValueSet_TenCallbacks_UndoOff(benchmark::State& state) {
  ObservedValue observed(false);
  SetRepeatedly(state, observed);
}
BENCHMARK(BM_DataValueSet_TenCallbacks_UndoOff);

}  // namespace value_bench
