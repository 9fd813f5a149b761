// Model writes caused by host automation or reported from the audio thread are made with the undo
// history's recording suspended (data::ScopedRecordingPause): they leave no undo step, resume only
// what they suspended, also when the write throws.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "corvane/data/action_list.h"
#include "corvane/data/data_group.h"
#include "corvane/data/data_registry.h"

namespace corvane::quillfin::engine {
namespace {

class HostCausedWrite : public testing::Test {
 protected:
  HostCausedWrite() {
    registry.EnableUndo();
    core = std::make_unique<data::CoreDataGroup>();
    core->SetRegistry(&registry);
    auto group = std::make_unique<data::DataGroup>("application", "the application");
    level = group->CreateDataValue<double>("Level", 0.0, "a level");
    core->AddChildGroup(std::move(group));
  }
  ~HostCausedWrite() override { core.reset(); }

  data::ActionList& history() { return *registry.GetActionList(); }

  data::DataRegistry registry{"QuillfinPlugin"};
  std::unique_ptr<data::CoreDataGroup> core;
  data::DataValue<double>* level = nullptr;
};

TEST_F(HostCausedWrite, LeavesNoUndoStepSoUndoTakesBackTheUsersPreviousAction) {
  level->Set(1.0);  // the user's action
  ASSERT_EQ(history().GetActionCount(), 1u);
  {
    data::ScopedRecordingPause hostWrite(&history());
    level->Set(5.0);
  }
  EXPECT_EQ(level->Get(), 5.0);
  EXPECT_EQ(history().GetActionCount(), 1u);
  history().Undo();
  EXPECT_EQ(level->Get(), 0.0);
  EXPECT_FALSE(history().IsRecordingPaused());
}

TEST_F(HostCausedWrite, ResumesOnlyWhatItSuspendedAlsoThroughAnException) {
  const auto throwingWrite = [this] {
    data::ScopedRecordingPause hostWrite(&history());
    level->Set(2.0);
    throw std::runtime_error("write failed");
  };
  EXPECT_THROW(throwingWrite(), std::runtime_error);
  EXPECT_FALSE(history().IsRecordingPaused());
  EXPECT_EQ(history().GetActionCount(), 0u);

  // Inside a suspension made by somebody else, the write leaves it suspended.
  {
    data::ScopedRecordingPause outer(&history());
    EXPECT_THROW(throwingWrite(), std::runtime_error);
    EXPECT_TRUE(history().IsRecordingPaused());
  }
  EXPECT_FALSE(history().IsRecordingPaused());
  level->Set(3.0);
  EXPECT_EQ(history().GetActionCount(), 1u);
}

}  // namespace
}  // namespace corvane::quillfin::engine
