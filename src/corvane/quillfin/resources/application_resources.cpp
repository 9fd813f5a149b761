/*
 * Turns an entry of Qt's resource system into an in-memory string stream holding the entry's
 * uncompressed bytes. The constructor registers the compiled-in entries, so they can be looked up
 * as soon as an object exists. The pointer overload only measures its text and hands over to the
 * string overload, which does the lookup and picks the way to unpack. A failed lookup or unpacking
 * comes back as a stream with its bad bit set, so callers test the stream.
 */
#include "corvane/quillfin/resources/application_resources.h"

#include <QByteArray>
#include <QLocale>
#include <QResource>
#include <QString>
#include <cstring>

// Outside any namespace, as Qt's macro requires.
static void InitialiseProgramResources() { Q_INIT_RESOURCE(resources); }

namespace corvane::quillfin {
namespace {

std::istringstream BadStream() {
  std::istringstream stream;
  stream.setstate(std::ios::badbit);
  return stream;
}

}  // namespace

ApplicationResources::ApplicationResources() { InitialiseProgramResources(); }

std::istringstream ApplicationResources::GetResource(const std::string& path) const {
  const QResource resource(QString::fromUtf8(path.data(), static_cast<int>(path.size())),
                           QLocale());
  // A folder of the resource tree is valid too but has no data, hence the second test.
  if (!resource.isValid() || resource.data() == nullptr) return BadStream();
  const auto size = static_cast<int>(resource.size());
  const auto* data = reinterpret_cast<const char*>(resource.data());
  switch (resource.compressionAlgorithm()) {
    case QResource::NoCompression:
      return std::istringstream(std::string(data, static_cast<std::size_t>(size)));
    case QResource::ZlibCompression: {
      // Qt's zlib form: the uncompressed length in four bytes, then the zlib stream.
      const QByteArray bytes = qUncompress(resource.data(), size);
      // qUncompress answers corrupt input with an empty array, so an empty result counts as a
      // failure.
      if (bytes.isEmpty()) return BadStream();
      return std::istringstream(
          std::string(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    }
    default: {
      // The resource compiler's default, Zstandard.
      const QByteArray bytes = resource.uncompressedData();
      if (bytes.isEmpty()) return BadStream();
      return std::istringstream(
          std::string(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    }
  }
}

std::istringstream ApplicationResources::GetResource(const char* path, int length) const {
  if (path == nullptr) return BadStream();
  // With a length given, the text needs no terminating zero.
  const std::size_t bytes = length < 0 ? std::strlen(path) : static_cast<std::size_t>(length);
  return GetResource(std::string(path, bytes));
}

}  // namespace corvane::quillfin
