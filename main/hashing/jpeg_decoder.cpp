// JPEG through libjpeg-turbo, streamed row by row; library errors come back here by longjmp.
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <unistd.h>

#include <jpeglib.h>
// jpeglib.h must come first: jerror.h relies on its types.
#include <jerror.h>

#include "main/hashing/decoders.h"

namespace quillmar::hashing {

namespace {

// More scans than any encoder writes: each scan walks the coefficients of the whole image, so a
// file with hundreds of tiny scans costs time out of all proportion to its pixels.
constexpr int kMaxScans = 100;
// An ICC profile spreads over at most 255 APP2 segments.
constexpr int kMaxIccSegments = 255;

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

// Reads the descriptor through a buffer. Skipped segments are passed over by seeking, so
// metadata costs no reading; a file that ends early is an error, never padded. The bytes the
// library reads are capped: metadata plus a generous bound of the entropy-coded data of the
// image, once its size is known.
struct Input {
  jpeg_source_mgr base;
  int fd;
  std::int64_t size, position = 0; // position of the byte after the buffer
  std::int64_t readTotal = 0, cap = kMaxMetadataBytes;
  std::vector<JOCTET> buffer = std::vector<JOCTET>(64 * 1024);
};

Input *inputOf(j_decompress_ptr info) { return reinterpret_cast<Input *>(info->src); }

void initSource(j_decompress_ptr) {}
void termSource(j_decompress_ptr) {}

boolean fillBuffer(j_decompress_ptr info) {
  Input *in = inputOf(info);
  if (in->readTotal >= in->cap)
    ERREXIT(info, JERR_INPUT_EMPTY);
  const ssize_t got = pread(in->fd, in->buffer.data(), in->buffer.size(), in->position);
  if (got <= 0)
    ERREXIT(info, JERR_INPUT_EOF); // cut short: fail rather than pad
  in->position += got;
  in->readTotal += got;
  in->base.next_input_byte = in->buffer.data();
  in->base.bytes_in_buffer = static_cast<std::size_t>(got);
  return TRUE;
}

void skipData(j_decompress_ptr info, long count) {
  if (count <= 0)
    return;
  Input *in = inputOf(info);
  const auto skip = static_cast<std::size_t>(count);
  if (skip <= in->base.bytes_in_buffer) {
    in->base.next_input_byte += skip;
    in->base.bytes_in_buffer -= skip;
    return;
  }
  in->position += static_cast<std::int64_t>(skip - in->base.bytes_in_buffer);
  in->base.bytes_in_buffer = 0;
  if (in->position > in->size)
    ERREXIT(info, JERR_INPUT_EOF);
  fillBuffer(info);
}

struct State {
  jpeg_decompress_struct info{};
  ErrorHandler errors{};
  jpeg_progress_mgr progress{};
  Input input{};
  RowFormat format;
  std::vector<std::uint8_t> rows;
  // ICC profile segments by sequence number (1-based), as they arrive.
  std::vector<std::vector<std::uint8_t>> icc;
  int iccCount = 0;
  bool created = false;

