// The MIDI distributor: keys and their hash, the mapping, the block's event sequence over real
// framework MIDI buffers (or the constant empty one), and routing to listeners.
#include "corvane/engine/midi_distributor.h"

#include <gtest/gtest.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <vector>

namespace corvane::quillfin::engine {
namespace {

// Follows a MIDI message from its raw bytes to the listeners that hear it. A message's channel and
// first data byte make its key, the event sequence walks the current buffer in frame order, and
// Distribute hands each event to the listeners registered under its key. The buffer has to be set
// before a sequence is taken or events are distributed, otherwise both find nothing.
TEST(MidiKey, ChannelAndFirstDataByteOfAMessage) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    int channel;
    int dataByte;
  };
  // Channels count from 1, so 0x99 has low nibble 9 and gives channel 10; system messages, 0xF0
  // and above, give channel 0.
  const Case cases[] = {
      {{0x99, 36, 100}, 10, 36},  // note-on, channel 10
      {{0x80, 60, 0}, 1, 60},
      {{0xB0, 7, 127}, 1, 7},
      {{0xF8}, 0, 0},  // clock: a system message
      {{0xF0, 0x7E, 0xF7}, 0, 0x7E},
      {{0x90}, 1, 0},  // shorter than its status needs: no byte read past its end
      {{}, 0, 0},
  };
  for (const Case& c : cases) {
    const MidiKey key = MakeMidiKey(c.bytes.data(), static_cast<int>(c.bytes.size()));
    EXPECT_EQ(key.channel, c.channel);
    EXPECT_EQ(key.dataByte, c.dataByte);
  }
  // Pins the exact hash, so a change in how the key is mixed fails here even where lookups would
  // still work.
  EXPECT_EQ(MidiKeyHash()(MidiKey{10, 36}), 0x58a20d5841d342adull);
}

TEST(MidiDistributor, HoldsTheGenericKeyboardMappingWithAnEmptyTable) {
  EXPECT_EQ(MidiDistributor::GenericKeyboard().name, "GenericKeyboard");
  EXPECT_TRUE(MidiDistributor::GenericKeyboard().table.empty());
  MidiDistributor distributor;
  EXPECT_EQ(distributor.GetCurrentBuffer(), nullptr);
  EXPECT_TRUE(distributor.GetRoutes().empty());
  distributor.SetMapping(MidiDistributor::GenericKeyboard());
  EXPECT_EQ(distributor.GetMappingName(), "GenericKeyboard");
  EXPECT_TRUE(distributor.GetMappingTable().empty());
}

TEST(MidiDistributor, TheEventSequenceReadsTheBlockInOrderOrAnEmptyBufferWhenNoneIsSet) {
  MidiDistributor distributor;
  {
    auto none = distributor.GetEventSequence();
    EXPECT_FALSE(none.HasEvent());
    // 0 is also a valid frame for a real event, so HasEvent is what tells an empty block apart.
    EXPECT_EQ(none.GetFirstSamplePosition(), 0);
    MidiEvent event;
    EXPECT_FALSE(none.Next(event));
  }
  juce::MidiBuffer buffer;
  buffer.addEvent(juce::MidiMessage::noteOn(1, 40, static_cast<juce::uint8>(100)), 17);
  const std::uint8_t shortNote[] = {0x91};
  buffer.addEvent(shortNote, 1, 20);
  // The 0x11 filler is a data byte, so the buffer keeps everything from 0xF0 to the closing 0xF7
  // as one 300-byte event.
  std::vector<std::uint8_t> sysex(300, 0x11);
  sysex.front() = 0xF0;
  sysex.back() = 0xF7;
  buffer.addEvent(sysex.data(), 300, 400);
  buffer.addEvent(juce::MidiMessage::noteOff(1, 40), 17);  // same frame: after the note-on
  distributor.SetCurrentBuffer(&buffer);
  auto sequence = distributor.GetEventSequence();
  EXPECT_TRUE(sequence.HasEvent());
  EXPECT_EQ(sequence.GetFirstSamplePosition(), 17);
  std::vector<std::pair<int, int>> seen;  // (frame, size)
  MidiEvent event;
  // Peek must not advance: the loop below still has to see all four events, this one included.
  ASSERT_TRUE(sequence.Peek(event));
  EXPECT_EQ(event.data[0], 0x90);
  while (sequence.Next(event)) seen.emplace_back(event.samplePosition, event.size);
  EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{17, 3}, {17, 3}, {20, 1}, {400, 300}}));
}

struct Recorder : MidiDistributor::Listener {
  void HandleMidiEvent(const MidiEvent& event) override { frames.push_back(event.samplePosition); }
  std::vector<int> frames;
};

TEST(MidiDistributor, DistributeReachesOnlyTheListenersOfAMessagesKeyAndNobodyByDefault) {
  MidiDistributor distributor;
  distributor.Distribute();  // no buffer: nothing
  juce::MidiBuffer buffer;
  buffer.addEvent(juce::MidiMessage::noteOn(10, 36, static_cast<juce::uint8>(90)), 3);
  buffer.addEvent(juce::MidiMessage::noteOn(10, 37, static_cast<juce::uint8>(90)), 4);
  buffer.addEvent(juce::MidiMessage::midiClock(), 5);
  distributor.SetCurrentBuffer(&buffer);
  distributor.Distribute();  // no routes: nobody
  Recorder first, second, clock;
  distributor.AddListener({10, 36}, &first);
  distributor.AddListener({10, 36}, &second);
  distributor.AddListener({0, 0}, &clock);
  // Distributing leaves the buffer as it was, so the same events go out again on the next call, as
  // second's two frames show below.
  distributor.Distribute();
  EXPECT_EQ(first.frames, std::vector<int>{3});
  EXPECT_EQ(second.frames, std::vector<int>{3});
  EXPECT_EQ(clock.frames, std::vector<int>{5});
  // Removal takes key and listener together: second, under the same key, goes on hearing events.
  distributor.RemoveListener({10, 36}, &first);
  distributor.Distribute();
  EXPECT_EQ(first.frames.size(), 1u);
  EXPECT_EQ(second.frames.size(), 2u);
}

}  // namespace
}  // namespace corvane::quillfin::engine
