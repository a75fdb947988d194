// dHash: decode the first image, shrink it into the thumbnail, compare neighbours.
#include "main/hashing/dhash.h"

#include "main/hashing/image_rows.h"
#include "main/hashing/thumbnail.h"

namespace quillmar::hashing {

std::optional<std::string> dHash(const std::string &path, std::int64_t insetTop) {
  // A path with a NUL in it names no file: cut at the NUL it would name another one.
  if (path.find('\0') != std::string::npos)
    return std::nullopt;
  try {
    ThumbnailSink sink(insetTop);
    if (!decodeFirstImage(path, sink))
      return std::nullopt;
    return hashText(differenceBits(sink.thumbnail()));
  } catch (...) {
    // An allocation that fails (std::bad_alloc) is a file that cannot be hashed, never the
    // end of the agent.
    return std::nullopt;
  }
}

service::Response handleDhash(const service::Command &command) {
  const auto &path = command.request.path;
  if (!path || path->empty())
    return service::errorResponse("missing_path");
  const auto hash = dHash(*path, command.request.insetTop.value_or(0));
  if (!hash)
    return service::errorResponse("hash_failed");
  service::Response response = service::okResponse();
  response["hash"] = *hash;
  return response;
}

} // namespace quillmar::hashing