  State() = default;
  State(const State &) = delete;
  State &operator=(const State &) = delete;
  ~State() {
    if (created)
      jpeg_destroy_decompress(&info);
  }
};

State *stateOf(j_decompress_ptr info) { return static_cast<State *>(info->client_data); }

int nextByte(j_decompress_ptr info) {
  jpeg_source_mgr *src = info->src;
  if (src->bytes_in_buffer == 0)
    (*src->fill_input_buffer)(info);
  --src->bytes_in_buffer;
  return *src->next_input_byte++;
}

// APP2: keeps the pieces of an ICC profile, skips everything else. Other APPn and COM
// segments are skipped by the library's own skip, which seeks.
boolean readApp2(j_decompress_ptr info) {
  int length = nextByte(info) << 8;
  length += nextByte(info);
  length -= 2;
  static constexpr char kTag[] = "ICC_PROFILE"; // 12 bytes with its NUL, then sequence and count
  State *state = stateOf(info);
  if (length >= 14 && state->iccCount < kMaxIccSegments) {
    unsigned char head[14];
    for (unsigned char &b : head)
      b = static_cast<unsigned char>(nextByte(info));
    length -= 14;
    if (std::memcmp(head, kTag, 12) == 0 && head[12] >= 1) {
      const std::size_t sequence = head[12];
      if (state->icc.size() < head[13])
        state->icc.resize(head[13]);
      if (sequence <= state->icc.size() && state->icc[sequence - 1].empty()) {
        auto &piece = state->icc[sequence - 1];
        piece.resize(static_cast<std::size_t>(length));
        for (auto &b : piece)
          b = static_cast<std::uint8_t>(nextByte(info));
        length = 0;
        ++state->iccCount;
      }
    }
  }
  if (length > 0)
    (*info->src->skip_input_data)(info, length);
  return TRUE;
}

// The profile when every piece arrived, otherwise none (a broken profile is ignored).
std::vector<std::uint8_t> assembleIcc(const std::vector<std::vector<std::uint8_t>> &pieces) {
  std::vector<std::uint8_t> profile;
  for (const auto &piece : pieces) {
    if (piece.empty())
      return {};
    profile.insert(profile.end(), piece.begin(), piece.end());
  }
  return profile;
}

// Everything that can longjmp runs here; `state` outlives the jump, nothing with a destructor
// lives in this frame.
bool run(State *state, const Source &source, RowSink &sink) {
  jpeg_decompress_struct &info = state->info;
  info.err = jpeg_std_error(&state->errors.base);
  state->errors.base.error_exit = failDecode;
  state->errors.base.emit_message = onMessage;
  state->errors.base.output_message = silent;
  if (setjmp(state->errors.jump))
    return false;
  jpeg_create_decompress(&info);
  state->created = true;
  info.client_data = state;
  // Coefficients of progressive files and any other whole-image buffer stay inside the budget:
  // beyond it the library asks for backing store, which it does not have, and fails.
  info.mem->max_memory_to_use = kMemoryBudget;
  state->progress.progress_monitor = watchScans;
  info.progress = &state->progress;
  Input &in = state->input;
  in.fd = source.fd;
  in.size = source.size;
  in.base.init_source = initSource;
  in.base.fill_input_buffer = fillBuffer;
  in.base.skip_input_data = skipData;
  in.base.resync_to_restart = jpeg_resync_to_restart;
  in.base.term_source = termSource;
  info.src = &in.base;
  jpeg_set_marker_processor(&info, JPEG_APP0 + 2, readApp2);
  if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK)
    return false;
  if (!withinDecodeLimit(info.image_width, info.image_height))
    return false;
  // Entropy-coded data beyond 8 bytes a sample is no photograph; refused rather than read.
  in.cap = in.readTotal + kMaxMetadataBytes +
           std::int64_t{8} * info.num_components * info.image_width * static_cast<std::int64_t>(info.image_height);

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
  format.iccProfile = assembleIcc(state->icc);
  state->icc.clear();
  format.cmykInverted = info.saw_Adobe_marker != 0;

  jpeg_start_decompress(&info);
  format.width = static_cast<int>(info.output_width);
  format.height = static_cast<int>(info.output_height);
  format.bitDepth = 8;
  if (!sink.begin(format))
    return false;
  const std::size_t stride =
      static_cast<std::size_t>(info.output_width) * static_cast<unsigned>(info.output_components);
  const int batch = info.rec_outbuf_height > 0 && info.rec_outbuf_height < 16 ? info.rec_outbuf_height : 1;
  // Two batches of rows, taken in turn, so that the row above each row is still at hand.
  state->rows.resize(stride * static_cast<std::size_t>(2 * batch));
  JSAMPROW pointers[2][16];
  for (int i = 0; i < 2 * batch; ++i)
    pointers[i / batch][i % batch] = state->rows.data() + stride * static_cast<std::size_t>(i);
  int y = 0;
  const std::uint8_t *above = nullptr;
  for (int turn = 0; info.output_scanline < info.output_height; turn ^= 1) {
    const auto got = jpeg_read_scanlines(&info, pointers[turn], static_cast<JDIMENSION>(batch));
    if (got == 0)
      return false;
    for (JDIMENSION i = 0; i < got; ++i) {
      if (above == nullptr)
        sink.row(y, format.width, pointers[turn][i]);
      else
        sink.rowBelow(y, format.width, pointers[turn][i], above);
      above = pointers[turn][i];
      ++y;
    }
  }
  return true;
}

} // namespace

bool decodeJpeg(const Source &source, RowSink &sink) {
  State state;
  return run(&state, source, sink);
}

} // namespace quillmar::hashing
