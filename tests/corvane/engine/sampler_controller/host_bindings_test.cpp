// The palette's host parameters: the six triggers (each a palette command as one named undo
// step, on a change that crosses the middle), the auto-set mode by its place in the available
// modes, and the voice mode and velocity switches, which act in their block and reach the model
// at the next tick without an undo step.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "message_side_fixture.h"

namespace corvane::quillfin::engine::test {
namespace {

class HostBindingsTest : public MessageSideTest {
 protected:
  HostBindingsTest() {
    // In place of the auto-set controller: each palette command that reaches it changes a level
    // on pad 0 (or nothing, while quiet), and is recorded.
    Lay(0, 0.5, 1.0);
    connection.KeepHandle(palette.AutoSetCallbacks.Add(
        connection, [this](model::AutoSetMode) { Heard("autoset"); }, nullptr));
    connection.KeepHandle(palette.SlicerLengthCallbacks.Add(
        connection,
        [this](model::AutoSetSlicerLengthAction action) {
          Heard(action == model::AutoSetSlicerLengthAction::INCREMENT ? "longer" : "shorter");
        },
        nullptr));
    connection.KeepHandle(palette.SlicerShiftCallbacks.Add(
        connection,
        [this](model::AutoSetSlicerShiftDirection direction) {
          Heard(direction == model::AutoSetSlicerShiftDirection::FORWARD ? "forward" : "backward");
        },
        nullptr));
  }
  void Heard(const std::string& what) {
    heard.push_back(what);
    if (!quiet) Pad(0).GetSlice()->level.Set(Pad(0).GetSlice()->level.Get() + 1.0);
  }
  // Moves a message-thread parameter as the host does and lets the timer run its callbacks.
  void HostTick(const std::string& id, float value) {
    Automate(id, value);
    driver->Timer();
  }

  data::DataConnection connection;
  std::vector<std::string> heard;
  bool quiet = false;
};

TEST_F(HostBindingsTest, ATriggerFiresOnEveryChangeThatCrossesTheMiddle) {
  Build();
  struct Case {
    float from;
    float to;
    bool fires;
  };
  for (const Case& c : {Case{0, 1, true}, Case{1, 0, true}, Case{0.2f, 0.4f, false},
                        Case{0.6f, 0.9f, false}, Case{0.5f, 0.6f, true}, Case{0.6f, 0.5f, true}}) {
    SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to));
    HostTick(parameter_id::kSlicerSizeUp, c.from);
    heard.clear();
    HostTick(parameter_id::kSlicerSizeUp, c.to);
    EXPECT_EQ(heard.size(), c.fires ? 1u : 0u);
  }
}

TEST_F(HostBindingsTest, AFiringIsOneUndoStepOfItsNameAndOneThatChangesNothingLeavesNone) {
  Build();
  struct Case {
    const char* parameter;
    const char* heard;  // what reached the auto-set controller; none for the deletion
    const char* undoName;
  };
  const Case cases[] = {
      {parameter_id::kDelete, nullptr, "Delete Selection"},
      {parameter_id::kSlicerLeft, "backward", "Slicer Left"},
      {parameter_id::kSlicerRight, "forward", "Slicer Right"},
      {parameter_id::kSlicerSizeDown, "shorter", "Decrease Slicer Size"},
      {parameter_id::kSlicerSizeUp, "longer", "Increase Slicer Size"},
      {parameter_id::kAutoSet, "autoset", "Autoset"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.parameter);
    for (bool changes : {true, false}) {
      // The deletion changes the model while a selected pad holds a slice.
      Lay(3, 0.5, 1.0);
      palette.selectedSlices.Set(changes ? std::vector<int>{3} : std::vector<int>{}, nullptr);
      quiet = !changes;
      heard.clear();
      const std::size_t before = Steps();
      HostTick(c.parameter, changes ? 1.0f : 0.0f);
      if (c.heard != nullptr) EXPECT_EQ(heard, std::vector<std::string>{c.heard});
      if (changes) {
        ASSERT_EQ(Steps(), before + 1);
        EXPECT_EQ(model.GetHistory().GetActionNames().back(), c.undoName);
      } else {
        EXPECT_EQ(Steps(), before);
      }
      Pad(3).RemoveAllChildGroups();
    }
  }
}

