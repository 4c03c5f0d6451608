#include "trace/zlib_codec.h"

#ifdef ZORVAN_HAVE_LIBDEFLATE
#include <libdeflate.h>
#else
#include <zlib.h>
#endif

#ifdef ZORVAN_HAVE_LIBDEFLATE

namespace {
// Level 1: on recorded CAN traffic its files are within a few per cent of
// zlib's default level (larger or smaller, by the payloads), at a third of
// libdeflate's level 6 time and a sixth of zlib's.
constexpr int Level = 1;
}  // namespace

struct ZlibCompressor::State {
  libdeflate_compressor* c = libdeflate_alloc_compressor(Level);
  ~State() {
    if (c) libdeflate_free_compressor(c);
  }
};

bool ZlibCompressor::Compress(const uint8_t* in, size_t n, std::vector<uint8_t>* out) {
  if (!s_->c) return false;
  out->resize(libdeflate_zlib_compress_bound(s_->c, n));
  const size_t made = libdeflate_zlib_compress(s_->c, in, n, out->data(), out->size());
  out->resize(made);
  return made > 0;
}

bool ZlibCompressor::Ready() const {
  return s_->c != nullptr;
}

struct ZlibWholeInflater::State {
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  ~State() {
    if (d) libdeflate_free_decompressor(d);
  }
};

bool ZlibWholeInflater::Inflate(const uint8_t* in, size_t n, uint8_t* out, size_t cap, size_t* used,
                                size_t* made) {
  if (!s_->d) return false;
  return libdeflate_zlib_decompress_ex(s_->d, in, n, out, cap, used, made) == LIBDEFLATE_SUCCESS;
}

#else

struct ZlibCompressor::State {
  z_stream z{};
  bool ready = deflateInit(&z, Z_DEFAULT_COMPRESSION) == Z_OK;
  ~State() {
    if (ready) deflateEnd(&z);
  }
};

bool ZlibCompressor::Compress(const uint8_t* in, size_t n, std::vector<uint8_t>* out) {
  z_stream& z = s_->z;
  if (!s_->ready) return false;
  out->resize(deflateBound(&z, static_cast<uLong>(n)));
  deflateReset(&z);
  z.next_in = const_cast<Bytef*>(in);
  z.avail_in = static_cast<uInt>(n);
  z.next_out = out->data();
  z.avail_out = static_cast<uInt>(out->size());
  const bool ok = deflate(&z, Z_FINISH) == Z_STREAM_END;
  out->resize(ok ? out->size() - z.avail_out : 0);
  return ok;
}

bool ZlibCompressor::Ready() const {
  return s_->ready;
}

// zlib's streaming inflate serves every stream in this build.
struct ZlibWholeInflater::State {};

bool ZlibWholeInflater::Inflate(const uint8_t*, size_t, uint8_t*, size_t, size_t*, size_t*) {
  return false;
}

#endif

ZlibCompressor::ZlibCompressor() : s_(std::make_unique<State>()) {}
ZlibCompressor::~ZlibCompressor() = default;
ZlibWholeInflater::ZlibWholeInflater() : s_(std::make_unique<State>()) {}
ZlibWholeInflater::~ZlibWholeInflater() = default;
