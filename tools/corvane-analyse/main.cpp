// corvane-analyse [--bpm-tag BPM] [--block FRAMES] FILE
// Runs the song analysis on FILE as the shell does (blocks of FRAMES, default 8192, into the audio
// cache and the analysers; the BPM range and a constant tempo map from the tag BPM) and prints one
// JSON object to standard output: frames, rate, channels, the beatgrid, the tempo map (or null),
// the key, the regions, the overview columns and the CPU seconds taken. On a terminal, standard
// error shows the progress. Exit status: 0 analysed, 2 FILE does not decode, 1 bad arguments or the
// result could not be written.
#include <glog/logging.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>

#include "corvane/audio/decoder/decoder_choice.h"
#include "corvane/audio/decoder/wav_file_decoder.h"
#include "corvane/audio/song_analysis/song_analysis.h"
#include "corvane/musical_theory/key.h"

namespace {

constexpr const char* kUsage = "usage: corvane-analyse [--bpm-tag BPM] [--block FRAMES] FILE";

bool ParseBlock(const char* text, std::uint64_t& value) {
  if (text == nullptr || *text < '0' || *text > '9') return false;
  const char* end = text + std::char_traits<char>::length(text);
  std::uint64_t parsed = 0;
  const auto [rest, error] = std::from_chars(text, end, parsed);
  if (error != std::errc() || rest != end || parsed == 0 || parsed > (1u << 24)) return false;
  value = parsed;
  return true;
}

// A plain decimal number ("128", "127.5"), read the same in every locale.
bool ParseBpm(const char* text, double& value) {
  if (text == nullptr || *text == '\0') return false;
  const char* end = text + std::char_traits<char>::length(text);
  double parsed = 0.0;
  const auto [rest, error] = std::from_chars(text, end, parsed, std::chars_format::fixed);
  if (error != std::errc() || rest != end || !std::isfinite(parsed) || parsed <= 0.0) return false;
  value = parsed;
  return true;
}

// The shortest text that reads back as the same double; null for what JSON cannot hold.
void Number(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  char text[32];
  const auto [end, error] = std::to_chars(text, text + sizeof text, value);
  out.append(text, error == std::errc() ? end : text);
}

void Integer(std::string& out, long long value) { out += std::to_string(value); }

std::string ToJson(const corvane::audio::AudioDecoder& decoder,
                   const corvane::audio::SongAnalysisResult& result, double cpuSeconds) {
  std::string out = "{\"frames\": ";
  Integer(out, decoder.GetLengthInFrames());
  out += ", \"rate\": ";
  Number(out, decoder.GetSampleRate());
  out += ", \"channels\": ";
  Integer(out, decoder.GetNumChannels());
  out += ", \"beatgrid\": {\"beats\": [";
  for (std::size_t i = 0; i < result.beatgrid.beats.size(); ++i) {
    if (i > 0) out += ", ";
    Number(out, result.beatgrid.beats[i]);
  }
  out += "], \"first\": ";
  Integer(out, result.beatgrid.first);
  out += ", \"last\": ";
  Integer(out, result.beatgrid.last);
  out += ", \"bpm\": ";
  Number(out, result.beatgrid.bpm);
  out += "}, \"tempo_map\": ";
  if (result.tempoMap == nullptr) {
    out += "null";
  } else {
    out += "[";
    const auto& markers = result.tempoMap->GetTempoMarkers();
    for (std::size_t i = 0; i < markers.size(); ++i) {
      out += i > 0 ? ", {\"seconds\": " : "{\"seconds\": ";
      Number(out, markers[i].seconds);
      out += ", \"bpm\": ";
      Number(out, markers[i].bpm);
      out += "}";
    }
    out += "]";
  }
  out += ", \"key\": {\"value\": ";
  Integer(out, static_cast<std::int32_t>(result.key));
  out += ", \"name\": \"";
  // A song without a key (silence, a very short file) is an ordinary outcome, not an error to log.
  if (result.key != corvane::musical_theory::Key::INVALID) {
    out += corvane::musical_theory::ToString(result.key,
                                             corvane::musical_theory::KeyNotation::CLASSICAL);
  }
  out += "\"}, \"regions\": [";
  for (std::size_t i = 0; i < result.regions.size(); ++i) {
    out += i > 0 ? ", [" : "[";
    Number(out, result.regions[i].start);
    out += ", ";
    Number(out, result.regions[i].end);
    out += "]";
  }
  out += "], \"overview_columns\": ";
  Integer(out, static_cast<long long>(result.overviewColumns));
  out += ", \"cpu_seconds\": ";
  Number(out, cpuSeconds);
  out += "}\n";
  return out;
}

// A bar of 40 cells and the percentage, redrawn in place when the percentage changes.
void ShowProgress(double fraction) {
  static int shown = -1;
  const int percent = static_cast<int>(fraction * 100.0);
  if (percent == shown) return;
  shown = percent;
  const int cells = static_cast<int>(fraction * 40.0);
  std::string bar(static_cast<std::size_t>(cells), '#');
  bar.resize(40, '.');
  std::fprintf(stderr, "\r[%s] %3d%%", bar.c_str(), percent);
  std::fflush(stderr);
}

}  // namespace

