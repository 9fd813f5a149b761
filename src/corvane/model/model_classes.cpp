/*
 * Gives a group factory the model's classes, one registration per class, and keeps no state of its
 * own.
 */
#include "corvane/model/model_classes.h"

#include "corvane/model/application.h"
#include "corvane/model/host.h"
#include "corvane/model/metronome.h"
#include "corvane/model/project.h"
#include "corvane/model/settings.h"
#include "corvane/model/slice.h"
#include "corvane/model/slice_pad.h"
#include "corvane/model/slice_palette.h"
#include "corvane/model/source_song.h"

namespace corvane::quillfin::model {

void RegisterModelClasses(data::DataGroupFactory& factory) {
  // CoreDataGroup is the type by which InstanceModel holds its tree root, so it is registered
  // beside the model's own classes.
  factory.RegisterCreator<data::CoreDataGroup>();
  factory.RegisterCreator<Application>();
  factory.RegisterCreator<Host>();
  factory.RegisterCreator<Metronome>();
  factory.RegisterCreator<Project>();
  factory.RegisterCreator<Settings>();
  factory.RegisterCreator<Slice>();
  factory.RegisterCreator<SlicePad>();
  factory.RegisterCreator<SlicePalette>();
  factory.RegisterCreator<SourceSong>();
}

}  // namespace corvane::quillfin::model
