/*
 * Sets RapidJSON up on the inline pool and logs a line at destruction if more memory was needed.
 */
#include "corvane/data/small_json_document.h"

#include "corvane/log/log.h"

namespace corvane::data {

SmallJsonDocument::SmallJsonDocument()
    : rapidjson::Document(&pool, kParseStackBytes, &stackAllocator) {
  // A new RapidJSON document is null and could not take members.
  SetObject();
}

SmallJsonDocument::~SmallJsonDocument() {
  if (OutgrewInlineBuffer()) {
    CORVANE_LOG(INFO, log::Data) << "Additional allocation required for SmallJsonDocument.";
  }
}

}  // namespace corvane::data
