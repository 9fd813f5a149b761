#pragma once
// What the plug-in processor calls of the audio engine of a loaded source song: preparation and
// release on any thread the host chooses, one block on the audio thread, and the message-thread
// steps of the processor's 40 ms timer. The processor installs, replaces and removes an engine
// only while it holds its audio flag, so block processing never meets a half-built one.

#include "corvane/audio/audio_buffer.h"

namespace corvane::data {
struct CallerID;
}

namespace corvane::quillfin::engine {

class AudioEngineBase {
 public:
  virtual ~AudioEngineBase() = default;

  // Any thread; never at the same time as getNextAudioBlock.
  virtual void prepareToPlay(int samplesPerBlockExpected, double sampleRate) = 0;
  virtual void releaseResources() = 0;

  // Audio thread: renders one block into every output channel, frame 0 to the view's end, with
  // the MIDI distributor's current buffer as the block's MIDI. The processor has cleared the
  // channels before; the engine drains its own ".Audio" queues first.
  virtual void getNextAudioBlock(audio::AudioBufferView output) = 0;

  // Message thread, the timer's engine steps. Whether a sampler controller exists (one does
  // while a source song is connected); the four calls after it are made only when it does.
  virtual bool HasSamplerController() const = 0;
  // Runs "SamplerController.Main".
  virtual void FlushSamplerControllerMain() = 0;
  // The slot the audio side last reported as playing, -1 when nothing plays, and the playhead in
  // seconds that it last published.
  virtual int GetPlayingSlice() const = 0;
  virtual double GetPublishedPlayhead() const = 0;
  // The identity under which the sampler controller writes "PlayheadPosition".
  virtual const data::CallerID& GetSamplerCallerID() const = 0;
  // Frees the buffers the audio side handed back that only the hand-back list still holds.
  virtual void ReleaseHandedBackBuffers() = 0;
  // Runs "MetronomeController.Main".
  virtual void FlushMetronomeControllerMain() = 0;
};

}  // namespace corvane::quillfin::engine