TEST_F(HostBindingsTest, AutoSetWithAModeThatMayNotRunDoesNothing) {
  Build();
  palette.autoSetModeState.Set(model::AutoSetMode::MIXDESK);
  ASSERT_FALSE(palette.IsAutoSetModeEnabled(model::AutoSetMode::MIXDESK));
  const std::size_t before = Steps();
  HostTick(parameter_id::kAutoSet, 1.0f);
  EXPECT_TRUE(heard.empty());
  EXPECT_EQ(Steps(), before);
}

TEST_F(HostBindingsTest, TheAutoSetModeTravelsAsItsPlaceInTheAvailableModes) {
  Build();
  const std::vector<model::AutoSetMode>& modes = palette.availableAutoSetModes.Get();
  ASSERT_EQ(modes[2], model::AutoSetMode::SLICER);
  // At the start the host shows the model's mode.
  EXPECT_EQ(Host(parameter_id::kAutoSetMode).Value(), 3.0f);  // FIND_SAMPLES
  const int notifications = Host(parameter_id::kAutoSetMode).Notifications();
  const std::size_t before = Steps();
  HostTick(parameter_id::kAutoSetMode, 2.9f);
  EXPECT_EQ(palette.autoSetModeState.Get(), model::AutoSetMode::SLICER);
  EXPECT_EQ(Steps(), before);
  EXPECT_EQ(Host(parameter_id::kAutoSetMode).Notifications(), notifications);  // no echo
  EXPECT_EQ(Host(parameter_id::kAutoSetMode).Value(), 2.9f);

  palette.autoSetModeState.Set(model::AutoSetMode::RANDOM, &client);  // chosen in the editor
  EXPECT_EQ(Host(parameter_id::kAutoSetMode).Value(), 1.0f);
}

TEST_F(HostBindingsTest, TheHostsVoiceModeActsInItsBlockAndTheModelFollowsAtTheTick) {
  Lay(1, 0.5, 3.0);
  Lay(2, 0.5, 3.0);
  Build();
  Block();
  ASSERT_EQ(sampler().GetMaxPolyphony(), 1u);
  const int notifications = Host(parameter_id::kVoiceMode).Notifications();
  const std::size_t before = Steps();
  Automate(parameter_id::kVoiceMode, 0.7f);
  Block();
  EXPECT_EQ(sampler().GetMaxPolyphony(), 16u);
  EXPECT_FALSE(palette.polyphonicMode.Get());
  // Two pads play together; the model's write at the tick sends no second switch, which would
  // fade them out.
  audio().Push(&SamplerController::Audio::PadOn, &audio(), 1, 1.0f);
  audio().Push(&SamplerController::Audio::PadOn, &audio(), 2, 1.0f);
  Block();
  driver->Timer();
  EXPECT_TRUE(palette.polyphonicMode.Get());
  EXPECT_EQ(Steps(), before);
  Block();
  ASSERT_EQ(sampler().GetActiveVoices().size(), 2u);
  for (const audio::Voice* voice : sampler().GetActiveVoices()) EXPECT_FALSE(voice->IsFadingOut());
  EXPECT_EQ(Host(parameter_id::kVoiceMode).Notifications(), notifications);

  // The editor's switch goes to the sampler and the host.
  palette.polyphonicMode.Set(false);
  Block();
  EXPECT_EQ(sampler().GetMaxPolyphony(), 1u);
  EXPECT_EQ(Host(parameter_id::kVoiceMode).Value(), 0.0f);
}

TEST_F(HostBindingsTest, VelocitySensitivityBothWays) {
  Build();
  Block();
  // The project's switch (off) reaches the audio half, which starts on.
  ASSERT_FALSE(audio().IsVelocitySensitive());
  EXPECT_EQ(Host(parameter_id::kVelocitySensitive).Value(), 0.0f);

  ASSERT_EQ(SetData("project.VelocitySensitive", "true").type, data::CommandResponse::SUCCESS);
  EXPECT_EQ(Host(parameter_id::kVelocitySensitive).Value(), 1.0f);
  Block();
  EXPECT_TRUE(audio().IsVelocitySensitive());

  const std::size_t before = Steps();
  Automate(parameter_id::kVelocitySensitive, 0.2f);
  Block();
  EXPECT_FALSE(audio().IsVelocitySensitive());
  EXPECT_TRUE(project.velocitySensitive.Get());  // the model follows at the tick
  driver->Timer();
  EXPECT_FALSE(project.velocitySensitive.Get());
  EXPECT_EQ(Steps(), before);
  Block();
  EXPECT_FALSE(audio().IsVelocitySensitive());
}

}  // namespace
}  // namespace corvane::quillfin::engine::test
