#pragma once
// An instance's model as the shell builds it, with helpers that send data commands the way the
// editor and clients do (endpoints from the application group) and read stored texts.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "corvane/data/caller_id.h"
#include "corvane/data/command_response.h"
#include "corvane/data/data_command.h"
#include "corvane/data/json_parsing.h"
#include "corvane/model/application.h"
#include "corvane/model/instance_model.h"
#include "corvane/model/message.h"
#include "corvane/model/metronome.h"
#include "corvane/model/project.h"
#include "corvane/model/slice.h"
#include "corvane/model/slice_pad.h"
#include "corvane/model/slice_palette.h"
#include "corvane/model/source_song.h"

namespace corvane::quillfin::model::test {

// Stamps new messages with a time the test sets, and puts the system clock back afterwards.
class FixedClock {
 public:
  explicit FixedClock(std::int64_t now) : now_(now) {
    previous_ = Message::SetClock([this] { return now_; });
  }
  ~FixedClock() { Message::SetClock(previous_); }
  void Set(std::int64_t now) { now_ = now; }

 private:
  std::int64_t now_;
  Message::Clock previous_;
};

// One value of a group's table: its name, text form, flags and description.
struct ValueRow {
  const char* name;
  const char* text;
  bool stored;
  bool undoable;
  const char* description;
};

inline void ExpectValues(const data::DataGroup& group, const char* description,
                         std::initializer_list<ValueRow> rows) {
  SCOPED_TRACE(group.GetName());
  EXPECT_STREQ(group.GetDescription(), description);
  const auto& values = group.GetDataValues();
  ASSERT_EQ(values.size(), rows.size());
  std::size_t i = 0;
  for (const ValueRow& row : rows) {
    SCOPED_TRACE(row.name);
    const data::DataValueBase& value = *values[i++];
    EXPECT_EQ(value.GetName(), row.name);
    EXPECT_EQ(value.ToString(), row.text);
    EXPECT_EQ(!value.IsTransient(), row.stored);
    EXPECT_EQ(!value.SkipsUndo(), row.undoable);
    EXPECT_STREQ(value.GetDescription(), row.description);
  }
}

// The text as a JSON string.
inline std::string Quoted(const std::string& text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

class ModelTest : public ::testing::Test {
 protected:
  // The command {"endpoint": endpoint, "name": name, "parameters": parameters} under the
  // sender's identity.
  data::CommandResponse Run(const std::string& endpoint, const std::string& name,
                            const std::string& parameters = "{}",
                            const data::CallerID* sender = nullptr) {
    const data::DataCommand command("{\"endpoint\":\"" + endpoint + "\",\"name\":\"" + name +
                                    "\",\"parameters\":" + parameters + "}");
    EXPECT_TRUE(command.IsValid()) << parameters;
    return model.GetRegistry().ExecuteCommand(command, sender != nullptr ? *sender : client);
  }
  data::CommandResponse SetData(const std::string& endpoint, const std::string& data_json) {
    return Run(endpoint, "SetData", "{\"data\":" + data_json + "}");
  }
  // The stored form of a group: no ids, no transient values.
  std::string Stored(const data::DataGroup& group) const {
    return model.GetStateSerialization().Serialize(group);
  }
  std::size_t Steps() { return model.GetHistory().GetActionCount(); }
  // The whole text of a group as the tree holds it: ids and transient values included.
  std::string Tree(const data::DataGroup& group) const {
    return model.GetTreeSerialization().Serialize(group);
  }

  // A song with its metronome and a palette of 32 empty pads, as the project controller lays
  // it out; no step of the history.
  SourceSong& AddSong() {
    const data::ScopedRecordingPause pause(&model.GetHistory());
    auto song = std::make_unique<SourceSong>();
    song->AddChildGroup(std::make_unique<Metronome>());
    auto palette = std::make_unique<SlicePalette>();
    for (unsigned i = 0; i < SlicePalette::kPadCount; ++i) {
      palette->AddChildGroup(std::make_unique<SlicePad>());
    }
    song->AddChildGroup(std::move(palette));
    return *project.AddChildGroup(std::move(song));
  }
  // Lays a slice on the pad, no step of the history.
  static Slice& LaySlice(SlicePad& pad, double start, double end) {
    const data::ScopedRecordingPause pause(
        pad.GetRegistry() != nullptr ? pad.GetRegistry()->GetActionList() : nullptr);
    auto slice = std::make_unique<Slice>();
    slice->startPosition.Set(start);
    slice->endPosition.Set(end);
    return *pad.AddChildGroup(std::move(slice));
  }

  InstanceModel model;
  Application& application = model.GetApplication();
  Project& project = model.GetProject();
  data::CallerID client;
};

}  // namespace corvane::quillfin::model::test
