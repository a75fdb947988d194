// dHash: decode the first image, shrink it into the thumbnail, compare neighbours.
#include "main/hashing/dhash.h"

#include "main/hashing/image_rows.h"
#include "main/hashing/thumbnail.h"

namespace quillmar::hashing {

std::optional<std::string> dHash(const std::string &path, std::int64_t insetTop) {
  ThumbnailSink sink(insetTop);
  if (!decodeFirstImage(path, sink))
    return std::nullopt;
  return hashText(differenceBits(sink.thumbnail()));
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
