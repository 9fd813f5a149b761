#include "corvane/metadata/blobs/base64.h"

#include <b64/decode.h>
#include <b64/encode.h>

#include <algorithm>
#include <climits>
#include <cstddef>

namespace corvane::metadata {

namespace {

// libb64 counts lengths in int; larger inputs go through it in pieces, its state carrying over.
constexpr std::size_t kPiece = 1 << 24;

template <typename Out>
void EncodeInto(ByteSpan bytes, Out& out) {
  base64::encoder encoder;
  // 4 characters per 3 bytes, a line feed per 54 bytes, and the final group with its line feed.
  const std::size_t start = out.size();
  out.resize(start + bytes.size() / 3 * 4 + bytes.size() / 54 + 8);
  char* code = reinterpret_cast<char*>(&out[start]);
  const char* plain = reinterpret_cast<const char*>(bytes.data());
  std::size_t left = bytes.size();
  while (left > 0) {
    const std::size_t n = std::min(left, kPiece);
    code += encoder.encode(plain, static_cast<int>(n), code);
    plain += n;
    left -= n;
  }
  code += encoder.encode_end(code);
  out.resize(static_cast<std::size_t>(code - reinterpret_cast<char*>(&out[start])) + start);
}

}  // namespace

void Base64Encode(ByteSpan bytes, std::string& out) { EncodeInto(bytes, out); }

void Base64Encode(ByteSpan bytes, Bytes& out) { EncodeInto(bytes, out); }

std::string Base64Text(ByteSpan bytes) {
  std::string text;
  Base64Encode(bytes, text);
  return text;
}

Bytes Base64Decode(const char*& begin, const char* end) {
  base64::decoder decoder;
  const std::size_t size = begin < end ? static_cast<std::size_t>(end - begin) : 0;
  // libb64 writes the byte in the making one place past those it completes.
  Bytes plain(size / 4 * 3 + 4);
  char* out = reinterpret_cast<char*>(plain.data());
  std::size_t left = size;
  while (left > 0) {
    const std::size_t n = std::min(left, kPiece);
    out += decoder.decode(begin, static_cast<int>(n), out);
    begin += n;
    left -= n;
  }
  begin = end;
  plain.resize(static_cast<std::size_t>(out - reinterpret_cast<char*>(plain.data())));
  return plain;
}

Bytes Base64Decode(const std::uint8_t*& begin, const std::uint8_t* end) {
  const char* first = reinterpret_cast<const char*>(begin);
  Bytes plain = Base64Decode(first, reinterpret_cast<const char*>(end));
  begin = end;
  return plain;
}

Bytes Base64Decode(std::string_view text) {
  const char* first = text.data();
  return Base64Decode(first, text.data() + text.size());
}

}  // namespace corvane::metadata
