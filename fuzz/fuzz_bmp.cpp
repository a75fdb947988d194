// Fuzzes the BMP reader: no crash and no read past what it holds (AddressSanitizer), every span
// inside the image, each pixel once, and a file it reads read whole.
#include <cstdint>
#include <cstdlib>

#include "fuzz/image_source.h"
#include "main/hashing/decoders.h"
#include "tests/support/recording_rows.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  quillmar::fuzzing::ImageSource file(data, size);
  // Small images only: a header claiming a huge one is refused rather than read for seconds.
  quillmar::testing::RecordingRows rows(1 << 20);
  const bool ok = quillmar::hashing::decodeBmp(file.rewound(), rows);
  if (rows.broken || (ok && !rows.complete()))
    std::abort();
  return 0;
}
