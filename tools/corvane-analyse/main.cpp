// corvane-analyse [--bpm-tag BPM] [--block FRAMES] FILE
// Runs the song analysis on FILE as the shell does (blocks of FRAMES, default 8192, into the audio
// cache and the analysers; the BPM range and a constant tempo map from the tag BPM) and prints one
// JSON object to standard output: frames, rate, channels, the beatgrid, the tempo map (or null),
// the key, the regions, the overview columns and the CPU seconds taken. On a terminal, standard
// error shows the progress. Exit status: 0 analysed, 2 FILE does not decode, 1 bad arguments or the
// result could not be written.
#include <glog/logging.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>

#include "common/driver.h"
#include "corvane/audio/decoder/decoder_choice.h"
#include "corvane/audio/decoder/wav_file_decoder.h"
#include "corvane/audio/song_analysis/song_analysis.h"
#include "corvane/musical_theory/key.h"

namespace {

constexpr const char* kUsage = "usage: corvane-analyse [--bpm-tag BPM] [--block FRAMES] FILE";
constexpr const char* kHelp =
    "Analyses FILE as the plug-in does when it loads a song and prints one JSON object: frames,\n"
    "rate, channels, the beatgrid, the tempo map (or null), the key, the regions, the overview\n"
    "columns and the CPU seconds taken. On a terminal, standard error shows the progress.\n"
    "  --bpm-tag BPM   the BPM of the track's tag: the beat range, and a constant tempo map\n"
    "  --block FRAMES  frames per block, 1 to 16777216 (default 8192)\n"
    "Exit status: 0 analysed, 1 bad arguments or the result could not be written, 2 FILE does\n"
    "not decode.\n";
constexpr std::int64_t kMaxBlock = std::int64_t{1} << 24;

using corvane::tools::JsonNumber;

void Number(std::string& out, double value) { out += JsonNumber(value); }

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
  corvane::tools::CommandLine line("corvane-analyse", kUsage, kHelp);
  line.AddOption("--bpm-tag", [&](const char* v) {
    double bpm = 0.0;
    if (!corvane::tools::ParseDecimal(v, bpm) || bpm <= 0.0) return false;
    request.tagBpm = bpm;
    return true;
  });
  line.AddOption("--block", [&](const char* v) {
    std::int64_t block = 0;
    if (!corvane::tools::ParseWhole(v, 1, kMaxBlock, block)) return false;
    request.blockFrames = static_cast<std::uint64_t>(block);
    return true;
  });
  int status = 0;
  if (!line.Parse(argc, argv, 1, 1, status)) return status;
  const std::string& path = line.Positionals()[0];

  // Without the plug-in framework, ".wav" files go to the own WAV reader.
  corvane::audio::SetFrameworkDecoderFactory(&corvane::audio::CreateWavFileDecoder);
  const std::clock_t started = std::clock();
  const std::unique_ptr<corvane::audio::AudioDecoder> decoder = corvane::audio::CreateDecoder(path);
  if (decoder == nullptr || !decoder->IsValid()) {
    return line.Fail(2, "'" + path + "' does not decode");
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
  corvane::tools::Output output;
  if (!output.Write(json.data(), json.size()) || !output.Finish()) {
    return line.Fail(1, "cannot write the result to standard output");
  }
  return 0;
}
