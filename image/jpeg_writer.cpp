#include "image/jpeg_writer.h"

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

// jpeglib.h uses FILE without including <stdio.h> itself.
#include <jpeglib.h>

#include "image/color_converter.h"
#include "image/still_file.h"

namespace lumoxa {

namespace {

// The library's error exit must not return. It leaves by longjmp back to
// RunCompress, the library's own documented way out, rather than by a C++
// throw: libjpeg is C built without -fexceptions, so although the shared
// object carries unwind tables, unwinding through its frames is not
// something it promises. Everything the jump skips is C frames and
// ExitOnError itself, none with destructors; what must be released lives in
// CompressJob, outside the function that calls setjmp.
struct CompressJob {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr errors{};
  std::jmp_buf exit{};
  std::optional<JpegErr> error;
  JSAMPROW* rows = nullptr;
};

[[noreturn]] void ExitOnError(j_common_ptr cinfo) {
  auto* job = static_cast<CompressJob*>(cinfo->client_data);
  job->error = JpegErr::kLibrary;
  std::longjmp(job->exit, 1);
}

// Warnings and trace text are not printed.
void IgnoreMessage(j_common_ptr) {}

struct Picture {
  uint8_t* rgb;
  size_t stride;
  int32_t width;
  int32_t height;
};

// No local of this function may change between setjmp and a jump back.
int32_t RunCompress(CompressJob* job, std::FILE* file, const Picture& picture, int32_t quality,
                    int32_t progressive, int32_t greyscale) {
  if (setjmp(job->exit) != 0) {
    return 0;
  }
  jpeg_compress_struct* cinfo = &job->cinfo;
  jpeg_create_compress(cinfo);
  jpeg_stdio_dest(cinfo, file);
  cinfo->image_width = static_cast<JDIMENSION>(picture.width);
  cinfo->image_height = static_cast<JDIMENSION>(picture.height);
  cinfo->input_components = 3;
  cinfo->in_color_space = JCS_RGB;
  jpeg_set_defaults(cinfo);
  jpeg_set_quality(cinfo, quality, TRUE);
  if (greyscale != 0) {
    jpeg_set_colorspace(cinfo, JCS_GRAYSCALE);
  }
  if (progressive != 0) {
    jpeg_simple_progression(cinfo);
  }
  jpeg_start_compress(cinfo, TRUE);
  job->rows = new (std::nothrow) JSAMPROW[static_cast<size_t>(picture.height)];
  if (job->rows == nullptr) {
    job->error = JpegErr::kRowPointers;
    return 0;
  }
  for (int32_t r = 0; r < picture.height; ++r) {
    job->rows[r] = picture.rgb + static_cast<size_t>(r) * picture.stride;
  }
  for (int32_t r = 0; r < picture.height; ++r) {
    if (jpeg_write_scanlines(cinfo, &job->rows[r], 1) != 1) {
      job->error = JpegErr::kLibrary;
      return 0;
    }
  }
  jpeg_finish_compress(cinfo);
  return 1;
}

}  // namespace

int32_t JpegWriter::Write(const char* path, const uint8_t* image, int32_t width, int32_t height,
                          int32_t quality, int32_t progressive, int32_t greyscale) {
  m_lastError.reset();
  if (path == nullptr || image == nullptr || width <= 0 || height <= 0) {
    return 0;
  }
  const size_t stride = ColorConverter::BgrStride(width);
  const size_t rows = static_cast<size_t>(height);
  if (stride > SIZE_MAX / rows) {
    return 0;
  }

  // libjpeg takes RGB rows top first; the image is BGR bottom row first.
  std::unique_ptr<uint8_t[]> rgb(new (std::nothrow) uint8_t[stride * rows]);
  if (!rgb) {
    return 0;
  }
  for (size_t r = 0; r < rows; ++r) {
    const uint8_t* from = image + (rows - 1 - r) * stride;
    uint8_t* to = rgb.get() + r * stride;
    for (int32_t x = 0; x < width; ++x, from += 3, to += 3) {
      to[0] = from[2];
      to[1] = from[1];
      to[2] = from[0];
    }
  }

  StillFile file;
  if (!file.Open(path)) {
    return 0;
  }

  CompressJob job;
  job.cinfo.err = jpeg_std_error(&job.errors);
  job.errors.error_exit = ExitOnError;
  job.errors.output_message = IgnoreMessage;
  job.cinfo.client_data = &job;
  int32_t result = RunCompress(&job, file.Stream(), Picture{rgb.get(), stride, width, height},
                               quality, progressive, greyscale);
  // Safe whatever step failed: the zeroed struct has no memory manager until
  // jpeg_create_compress made one.
  jpeg_destroy_compress(&job.cinfo);
  delete[] job.rows;
  // A failed compression discards the temporary file when file goes out of
  // scope.
  if (result == 1 && !file.Commit()) {
    result = 0;
    job.error = JpegErr::kLibrary;
  }
  m_lastError = job.error;
  return result;
}

}  // namespace lumoxa
