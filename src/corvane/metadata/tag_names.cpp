/*
 * Sorts encoded objects by exact description and pictures by type number, so that callers can skip
 * the ones they do not take.
 */
#include "corvane/metadata/tag_names.h"

namespace corvane::metadata::tag_names {

bool IsKnownObjectDescription(std::string_view description) {
  for (const std::string_view known :
       {kMarkers1Description, kMarkers2Description, kBeatgridDescription, kOverviewDescription,
        kAutotagsDescription}) {
    if (description == known) return true;
  }
  return false;
}

bool IsAlbumArtPictureType(int type) {
  // Type 21 and negative numbers fail too.
  return type == kOtherPicture || (type >= 3 && type <= 7) || (type >= 9 && type <= 20);
}

}  // namespace corvane::metadata::tag_names
