// JPEG through libjpeg-turbo, streamed row by row; library errors come back here by longjmp.
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <jpeglib.h>
// jpeglib.h must come first: jerror.h relies on its types.
#include <jerror.h>

#include "main/hashing/decoders.h"

namespace quillmar::hashing {

namespace {

// More scans than any encoder writes; a file with thousands of tiny scans is a CPU bomb.
constexpr int kMaxScans = 1000;

struct ErrorHandler {
  jpeg_error_mgr base;
  std::jmp_buf jump;
};

// The default error_exit ends the process; this one returns to the decode call instead.
[[noreturn]] void failDecode(j_common_ptr info) { std::longjmp(reinterpret_cast<ErrorHandler *>(info->err)->jump, 1); }

// Warnings are silent, except the ones that mean the data stopped early: a truncated file
// would otherwise be padded with grey and hashed as if it were whole.
void onMessage(j_common_ptr info, int level) {
  if (level >= 0)
    return;
  const int code = info->err->msg_code;
  if (code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER)
    failDecode(info);
}

void silent(j_common_ptr) {}

void watchScans(j_common_ptr info) {
  if (info->is_decompressor && reinterpret_cast<j_decompress_ptr>(info)->input_scan_number > kMaxScans)
    failDecode(info);
}

struct State {
  jpeg_decompress_struct info{};
  ErrorHandler errors{};
  jpeg_progress_mgr progress{};
  RowFormat format;
  std::vector<std::uint8_t> rows;
  std::vector<std::uint8_t> cmyk;
  bool created = false;
};

// Everything that can longjmp runs here; `state` outlives the jump, nothing with a destructor
// lives in this frame.
bool run(State *state, std::FILE *file, RowSink &sink) {
  jpeg_decompress_struct &info = state->info;
  info.err = jpeg_std_error(&state->errors.base);
  state->errors.base.error_exit = failDecode;
  state->errors.base.emit_message = onMessage;
  state->errors.base.output_message = silent;
  if (setjmp(state->errors.jump))
    return false;
  jpeg_create_decompress(&info);
  state->created = true;
  state->progress.progress_monitor = watchScans;
  info.progress = &state->progress;
  jpeg_stdio_src(&info, file);
  jpeg_save_markers(&info, JPEG_APP0 + 2, 0xFFFF);
  if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK)
    return false;
  if (!withinDecodeLimit(info.image_width, info.image_height))
    return false;

  RowFormat &format = state->format;
  switch (info.jpeg_color_space) {
  case JCS_GRAYSCALE:
    info.out_color_space = JCS_GRAYSCALE;
    format.channels = Channels::Gray;
    break;
  case JCS_CMYK:
  case JCS_YCCK:
    info.out_color_space = JCS_CMYK;
    format.channels = Channels::Cmyk;
    break;
  default:
    info.out_color_space = JCS_RGB;
    format.channels = Channels::Rgb;
    break;
  }
  JOCTET *icc = nullptr;
  unsigned int iccLength = 0;
  if (jpeg_read_icc_profile(&info, &icc, &iccLength) && icc != nullptr) {
    format.iccProfile.assign(icc, icc + iccLength);
    std::free(icc);
  }
  format.cmykInverted = info.saw_Adobe_marker != 0;

  jpeg_start_decompress(&info);
  format.width = static_cast<int>(info.output_width);
  format.height = static_cast<int>(info.output_height);
  format.bitDepth = 8;
  if (!sink.begin(format))
    return false;
  const std::size_t stride =
      static_cast<std::size_t>(info.output_width) * static_cast<unsigned>(info.output_components);
  const int batch = info.rec_outbuf_height > 0 ? info.rec_outbuf_height : 1;
  state->rows.resize(stride * static_cast<std::size_t>(batch));
  JSAMPROW pointers[16];
  for (int i = 0; i < batch && i < 16; ++i)
    pointers[i] = state->rows.data() + stride * static_cast<std::size_t>(i);
  int y = 0;
  while (info.output_scanline < info.output_height) {
    const auto got = jpeg_read_scanlines(&info, pointers, static_cast<JDIMENSION>(batch < 16 ? batch : 16));
    if (got == 0)
      return false;
    for (JDIMENSION i = 0; i < got; ++i)
      sink.row(y++, pointers[i]);
  }
  return true;
}

} // namespace

bool decodeJpeg(std::FILE *file, RowSink &sink) {
  State state;
  const bool ok = run(&state, file, sink);
  if (state.created)
    jpeg_destroy_decompress(&state.info);
  return ok;
}

} // namespace quillmar::hashing
