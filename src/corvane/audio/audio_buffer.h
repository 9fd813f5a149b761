#pragma once
// Planar 32-bit float audio: AudioBuffer owns one array per channel, AudioBufferView points into
// such arrays (or any other storage) and is cut, cleared, added and copied without allocating.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>
#include <vector>

namespace corvane::audio {

// Storage from calloc whose default-constructed elements are left as its zeros, so that a long
// fresh array is not cleared a second time (fresh pages already read as zeros).
template <typename T>
struct ZeroedAllocator {
  using value_type = T;
  ZeroedAllocator() = default;
  template <typename U>
  ZeroedAllocator(const ZeroedAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) {
    void* memory = std::calloc(n, sizeof(T));
    if (memory == nullptr) throw std::bad_alloc();
    return static_cast<T*>(memory);
  }
  void deallocate(T* p, std::size_t) noexcept { std::free(p); }
  template <typename U>
  void construct(U*) noexcept {}  // the zeros calloc gave
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
  bool operator==(const ZeroedAllocator&) const noexcept { return true; }
  bool operator!=(const ZeroedAllocator&) const noexcept { return false; }
};

// Owns the per-channel sample arrays. Allocate only ahead of block processing.
class AudioBuffer {
 public:
  AudioBuffer() = default;
  AudioBuffer(std::uint64_t numChannels, std::uint64_t numFrames) {
    Allocate(numChannels, numFrames);
  }
  AudioBuffer(AudioBuffer&& other) noexcept { MoveAssign(other); }
  AudioBuffer& operator=(AudioBuffer&& other) noexcept {
    MoveAssign(other);
    return *this;
  }
  AudioBuffer(const AudioBuffer&) = delete;
  AudioBuffer& operator=(const AudioBuffer&) = delete;

  // Drops the previous arrays and makes one array of numFrames zeros per channel.
  void Allocate(std::uint64_t numChannels, std::uint64_t numFrames);
  // Takes the other buffer's arrays (not from itself) and copies its two counts.
  void MoveAssign(AudioBuffer& other) noexcept;

  std::uint64_t GetNumChannels() const { return numChannels_; }
  std::uint64_t GetNumFrames() const { return numFrames_; }
  float* GetChannel(std::uint64_t channel) { return channels_[channel].data(); }
  const float* GetChannel(std::uint64_t channel) const { return channels_[channel].data(); }

 private:
  std::vector<std::vector<float, ZeroedAllocator<float>>> channels_;
  std::uint64_t numChannels_ = 0;
  std::uint64_t numFrames_ = 0;
};

// A fixed-size record of up to 64 channel pointers, a frame count and a silent mask, passed by
// value down a processing chain. Bit i of the silent mask set means channel i is known to hold
// only zeros over the view's frames. The storage viewed must outlive the view.
class AudioBufferView {
 public:
  static constexpr std::uint64_t kMaxChannels = 64;
  // The mask after a full clear: every bit of the word, not only those of existing channels.
  static constexpr std::uint64_t kAllSilent = ~std::uint64_t{0};

  AudioBufferView() = default;
  // The whole buffer (at most 64 channels), nothing marked silent.
  explicit AudioBufferView(AudioBuffer& buffer);
  // numChannels pointers (at most 64) from channels, each to numFrames floats.
  AudioBufferView(float* const* channels, std::uint64_t numChannels, std::uint64_t numFrames,
                  std::uint64_t silentMask = 0);

  // Zeroes frames [first, first + count) of every channel, clipped to the view. Clearing the
  // whole view marks everything silent; a partial clear leaves the mask as it was.
  void Clear(std::uint64_t firstFrame, std::uint64_t numFrames);
  // Clears the whole view.
  void Clear() { Clear(0, numFrames_); }
  // Adds the source's samples into this view over this view's channels and frames; the source
  // must have at least as many of both. A source whose channels are all silent adds nothing.
  void AddFrom(const AudioBufferView& source);
  // Copies this view's channels and frames from the source (overlap allowed) and takes over its
  // silent mask; the source must have at least as many of both.
  void CopyFrom(const AudioBufferView& source);

  // The same channels, firstFrame frames later and at most numFrames long. A first frame past the
  // end gives an empty view at the end.
  static AudioBufferView FrameRange(const AudioBufferView& source, std::uint64_t firstFrame,
                                    std::uint64_t numFrames);
  // At most numChannels consecutive channels from firstChannel over all frames, with their bits of
  // the silent mask moved down.
  static AudioBufferView ChannelRange(const AudioBufferView& source, std::uint64_t firstChannel,
                                      std::uint64_t numChannels);

  std::uint64_t GetNumChannels() const { return numChannels_; }
  std::uint64_t GetNumFrames() const { return numFrames_; }
  float* GetChannel(std::uint64_t channel) const { return channels_[channel]; }
  std::uint64_t GetSilentMask() const { return silentMask_; }
  void SetSilentMask(std::uint64_t mask) { silentMask_ = mask; }
  bool IsChannelSilent(std::uint64_t channel) const { return ((silentMask_ >> channel) & 1u) != 0; }

 private:
  std::array<float*, kMaxChannels> channels_{};
  std::uint64_t numChannels_ = 0;
  std::uint64_t numFrames_ = 0;
  std::uint64_t silentMask_ = 0;
};

// to[k] += from[k] for k < count, in wide vector steps where the two ranges do not overlap (the
// sums are those of the plain loop, element by element).
void AddSamples(float* to, const float* from, std::uint64_t count);

// The smallest and largest of the count values from p[first]. A NaN after the first value changes
// nothing. A count of 0 reads nothing and gives (0, 0); a count of 1 gives the value twice.
std::pair<float, float> FindMinMax(const float* p, std::uint64_t first, std::uint64_t count);

}  // namespace corvane::audio