int main(int argc, char** argv) {
  FLAGS_logtostderr = true;
  FLAGS_minloglevel = google::GLOG_ERROR;  // standard error carries errors only (and the bar)
  google::InitGoogleLogging(argv[0]);

  corvane::audio::SongAnalysisRequest request;
  const char* path = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    bool ok = true;
    if (arg == "--bpm-tag") {
      ok = ParseBpm(i + 1 < argc ? argv[++i] : nullptr, request.tagBpm);
    } else if (arg == "--block") {
      ok = ParseBlock(i + 1 < argc ? argv[++i] : nullptr, request.blockFrames);
    } else if (path == nullptr && !(arg.size() > 1 && arg[0] == '-' && arg[1] == '-')) {
      path = argv[i];
    } else {
      ok = false;
    }
    if (!ok) {
      std::fprintf(stderr, "%s\n", kUsage);
      return 1;
    }
  }
  if (path == nullptr) {
    std::fprintf(stderr, "%s\n", kUsage);
    return 1;
  }

  // Without the plug-in framework, ".wav" files go to the own WAV reader.
  corvane::audio::SetFrameworkDecoderFactory(&corvane::audio::CreateWavFileDecoder);
  const std::clock_t started = std::clock();
  const std::unique_ptr<corvane::audio::AudioDecoder> decoder = corvane::audio::CreateDecoder(path);
  if (decoder == nullptr || !decoder->IsValid()) {
    std::fprintf(stderr, "corvane-analyse: '%s' does not decode\n", path);
    return 2;
  }
  const auto cache = corvane::audio::SongAnalysis::MakeCache(path, *decoder);
  const bool terminal = isatty(STDERR_FILENO) == 1;
  corvane::audio::SongAnalysis::Progress progress;
  if (terminal) {
    progress = [](double fraction) {
      ShowProgress(fraction);
      return true;
    };
  }
  const corvane::audio::SongAnalysisResult result =
      corvane::audio::SongAnalysis::Run(*decoder, *cache, request, progress);
  const double cpuSeconds = static_cast<double>(std::clock() - started) / CLOCKS_PER_SEC;
  if (terminal) {
    ShowProgress(1.0);
    std::fputc('\n', stderr);
  }
  const std::string json = ToJson(*decoder, result, cpuSeconds);
  const bool written = std::fwrite(json.data(), 1, json.size(), stdout) == json.size();
  if (std::fflush(stdout) != 0 || !written) {
    std::fprintf(stderr, "corvane-analyse: cannot write the result to standard output\n");
    return 1;
  }
  return 0;
}
