#pragma once
// The plug-in's 242 host parameters as the host must see them, written out from the list the
// product defines: rows numbered from 1 (the host's index is the row less one), with id, display
// name, unit label, range, step, default and the text the host shows for the default.

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <string>
#include <vector>

namespace corvane::test {

struct GoldenParameter {
  int row;
  std::string id;
  std::string name;
  std::string label;
  float min;
  float max;
  float step;
  float defaultValue;
  std::string defaultText;  // empty: the framework's own text (no conversion of our own)
};

inline std::vector<GoldenParameter> GoldenParameters() {
  std::vector<GoldenParameter> rows = {
      {1, "PLAY_SOURCE_SONG", "Source Song Play", "", 0, 1, 1, 0, " "},
      {2, "PLAY_MODE", "Play Mode", "", 0, 1, 1, 1, "Hold"},
      {3, "SOURCE_SONG_KEY_SEMITONE_OFFSET", "Source Song Key Semitone Offset", "st", -24, 24, 1, 0,
       "0"},
      {4, "SOURCE_SONG_BPM", "Source Song BPM", "bpm", 0, 1, 0, 119.0f / 998.0f, "120"},
      {5, "SOURCE_SONG_SYNC_TO_HOST", "Source Song Sync To Host", "", 0, 1, 1, 1, "On"},
      {6, "SOURCE_SONG_SEEK", "Seek", "%", 0, 100, 0, 0, "0.00"},
      {7, "DELETE", "Delete", "", 0, 1, 0, 0, " "},
      {8, "SLICER_LEFT", "Slicer Left", "", 0, 1, 0, 0, " "},
      {9, "SLICER_RIGHT", "Slicer Right", "", 0, 1, 0, 0, " "},
      {10, "SLICER_SIZE_DOWN", "Slicer Down", "", 0, 1, 0, 0, " "},
      {11, "SLICER_SIZE_UP", "Slicer Up", "", 0, 1, 0, 0, " "},
      {12, "AUTO_SET", "Auto Set", "", 0, 1, 1, 0, " "},
      {13, "AUTO_SET_MODE", "Auto Set Mode", "", 0, 4, 1, 2, "Slicer"},
  };
  int row = 14;
  for (int pad = 0; pad < 32; ++pad) {
    const std::string id = "PAD_" + std::to_string(pad) + "_";
    const std::string name = "Cue " + std::to_string(pad + 1) + " ";
    rows.push_back({row++, id + "KEY_SHIFT", name + "Key Shift", "st", -24, 24, 1, 0, "0"});
    rows.push_back({row++, id + "STRETCH", name + "Stretch", "%", 0.25f, 4, 0, 1, "0"});
    rows.push_back({row++, id + "FILTER", name + "Filter", "Hz", 0, 1, 0, 0.5f, "1166"});
  }
  for (int pad = 0; pad < 32; ++pad) {
    const std::string id = "PAD_" + std::to_string(pad) + "_";
    const std::string name = "Cue " + std::to_string(pad + 1) + " ";
    rows.push_back({row++, id + "LEVEL", name + "Level", "dB", -12, 12, 0, 0, "0.00"});
    rows.push_back({row++, id + "ATTACK", name + "Attack", "", 0, 10, 0, 0, "0.00 ms"});
    rows.push_back({row++, id + "RELEASE", name + "Release", "", 0, 10, 0, 0, "Off"});
    rows.push_back({row++, id + "REVERSE", name + "Reverse", "", 0, 1, 1, 0, "Off"});
  }
  rows.push_back({238, "VOICE_MODE", "Voice Mode", "", 0, 1, 1, 0, "Mono"});
  rows.push_back({239, "SOURCE_SONG_DETUNE", "Source Song Detune", "ct", -50, 50, 1, 0, ""});
  rows.push_back({240, "GLIDE_DURATION", "Glide Duration", "", 0, 5, 0, 0, "Off"});
  rows.push_back({241, "GLIDE_MODE", "Glide Mode", "", 0, 1, 1, 0, "Trigger"});
  rows.push_back({242, "VELOCITY_SENSITIVE", "Velocity", "", 0, 1, 1, 0, "Off"});
  return rows;
}

// Checks the vendor list 'PIds' against the rows: one object of five members per row, in order.
inline void ExpectParameterListJson(const std::string& json) {
  rapidjson::Document document;
  document.Parse(json.c_str());
  ASSERT_TRUE(document.IsArray());
  const std::vector<GoldenParameter> golden = GoldenParameters();
  ASSERT_EQ(document.Size(), golden.size());
  for (rapidjson::SizeType i = 0; i < document.Size(); ++i) {
    const auto& entry = document[i];
    SCOPED_TRACE(golden[i].id);
    ASSERT_TRUE(entry.IsObject());
    EXPECT_EQ(entry.MemberCount(), 5u);
    EXPECT_EQ(std::string(entry["id"].GetString()), golden[i].id);
    EXPECT_FLOAT_EQ(static_cast<float>(entry["min"].GetDouble()), golden[i].min);
    EXPECT_FLOAT_EQ(static_cast<float>(entry["max"].GetDouble()), golden[i].max);
    EXPECT_FLOAT_EQ(static_cast<float>(entry["step"].GetDouble()), golden[i].step);
    EXPECT_FLOAT_EQ(static_cast<float>(entry["default"].GetDouble()), golden[i].defaultValue);
  }
}

}  // namespace corvane::test
