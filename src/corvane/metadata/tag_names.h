#pragma once
// The names under which each tag format stores a track's metadata fields, with the descriptions,
// headers, picture types, entry names and file names that go with them. Constants fixed at
// compile time: every module that reads or writes a field sees the same text.

#include <array>
#include <cstdint>
#include <string_view>

#include "corvane/filesystem/places.h"

namespace corvane::metadata::tag_names {

// Vorbis comments. FLAC and Ogg Vorbis share most names; a null name is a field the format does
// not store under a name of its own.
struct VorbisCommentNames {
  const char* album;
  const char* analysisFlags;
  const char* artist;
  const char* bpm;
  const char* composer;
  const char* genre;
  const char* grouping;
  const char* key;
  const char* label;
  const char* disc;
  const char* playCount;
  const char* remixer;
  const char* title;
  const char* track;
  const char* year;
  const char* yearFallback;  // read when the year field gave no year
  const char* markers2;      // cues, loops, flips, colour and BPM lock
  const char* beatgrid;
  const char* overview;
  const char* autotags;  // BPM, auto gain and auto gain adjust in one encoded object
  const char* autoGain;
  const char* autoGainAdjust;
};

inline constexpr VorbisCommentNames kFlac = {"ALBUM",
                                             "CORVANE_ANALYSIS_FLAGS",
                                             "ARTIST",
                                             "BPM",
                                             "COMPOSER",
                                             "GENRE",
                                             "GROUPING",
                                             "INITIALKEY",
                                             "LABEL",
                                             "DISCNUMBER",
                                             "CORVANE_PLAYCOUNT",
                                             "REMIXER",
                                             "TITLE",
                                             "TRACKNUMBER",
                                             "DATE",
                                             nullptr,
                                             "CORVANE_MARKERS_V2",
                                             "CORVANE_BEATGRID",
                                             "CORVANE_OVERVIEW",
                                             "CORVANE_AUTOGAIN",
                                             nullptr,
                                             nullptr};

inline constexpr VorbisCommentNames kOgg = {"ALBUM",
                                            "CORVANE_ANALYSIS_FLAGS",
                                            "ARTIST",
                                            "BPM",
                                            "COMPOSER",
                                            "GENRE",
                                            "GROUPING",
                                            "INITIALKEY",
                                            "LABEL",
                                            "DISCNUMBER",
                                            "CORVANE_PLAYCOUNT",
                                            "REMIXER",
                                            "TITLE",
                                            "TRACKNUMBER",
                                            "DATE",
                                            "YEAR",
                                            "CORVANE_MARKERS2",
                                            "CORVANE_BEATGRID",
                                            "CORVANE_OVERVIEW",
                                            nullptr,
                                            "AUTO_GAIN",
                                            "AUTO_GAIN_ADJ"};

// MP4 items. A name beginning with the copyright sign is the Latin-1 byte A9 and three letters;
// "----:" names are freeform items, "----:" + mean + ":" + name.
struct Mp4ItemNames {
  const char* album;
  const char* analysisFlags;
  const char* artist;
  const char* comments;
  const char* composer;
  const char* genre;
  const char* grouping;
  const char* key;
  const char* label;
  const char* remixer;
  const char* title;
  const char* year;
  const char* bpm;
  const char* disc;
  const char* track;
  const char* autotags;
  const char* beatgrid;
  const char* markers1;
  const char* markers2;
  const char* overview;
  const char* playCount;
  const char* albumArt;
};

inline constexpr Mp4ItemNames kMp4 = {
    "\xA9"
    "alb",
    "----:com.corvane.dj:analysisflags",
    "\xA9"
    "ART",
    "\xA9"
    "cmt",
    "\xA9"
    "wrt",
    "\xA9"
    "gen",
    "\xA9"
    "grp",
    "----:com.apple.iTunes:initialkey",
    "----:com.apple.iTunes:LABEL",
    "----:com.apple.iTunes:REMIXER",
    "\xA9"
    "nam",
    "\xA9"
    "day",
    "tmpo",
    "disk",
    "trkn",
    "----:com.corvane.dj:autgain",
    "----:com.corvane.dj:beatgrid",
    "----:com.corvane.dj:markers",
    "----:com.corvane.dj:markersv2",
    "----:com.corvane.dj:overview",
    "----:com.corvane.dj:playcount",
    "covr"};

// ID3v2 frames (MP3 files and the ID3v2 tag inside AIFF and WAV files).
struct Id3v2FrameNames {
  const char* artist;
  const char* album;
  const char* title;
  const char* genre;
  const char* grouping;
  const char* remixer;
  const char* composer;
  const char* year;
  const char* key;
  const char* label;
  const char* bpm;
  const char* track;
  const char* disc;
  const char* length;
  const char* comments;
  const char* commentsLanguage;
  const char* userText;                  // TXXX, told apart by description
  const char* analysisFlagsDescription;  // of a TXXX frame
  const char* playCountDescription;      // of a TXXX frame
  const char* object;                    // GEOB, told apart by description (below)
  const char* picture;
  const char* relativeVolume;      // ID3v2.4 tags
  const char* gainIdentification;  // of the RVA2 frame
  const char* relativeVolumeV23;   // ID3v2.3 tags
};

inline constexpr Id3v2FrameNames kId3v2 = {"TPE1",
                                           "TALB",
                                           "TIT2",
                                           "TCON",
                                           "TIT1",
                                           "TPE4",
                                           "TCOM",
                                           "TDRC",
                                           "TKEY",
                                           "TPUB",
                                           "TBPM",
                                           "TRCK",
                                           "TPOS",
                                           "TLEN",
                                           "COMM",
                                           "eng",
                                           "TXXX",
                                           "Corvane Analysis Flags",
                                           "CORVANE_PLAYCOUNT",
                                           "GEOB",
                                           "APIC",
                                           "RVA2",
                                           "CorvaneGain",
                                           "RVAD"};

// Descriptions of the encoded objects: of ID3v2 GEOB frames and of the encoded objects in FLAC and
// MP4 tags. Objects are considered only with this MIME type and one of these descriptions.
inline constexpr std::string_view kObjectMimeType = "application/octet-stream";
inline constexpr std::string_view kMarkers1Description = "Corvane Markers_";
inline constexpr std::string_view kMarkers2Description = "Corvane Markers2";
inline constexpr std::string_view kBeatgridDescription = "Corvane BeatGrid";
inline constexpr std::string_view kOverviewDescription = "Corvane Overview";
inline constexpr std::string_view kAutotagsDescription = "Corvane Autotags";
bool IsKnownObjectDescription(std::string_view description);

// RIFF INFO fields of WAV files, read when the file has no ID3v2 tag and removed when it is
// written (their values move into the new ID3v2 tag).
struct RiffInfoNames {
  const char* album;
  const char* artist;
  const char* comments;
  const char* title;
  const char* genre;
  const char* grouping;
  const char* remixer;
  const char* label;
  const char* bpm;
};

inline constexpr RiffInfoNames kRiffInfo = {"IPRD", "IART", "ICMT", "INAM", "IGNR",
                                            "ISBJ", "ITCH", "ISRC", "IDIM"};
// All nine, for their removal.
inline constexpr std::array<const char*, 9> kRiffInfoIds = {
    kRiffInfo.album,    kRiffInfo.artist,  kRiffInfo.comments, kRiffInfo.title, kRiffInfo.genre,
    kRiffInfo.grouping, kRiffInfo.remixer, kRiffInfo.label,    kRiffInfo.bpm};

// Picture types (ID3v2 and FLAC): a front cover wins, then a back cover, then the first picture of
// another accepted type; file icons (1, 2) and the artist (8) are never taken.
inline constexpr int kOtherPicture = 0;
inline constexpr int kFrontCoverPicture = 3;
inline constexpr int kBackCoverPicture = 4;
bool IsAlbumArtPictureType(int type);

// Headers in front of the blobs (the overview's are in overview.h).
inline constexpr std::array<std::uint8_t, 2> kAutotagsHeader = {0x01, 0x01};

// Entry names of the markers-2 blob.
inline constexpr std::string_view kColourEntry = "COLOR";
inline constexpr std::string_view kCueEntry = "CUE";
inline constexpr std::string_view kLoopEntry = "LOOP";
inline constexpr std::string_view kBpmLockEntry = "BPMLOCK";
inline constexpr std::string_view kFlipEntry = "FLIP";

// Files and folders: the metadata folder, its subfolder of sidecar files, and their suffixes.
inline constexpr std::string_view kMetadataFolder = filesystem::kMetadataFolderName;
inline constexpr std::string_view kSidecarFolder = "Metadata";
inline constexpr std::string_view kSidecarSuffix = ".xml";
inline constexpr std::string_view kOverviewFileSuffix = ".ovb";

}  // namespace corvane::metadata::tag_names
