#pragma once
// "project": the document the host keeps in its own project. It holds the source song and a few
// switches of the document; loading, ejecting and quantising are done by the engine's project
// controller, which the group reaches through its interface.

#include <string>

#include "corvane/data/data_group.h"
#include "corvane/data/data_value.h"

namespace corvane::quillfin::model {

class Project : public data::DataGroup {
 public:
  // The version of the stored layout that this build writes.
  static constexpr unsigned kCurrentVersion = 32;

  // The project controller: attached while the project is part of the application group.
  class Interface : public data::DataGroup::ControllerInterface {
   public:
    // True when the path was taken (the song subtree is then replaced); false changes nothing.
    virtual bool LoadSourceSong(const std::string& path) = 0;
    virtual void EjectSourceSong() = 0;
    // Sets "Quantize", or leaves it with a status message of its own.
    virtual void SetQuantize(bool on) = 0;
    virtual void CheckQuantize() = 0;
  };

  Project();

  // The attached controller, or none.
  Interface* GetInterface() const { return GetController<Interface>(); }

  data::DataValue<unsigned>& version;
  data::DataValue<bool>& isRelocatingSourceFile;
  data::DataValue<bool>& vaporwaveWaveformsActive;
  data::DataValue<bool>& undoAvailable;
  data::DataValue<bool>& redoAvailable;
  data::DataValue<bool>& velocitySensitive;
  data::DataValue<bool>& quantize;

 private:
  data::CommandResponse OnLoadSourceSong(const data::DataCommand& command,
                                         const data::CallerID& caller);
  data::CommandResponse OnEjectSourceSong(const data::DataCommand& command,
                                          const data::CallerID& caller);
  data::CommandResponse OnSetQuantize(const data::DataCommand& command,
                                      const data::CallerID& caller);
};

}  // namespace corvane::quillfin::model
